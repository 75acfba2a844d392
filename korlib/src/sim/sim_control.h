// Process-wide state of the simulator: which systems exist, their devices, the command journal,
// injected faults, timing and the state directory.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korlib/sim.h"

namespace Kor::Sim::detail {

class SimDevice;

class Control {
 public:
  static Control& Instance();

  // The systems a scan finds when no module settings say otherwise.
  std::vector<SystemSpec> DefaultSystems();
  // The devices for these systems, made on first use and kept like hardware between scans.
  std::vector<std::shared_ptr<SimDevice>> Devices(const std::vector<SystemSpec>& systems);
  std::shared_ptr<SimDevice> DeviceByPort(const std::string& port);

  void SetSystems(std::vector<SystemSpec> systems);
  void Reset();

  std::optional<Fault> TakeFault(const std::string& op, const std::string& port);
  void InjectFault(const std::string& op, const Fault& fault, const std::string& port);
  void ClearFaults();

  void Record(JournalEntry entry);
  std::vector<JournalEntry> Journal();
  void ClearJournal();

  Timing GetTiming();
  void SetTiming(const Timing& timing);
  std::filesystem::path StateDirectory();
  void SetStateDirectory(const std::filesystem::path& directory);

 private:
  Control();

  struct InjectedFault {
    std::string op;
    std::string port;
    Fault fault;
  };

  // Guards the systems and devices. Taken before a device's own lock, never after it.
  std::mutex _registry_mutex;
  std::optional<std::vector<SystemSpec>> _systems;
  std::map<std::string, std::shared_ptr<SimDevice>> _devices;

  // Guards journal, faults, timing and directory; the innermost lock, held only briefly.
  std::mutex _mutex;
  std::vector<JournalEntry> _journal;
  std::vector<InjectedFault> _faults;
  Timing _timing;
  std::optional<std::filesystem::path> _state_directory;
};

std::vector<SystemSpec> ParseSystemList(const std::string& text);

// "SIM0" for position 0 when the spec names no port.
std::vector<SystemSpec> WithPorts(std::vector<SystemSpec> systems);

}  // namespace Kor::Sim::detail
