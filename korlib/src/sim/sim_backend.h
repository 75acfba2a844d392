// The in-process host of one simulated device: the device model behind a lock, with the journal,
// injected faults, device time spent without a lock, events scheduled on the library thread, and
// the memory file.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "korlib/sim.h"
#include "sim/command_table.h"
#include "sim/device_model.h"
#include "sim/fault_table.h"
#include "sim/journal.h"
#include "sim/nv_file_lock.h"
#include "sim/nv_memory.h"
#include "subscriptions.h"

namespace Kor::Sim::detail {

using Kor::detail::Command;
using Kor::detail::EventSource;

// What the devices of the process share; owned by the simulator's registry.
struct SharedServices {
  Journal& journal;
  FaultTable& faults;
  std::function<Timing()> timing;
};

class SimBackend : public Kor::detail::Backend, public std::enable_shared_from_this<SimBackend> {
 public:
  // Powers the device on from its memory file in `state_directory`. Fails for a model that is
  // not simulated.
  static std::shared_ptr<SimBackend> Create(const SystemSpec& spec,
                                            const std::filesystem::path& state_directory,
                                            SharedServices services);

  const SystemSpec& Spec() const noexcept { return _spec; }

  Reply Execute(const Command& command) override;
  EventSource OpenEventSource(void* sender) override;
  void CloseEventSource(EventSource source) noexcept override;
  void Subscribe(const std::string& op, EventSource source, int message,
                 const std::shared_ptr<IEventHandler>& handler) override;
  void Unsubscribe(const std::string& op, EventSource source, int message,
                   const std::shared_ptr<IEventHandler>& handler) override;

  // Off and on again: settings and connection from the memory file, as at first power-up.
  void PowerCycle();
  std::optional<std::string> StateValue(const std::string& key);

 private:
  SimBackend(const SystemSpec& spec, const std::filesystem::path& state_directory,
             SharedServices services);

  struct Scheduled {
    Completion completion;
    bool fail = false;
  };
  // Runs the command; work that ends later is left in `later` for the caller to schedule.
  Reply Run(const Command& command, std::optional<Scheduled>& later);
  void Record(JournalEntry entry);
  void ClaimMemory();
  void WaitDeviceTime(std::chrono::milliseconds busy, std::chrono::milliseconds timeout,
                      const std::string& op);
  void Store(const std::function<NvContents(const DeviceModel&, NvContents)>& change);
  void Schedule(Completion completion, EventSource source, bool fail);
  void SubscriptionCall(const std::string& op, int message, const std::function<void()>& change);
  // Reads the memory file and powers the model up from it; the caller holds _storage_mutex.
  void Load();
  std::string KeepDamagedFile(const NvContents& kept);
  // The memory file is read when the device is first used, not when a scan finds it: a scan
  // must answer within its time-out however much the memory holds.
  void PowerOnOnce();
  double SecondsSincePowerOn() const;

  const SystemSpec _spec;
  SharedServices _services;
  NvMemory _memory;
  Kor::detail::Subscriptions _subscriptions;

  // Serialises writes of the memory file; taken before _mutex, never by reads or events.
  std::mutex _storage_mutex;
  std::shared_ptr<NvFileLock> _file_lock;
  std::once_flag _powered_on;

  mutable std::mutex _mutex;  // guards the model and the power-on time, never held for long
  DeviceModel _model;
  std::chrono::steady_clock::time_point _power_on;
};

}  // namespace Kor::Sim::detail
