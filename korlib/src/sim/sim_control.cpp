// The simulator's process-wide registry and the public Kor::Sim control functions.
#include "sim/sim_control.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <utility>

#include "dispatcher.h"
#include "sim/model_limits.h"
#include "sim/sim_backend.h"
#include "sim/text_limits.h"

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
  if (parts.size() != 3)
    throw Error("Bad firmware version '" + Shortened(text) + "' (expected 1.2.3)");
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& part = parts[i];
    if (part.empty() || part.size() > 6 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      throw Error("Bad firmware version '" + Shortened(text) + "' (expected 1.2.3)");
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
  throw Error("Bad reach '" + Shortened(text) +
              "' (expected reachable, open-fails, open-false or open-succeeds)");
}

void ApplyOption(SystemSpec& spec, const std::string& option) {
  const auto equals = option.find('=');
  if (equals == std::string::npos)
    throw Error("Bad simulated system option '" + Shortened(option) + "'");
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
    if (value != "0" && value != "1")
      throw Error("Bad valid '" + Shortened(value) + "' (expected 0 or 1)");
    spec.synth_valid = value == "1";
  } else {
    throw Error("Unknown simulated system option '" + Shortened(key) + "'");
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
  std::set<std::string> ports;
  for (std::size_t i = 0; i < systems.size(); ++i) {
    auto& spec = systems[i];
    if (!LimitsOf(spec.model)) {
      throw Error("Unknown simulated model '" + Shortened(spec.model) + "' (expected " +
                  KnownModels() + ")");
    }
    if (spec.port.empty()) spec.port = "SIM" + std::to_string(i);
    // A second system on one port would replace the first at every scan.
    if (!ports.insert(spec.port).second) {
      throw Error("Duplicate port '" + Shortened(spec.port) + "' in the simulated systems");
    }
  }
  return systems;
}

Control& Control::Instance() {
  static auto* const control = new Control();
  return *control;
}

// The event thread starts before any device exists.
Control::Control() { Kor::detail::Dispatcher::Instance(); }

std::vector<SystemSpec> Control::DefaultSystems() {
  {
    std::lock_guard lock(_registry_mutex);
    if (_systems) return *_systems;
  }
  if (const char* text = std::getenv("KOR_SIM_SYSTEMS")) return ParseSystemList(text);
  return WithPorts({SystemSpec{}});
}

std::vector<std::shared_ptr<SimBackend>> Control::Devices(const std::vector<SystemSpec>& systems) {
  std::vector<std::shared_ptr<SimBackend>> devices(systems.size());
  std::vector<std::shared_ptr<SimBackend>> replaced;
  {
    std::lock_guard lock(_registry_mutex);
    for (std::size_t i = 0; i < systems.size(); ++i) {
      const auto found = _devices.find(systems[i].port);
      if (found != _devices.end() && found->second->Spec() == systems[i])
        devices[i] = found->second;
    }
  }
  // New devices read their memory files, so they are made without the registry lock.
  const SharedServices services{_journal, _faults, [this] { return GetTiming(); }};
  const auto directory = StateDirectory();
  for (std::size_t i = 0; i < systems.size(); ++i) {
    if (!devices[i]) devices[i] = SimBackend::Create(systems[i], directory, services);
  }
  std::lock_guard lock(_registry_mutex);
  for (std::size_t i = 0; i < systems.size(); ++i) {
    auto& held = _devices[systems[i].port];
    if (held == devices[i]) continue;
    if (held && held->Spec() == systems[i]) {
      // Another scan made this device at the same time; both scans share the first one.
      replaced.push_back(std::exchange(devices[i], held));
    } else {
      replaced.push_back(std::exchange(held, devices[i]));
    }
  }
  return devices;
}

std::shared_ptr<SimBackend> Control::DeviceByPort(const std::string& port) {
  std::lock_guard lock(_registry_mutex);
  const auto found = _devices.find(port);
  return found == _devices.end() ? nullptr : found->second;
}

std::map<std::string, std::shared_ptr<SimBackend>> Control::TakeDevices() {
  std::lock_guard lock(_registry_mutex);
  return std::exchange(_devices, {});
}

void Control::SetSystems(std::vector<SystemSpec> systems) {
  auto checked = WithPorts(std::move(systems));
  {
    std::lock_guard lock(_registry_mutex);
    _systems = std::move(checked);
  }
  TakeDevices();
}

void Control::Reset() {
  {
    std::lock_guard lock(_registry_mutex);
    _systems.reset();
  }
  TakeDevices();
  _journal.Clear();
  _faults.Clear();
  std::lock_guard lock(_mutex);
  _timing = Timing{};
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
    if (!LimitsOf(spec.model)) {
      throw Error("Unknown simulated model '" + Shortened(spec.model) + "' (expected " +
                  KnownModels() + ")");
    }
    for (std::size_t i = 1; i < parts.size(); ++i) ApplyOption(spec, parts[i]);
    systems.push_back(spec);
  }
  return WithPorts(std::move(systems));
}

}  // namespace detail

std::vector<SystemSpec> ParseSystems(const std::string& text) {
  return detail::ParseSystemList(text);
}

void SetSystems(std::vector<SystemSpec> systems) {
  detail::Control::Instance().SetSystems(std::move(systems));
}

void Reset() { detail::Control::Instance().Reset(); }

void PowerCycle(const std::string& port) {
  const auto device = detail::Control::Instance().DeviceByPort(port);
  if (!device) throw Error("No simulated device on port '" + detail::Shortened(port) + "'");
  device->PowerCycle();
}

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

std::vector<JournalEntry> Journal() { return detail::Control::Instance().GetJournal().Entries(); }

std::vector<std::string> JournalOps() {
  std::vector<std::string> ops;
  for (const auto& entry : Journal()) ops.push_back(entry.op);
  return ops;
}

void ClearJournal() { detail::Control::Instance().GetJournal().Clear(); }

void SetTraceFile(const std::filesystem::path& file) {
  detail::Control::Instance().GetJournal().SetTraceFile(file);
}

void InjectFault(const std::string& op, const Fault& fault, const std::string& port) {
  detail::Control::Instance().Faults().Inject(op, fault, port);
}

void ClearFaults() { detail::Control::Instance().Faults().Clear(); }

std::optional<std::string> State(const std::string& port, const std::string& key) {
  const auto device = detail::Control::Instance().DeviceByPort(port);
  if (!device) return std::nullopt;
  return device->StateValue(key);
}

}  // namespace Kor::Sim
