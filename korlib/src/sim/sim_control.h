// The simulator's process-wide registry: which systems exist and their devices, with the journal,
// injected faults, timing and the state directory that all devices share. It lives for the
// whole process on purpose, so the library thread can never reach it destroyed.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korlib/sim.h"
#include "sim/fault_table.h"
#include "sim/journal.h"

namespace Kor::Sim::detail {

class SimBackend;

class Control {
 public:
  static Control& Instance();

  // The systems a scan finds when no module settings say otherwise.
  std::vector<SystemSpec> DefaultSystems();
  // The devices for these systems, made on first use and kept like hardware between scans.
  std::vector<std::shared_ptr<SimBackend>> Devices(const std::vector<SystemSpec>& systems);
  std::shared_ptr<SimBackend> DeviceByPort(const std::string& port);

  void SetSystems(std::vector<SystemSpec> systems);
  void Reset();

  Journal& GetJournal() noexcept { return _journal; }
  FaultTable& Faults() noexcept { return _faults; }

  Timing GetTiming();
  void SetTiming(const Timing& timing);
  std::filesystem::path StateDirectory();
  void SetStateDirectory(const std::filesystem::path& directory);

 private:
  Control();
  // Takes the devices out of the registry; the caller lets them go after the lock is released.
  std::map<std::string, std::shared_ptr<SimBackend>> TakeDevices();

  Journal _journal;
  FaultTable _faults;

  // Guards the systems and devices; never held while a device is made or destroyed.
  std::mutex _registry_mutex;
  std::optional<std::vector<SystemSpec>> _systems;
  std::map<std::string, std::shared_ptr<SimBackend>> _devices;

  // Guards timing and directory.
  std::mutex _mutex;
  Timing _timing;
  std::optional<std::filesystem::path> _state_directory;
};

}  // namespace Kor::Sim::detail
