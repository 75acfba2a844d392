// The system handle and its units, forwarding to the system's backend.
#include "korlib/connection.h"

#include "backend.h"

namespace Kor {

namespace detail {

// Channel 2 becomes "ch2". The number is asked for only when the channel is not the one that
// stands for all.
Arg ChannelArg(RFChannel channel) {
  return channel.IsAll() ? std::string("all") : "ch" + std::to_string(channel.Number());
}

namespace {
// The reply must hold exactly T, as nothing is converted: an integer reply fails ExpectBool even
// if it is 0 or 1. The value is copied out, so the result does not depend on how long the reply
// lives.
template <typename T>
T Expect(const Reply& reply, std::string_view op) {
  if (const auto* value = std::get_if<T>(&reply)) return *value;
  throw Error(std::string(op) + ": unexpected reply from the device");
}
}  // namespace

bool ExpectBool(const Reply& reply, std::string_view op) { return Expect<bool>(reply, op); }
std::string ExpectText(const Reply& reply, std::string_view op) {
  return Expect<std::string>(reply, op);
}
FWVersion ExpectVersion(const Reply& reply, std::string_view op) {
  return Expect<FWVersion>(reply, op);
}
AnalogDataStr ExpectData(const Reply& reply, std::string_view op) {
  return Expect<AnalogDataStr>(reply, op);
}
std::int64_t ExpectInteger(const Reply& reply, std::string_view op) {
  return Expect<std::int64_t>(reply, op);
}

// A system made without a backend has no event scope, and its calls then carry kNoSource.
EventSource SystemAccess::EventSourceOf(const System& system) noexcept {
  return system._events ? system._events->Id() : kNoSource;
}

// Both an empty handle and a system without a backend end here, so callers can use the reference
// unchecked. The user argument only labels the error.
Backend& BackendOf(const KORSystem& system, std::string_view user) {
  if (!system || !SystemAccess::BackendOf(*system)) {
    throw Error(std::string(user) + ": no system given");
  }
  return *SystemAccess::BackendOf(*system);
}

Reply Call(const KORSystem& system, Operation op, std::vector<Arg> args) {
  // BackendOf runs before the arguments of Execute are evaluated, so an empty handle throws there
  // before *system is dereferenced for the event source.
  return BackendOf(system, Info(op).name)
      .Execute({.op = op, .args = std::move(args), .source = SystemAccess::EventSourceOf(*system)});
}

bool CallBool(const KORSystem& system, Operation op, std::vector<Arg> args) {
  return ExpectBool(Call(system, op, std::move(args)), Info(op).name);
}

// The source is opened through the member because the parameter has already been moved from. This
// relies on _backend being declared before _id.
EventScope::EventScope(std::shared_ptr<Backend> backend, void* sender)
    : _backend(std::move(backend)), _id(_backend->OpenEventSource(sender)) {}

// The scope still holds its share of the backend here, so the source can be closed even if the
// other owners have gone.
EventScope::~EventScope() { _backend->CloseEventSource(_id); }

}  // namespace detail

namespace {
// The unit's operation: the controller's or the synthesiser's.
Operation UnitOp(Device::Role role, Operation controller, Operation synthesiser) {
  return role == Device::Role::Controller ? controller : synthesiser;
}
}  // namespace

// A unit holds the backend and not the System it came from, so it can still be used after that
// System is destroyed.
Device::Device(std::shared_ptr<detail::Backend> backend, Role role)
    : _backend(std::move(backend)), _role(role) {}

std::string Device::Model() const {
  // The operation is chosen once, so the request sent and the name in a type error always agree.
  const auto op = UnitOp(_role, Operation::ControllerModel, Operation::SynthModel);
  return detail::ExpectText(_backend->Execute({op, {}}), Info(op).name);
}

std::string Device::Description() const {
  const auto op = UnitOp(_role, Operation::ControllerDescription, Operation::SynthDescription);
  return detail::ExpectText(_backend->Execute({op, {}}), Info(op).name);
}

FWVersion Device::GetVersion() const {
  const auto op = UnitOp(_role, Operation::ControllerVersion, Operation::SynthVersion);
  return detail::ExpectVersion(_backend->Execute({op, {}}), Info(op).name);
}

bool Device::IsValid() const {
  const auto op = UnitOp(_role, Operation::ControllerValid, Operation::SynthValid);
  return detail::ExpectBool(_backend->Execute({op, {}}), Info(op).name);
}

// The address of this system is registered as the sender of its events. A null backend is accepted
// and leaves the system without an event source.
System::System(std::shared_ptr<detail::Backend> backend)
    : _backend(std::move(backend)),
      _events(_backend ? std::make_unique<detail::EventScope>(_backend, this) : nullptr) {}

// Destroying _events closes the event source that the constructor opened.
System::~System() = default;

// The reply is discarded, so a failure reaches the caller only as an exception from Execute; Open
// also reports its outcome as a bool.
void System::Connect() { _backend->Execute({Operation::Connect, {}}); }

bool System::Open() { return detail::ExpectBool(_backend->Execute({Operation::Open, {}}), "Open"); }

void System::Disconnect() { _backend->Execute({Operation::Disconnect, {}}); }

std::string System::ConnPort() const {
  return detail::ExpectText(_backend->Execute({Operation::ConnPort, {}}), "ConnPort");
}

Device System::Ctlr() const { return Device(_backend, Device::Role::Controller); }

Device System::Synth() const { return Device(_backend, Device::Role::Synthesiser); }

}  // namespace Kor
