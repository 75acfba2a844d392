// The system handle and its units, forwarding to the system's backend.
#include "korlib/connection.h"

#include "backend.h"

namespace Kor {

namespace detail {

Arg ChannelArg(RFChannel channel) {
  return channel.IsAll() ? std::string("all") : "ch" + std::to_string(channel.Number());
}

namespace {
template <typename T>
T Expect(const Reply& reply, const std::string& op) {
  if (const auto* value = std::get_if<T>(&reply)) return *value;
  throw Error(op + ": unexpected reply from the device");
}
}  // namespace

bool ExpectBool(const Reply& reply, const std::string& op) { return Expect<bool>(reply, op); }
std::string ExpectText(const Reply& reply, const std::string& op) {
  return Expect<std::string>(reply, op);
}
FWVersion ExpectVersion(const Reply& reply, const std::string& op) {
  return Expect<FWVersion>(reply, op);
}
AnalogDataStr ExpectData(const Reply& reply, const std::string& op) {
  return Expect<AnalogDataStr>(reply, op);
}
std::int64_t ExpectInteger(const Reply& reply, const std::string& op) {
  return Expect<std::int64_t>(reply, op);
}

Backend& BackendOf(const KORSystem& system, const char* user) {
  if (!system || !system->Backend()) throw Error(std::string(user) + ": no system given");
  return *system->Backend();
}

Reply Call(const KORSystem& system, const char* op, std::vector<Arg> args) {
  return BackendOf(system, op)
      .Execute({.op = op, .args = std::move(args), .source = system->EventSource()});
}

bool CallBool(const KORSystem& system, const char* op, std::vector<Arg> args) {
  return ExpectBool(Call(system, op, std::move(args)), op);
}

EventScope::EventScope(std::shared_ptr<Backend> backend, void* sender)
    : _backend(std::move(backend)), _id(_backend->OpenEventSource(sender)) {}

EventScope::~EventScope() { _backend->CloseEventSource(_id); }

}  // namespace detail

namespace {
std::string UnitOp(Device::Role role, const char* name) {
  return std::string(role == Device::Role::Controller ? "Ctlr." : "Synth.") + name;
}
}  // namespace

Device::Device(std::shared_ptr<detail::Backend> backend, Role role)
    : _backend(std::move(backend)), _role(role) {}

std::string Device::Model() const {
  const auto op = UnitOp(_role, "Model");
  return detail::ExpectText(_backend->Execute({op, {}}), op);
}

std::string Device::Description() const {
  const auto op = UnitOp(_role, "Description");
  return detail::ExpectText(_backend->Execute({op, {}}), op);
}

FWVersion Device::GetVersion() const {
  const auto op = UnitOp(_role, "GetVersion");
  return detail::ExpectVersion(_backend->Execute({op, {}}), op);
}

bool Device::IsValid() const {
  const auto op = UnitOp(_role, "IsValid");
  return detail::ExpectBool(_backend->Execute({op, {}}), op);
}

System::System(std::shared_ptr<detail::Backend> backend)
    : _backend(std::move(backend)),
      _events(_backend ? std::make_unique<detail::EventScope>(_backend, this) : nullptr) {}

System::~System() = default;

std::uint64_t System::EventSource() const noexcept {
  return _events ? _events->Id() : detail::kNoSource;
}

void System::Connect() { _backend->Execute({"System.Connect", {}}); }

bool System::Open() { return detail::ExpectBool(_backend->Execute({"System.Open", {}}), "Open"); }

void System::Disconnect() { _backend->Execute({"System.Disconnect", {}}); }

std::string System::ConnPort() const {
  return detail::ExpectText(_backend->Execute({"System.ConnPort", {}}), "ConnPort");
}

Device System::Ctlr() const { return Device(_backend, Device::Role::Controller); }

Device System::Synth() const { return Device(_backend, Device::Role::Synthesiser); }

}  // namespace Kor
