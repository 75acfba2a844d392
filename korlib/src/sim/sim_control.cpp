// The simulator's process-wide registry and the public Kor::Sim control functions.
#include "sim/sim_control.h"

#include <cstdlib>
#include <utility>

#include "dispatcher.h"
#include "korlib/sim_host.h"
#include "sim/model_limits.h"
#include "sim/sim_backend.h"
#include "sim/system_list.h"
#include "sim/text_limits.h"

namespace Kor::Sim {

namespace detail {

namespace {

// The first variable that is set and not empty wins, and the environment is read again on each
// call. KOR_SIM_STATE_DIR is used as it stands, while the others get a subfolder: HOME=/home/u
// gives /home/u/.local/state/korlib-sim.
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

// The object is never deleted, so the references to the journal and fault table that devices hold
// stay valid even while the process exits.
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
  // Unlike the directory variables, one that is set but empty still counts and goes to the parser.
  if (const char* text = std::getenv("KOR_SIM_SYSTEMS")) return ParseSystemList(text);
  return WithPorts({SystemSpec{}});
}

// Returns one device per entry, in the order of `systems`. A device is reused only if both its
// port and its whole specification match; the same port with another specification gets a new
// device.
std::vector<std::shared_ptr<SimBackend>> Control::Devices(const std::vector<SystemSpec>& systems) {
  std::vector<std::shared_ptr<SimBackend>> devices(systems.size());
  // Declared before the locks so that it is destroyed after they are released: a device whose last
  // owner is this list is then torn down without holding up the registry.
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
  // Read once, so all devices made by this call share it; a device already held keeps the
  // directory it was made with.
  const auto directory = StateDirectory();
  for (std::size_t i = 0; i < systems.size(); ++i) {
    if (!devices[i]) devices[i] = SimBackend::Create(systems[i], directory, services);
  }
  std::lock_guard lock(_registry_mutex);
  for (std::size_t i = 0; i < systems.size(); ++i) {
    // A port not seen before gets an empty entry here, which the last branch fills.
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

// The map is handed to the caller, so devices that nobody else holds are destroyed after the lock
// is released.
std::map<std::string, std::shared_ptr<SimBackend>> Control::TakeDevices() {
  std::lock_guard lock(_registry_mutex);
  return std::exchange(_devices, {});
}

// The list is checked before anything changes, so an exception there leaves the old list and
// devices in place. Even an unchanged system gets a new device at the next scan; callers holding
// an old one can go on using it.
void Control::SetSystems(std::vector<SystemSpec> systems) {
  auto checked = WithPorts(std::move(systems));
  {
    std::lock_guard lock(_registry_mutex);
    _systems = std::move(checked);
  }
  TakeDevices();
}

// The two mutexes are taken one after the other, never nested. The chosen state directory stays,
// and memory files are not deleted, so a device made later still loads what was stored before.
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

// Devices call this for each command they run, so new timing also reaches devices that already
// exist.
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

}  // namespace detail

std::vector<SystemSpec> ParseSystems(const std::string& text) {
  return detail::ParseSystemList(text);
}

void SetSystems(std::vector<SystemSpec> systems) {
  detail::Control::Instance().SetSystems(std::move(systems));
}

void Reset() { detail::Control::Instance().Reset(); }

// A list passed in serves this call only and does not become the default; an empty one hosts
// nothing. Each power_cycle function shares ownership of its device, which therefore outlives its
// removal from the registry.
std::vector<HostedSystem> Host(const std::optional<std::vector<SystemSpec>>& systems) {
  auto& control = detail::Control::Instance();
  std::vector<HostedSystem> hosted;
  for (auto& device : control.Devices(systems ? *systems : control.DefaultSystems())) {
    hosted.push_back({.spec = device->Spec(), .device = device, .power_cycle = [device] {
                        device->PowerCycle();
                      }});
  }
  return hosted;
}

// Finds only devices that a scan has already made. For one not used yet, its first power-up counts
// as the cycle, so its memory is loaded once, not twice.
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

// An operation "Set" with arguments "1" and "2" gives "Set(1, 2)"; without arguments it gives
// "Set()".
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

// Devices look for a fault by operation name and port before a command or subscription change
// takes effect. For subscription calls a fault of any kind throws its text.
void InjectFault(const std::string& op, const Fault& fault, const std::string& port) {
  detail::Control::Instance().Faults().Inject(op, fault, port);
}

void ClearFaults() { detail::Control::Instance().Faults().Clear(); }

// An unknown port and an unknown key both give nullopt. Asking for any key but "nv.file" powers
// the device on if it has not been used yet.
std::optional<std::string> State(const std::string& port, const std::string& key) {
  const auto device = detail::Control::Instance().DeviceByPort(port);
  if (!device) return std::nullopt;
  return device->StateValue(key);
}

}  // namespace Kor::Sim
