// The simulator's process-wide state and the public Kor::Sim control functions.
#include "sim/sim_control.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "dispatcher.h"
#include "sim/sim_device.h"

namespace Kor::Sim {

namespace detail {

namespace {

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(text);
  while (std::getline(stream, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

FWVersion ParseVersion(const std::string& text) {
  const auto parts = Split(text, '.');
  FWVersion version;
  int* fields[] = {&version.major, &version.minor, &version.revision};
  if (parts.size() != 3) throw Error("Bad firmware version '" + text + "' (expected 1.2.3)");
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& part = parts[i];
    if (part.empty() || part.size() > 6 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      throw Error("Bad firmware version '" + text + "' (expected 1.2.3)");
    }
    *fields[i] = std::stoi(part);
  }
  return version;
}

Reach ParseReach(const std::string& text) {
  if (text == "reachable") return Reach::Reachable;
  if (text == "open-fails") return Reach::OpenFails;
  if (text == "open-false") return Reach::OpenFalse;
  if (text == "open-succeeds") return Reach::OpenSucceeds;
  throw Error("Bad reach '" + text +
              "' (expected reachable, open-fails, open-false or open-succeeds)");
}

void ApplyOption(SystemSpec& spec, const std::string& option) {
  const auto equals = option.find('=');
  if (equals == std::string::npos) throw Error("Bad simulated system option '" + option + "'");
  const auto key = Trim(option.substr(0, equals));
  const auto value = Trim(option.substr(equals + 1));
  if (key == "port") {
    if (value.empty()) throw Error("Empty port in simulated system option");
    spec.port = value;
  } else if (key == "description") {
    spec.description = value;
  } else if (key == "ctlr_fw") {
    spec.controller_fw = ParseVersion(value);
  } else if (key == "synth_fw") {
    spec.synth_fw = ParseVersion(value);
  } else if (key == "fw") {
    spec.controller_fw = spec.synth_fw = ParseVersion(value);
  } else if (key == "reach") {
    spec.reach = ParseReach(value);
  } else if (key == "valid") {
    if (value != "0" && value != "1") throw Error("Bad valid '" + value + "' (expected 0 or 1)");
    spec.synth_valid = value == "1";
  } else {
    throw Error("Unknown simulated system option '" + key + "'");
  }
}

std::filesystem::path DefaultStateDirectory() {
  if (const char* dir = std::getenv("KOR_SIM_STATE_DIR"); dir && *dir) return dir;
  if (const char* dir = std::getenv("XDG_STATE_HOME"); dir && *dir) {
    return std::filesystem::path(dir) / "korlib-sim";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "state" / "korlib-sim";
  }
  return std::filesystem::temp_directory_path() / "korlib-sim";
}

}  // namespace

std::vector<SystemSpec> WithPorts(std::vector<SystemSpec> systems) {
  for (std::size_t i = 0; i < systems.size(); ++i) {
    if (systems[i].port.empty()) systems[i].port = "SIM" + std::to_string(i);
  }
  return systems;
}

Control& Control::Instance() {
  static Control control;
  return control;
}

// The event thread must outlive every device, so it is made first and destroyed last.
Control::Control() { Kor::detail::Dispatcher::Instance(); }

std::vector<SystemSpec> Control::DefaultSystems() {
  {
    std::lock_guard lock(_registry_mutex);
    if (_systems) return *_systems;
  }
  if (const char* text = std::getenv("KOR_SIM_SYSTEMS")) return WithPorts(ParseSystems(text));
  return WithPorts({SystemSpec{}});
}

std::vector<std::shared_ptr<SimDevice>> Control::Devices(const std::vector<SystemSpec>& systems) {
  std::lock_guard lock(_registry_mutex);
  std::vector<std::shared_ptr<SimDevice>> devices;
  for (const auto& spec : systems) {
    auto& device = _devices[spec.port];
    if (!device || !(device->Spec() == spec)) device = SimDevice::Create(spec);
    devices.push_back(device);
  }
  return devices;
}

std::shared_ptr<SimDevice> Control::DeviceByPort(const std::string& port) {
  std::lock_guard lock(_registry_mutex);
  const auto found = _devices.find(port);
  return found == _devices.end() ? nullptr : found->second;
}

void Control::SetSystems(std::vector<SystemSpec> systems) {
  std::lock_guard lock(_registry_mutex);
  _systems = WithPorts(std::move(systems));
  _devices.clear();
}

void Control::Reset() {
  {
    std::lock_guard lock(_registry_mutex);
    _systems.reset();
    _devices.clear();
  }
  std::lock_guard lock(_mutex);
  _journal.clear();
  _faults.clear();
  _timing = Timing{};
}

std::optional<Fault> Control::TakeFault(const std::string& op, const std::string& port) {
  std::lock_guard lock(_mutex);
  const auto found = std::find_if(_faults.begin(), _faults.end(), [&](const InjectedFault& f) {
    return f.op == op && (f.port.empty() || f.port == port);
  });
  if (found == _faults.end()) return std::nullopt;
  const Fault fault = found->fault;
  if (found->fault.count > 0 && --found->fault.count == 0) _faults.erase(found);
  return fault;
}

void Control::InjectFault(const std::string& op, const Fault& fault, const std::string& port) {
  if (fault.count < 0) throw Error("Fault count must not be negative");
  std::lock_guard lock(_mutex);
  _faults.push_back({op, port, fault});
}

void Control::ClearFaults() {
  std::lock_guard lock(_mutex);
  _faults.clear();
}

void Control::Record(JournalEntry entry) {
  std::lock_guard lock(_mutex);
  _journal.push_back(std::move(entry));
}

std::vector<JournalEntry> Control::Journal() {
  std::lock_guard lock(_mutex);
  return _journal;
}

void Control::ClearJournal() {
  std::lock_guard lock(_mutex);
  _journal.clear();
}

Timing Control::GetTiming() {
  std::lock_guard lock(_mutex);
  return _timing;
}

void Control::SetTiming(const Timing& timing) {
  std::lock_guard lock(_mutex);
  _timing = timing;
}

std::filesystem::path Control::StateDirectory() {
  std::lock_guard lock(_mutex);
  return _state_directory ? *_state_directory : DefaultStateDirectory();
}

void Control::SetStateDirectory(const std::filesystem::path& directory) {
  std::lock_guard lock(_mutex);
  _state_directory = directory;
}

std::vector<SystemSpec> ParseSystemList(const std::string& text) {
  std::vector<SystemSpec> systems;
  const auto trimmed = Trim(text);
  if (trimmed.empty() || trimmed == "none") return systems;
  for (const auto& entry : Split(trimmed, ';')) {
    const auto parts = Split(entry, ':');
    SystemSpec spec;
    spec.model = Trim(parts.empty() ? std::string() : parts.front());
    if (spec.model != "Orta" && spec.model != "Keth") {
      throw Error("Unknown simulated model '" + spec.model + "' (expected Orta or Keth)");
    }
    for (std::size_t i = 1; i < parts.size(); ++i) ApplyOption(spec, parts[i]);
    systems.push_back(spec);
  }
  return systems;
}

}  // namespace detail

std::vector<SystemSpec> ParseSystems(const std::string& text) {
  return detail::ParseSystemList(text);
}

void SetSystems(std::vector<SystemSpec> systems) {
  detail::Control::Instance().SetSystems(std::move(systems));
}

void Reset() { detail::Control::Instance().Reset(); }

void SetStateDirectory(const std::filesystem::path& directory) {
  detail::Control::Instance().SetStateDirectory(directory);
}

std::filesystem::path StateDirectory() { return detail::Control::Instance().StateDirectory(); }

void SetTiming(const Timing& timing) { detail::Control::Instance().SetTiming(timing); }

Timing CurrentTiming() { return detail::Control::Instance().GetTiming(); }

std::string JournalEntry::ToString() const {
  std::string text = op + "(";
  for (std::size_t i = 0; i < args.size(); ++i) text += (i ? ", " : "") + args[i];
  return text + ")";
}

std::vector<JournalEntry> Journal() { return detail::Control::Instance().Journal(); }

std::vector<std::string> JournalOps() {
  std::vector<std::string> ops;
  for (const auto& entry : Journal()) ops.push_back(entry.op);
  return ops;
}

void ClearJournal() { detail::Control::Instance().ClearJournal(); }

void InjectFault(const std::string& op, const Fault& fault, const std::string& port) {
  detail::Control::Instance().InjectFault(op, fault, port);
}

void ClearFaults() { detail::Control::Instance().ClearFaults(); }

std::optional<std::string> State(const std::string& port, const std::string& key) {
  const auto device = detail::Control::Instance().DeviceByPort(port);
  if (!device) return std::nullopt;
  return device->StateValue(key);
}

}  // namespace Kor::Sim
