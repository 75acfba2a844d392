// The commands a simulated device understands: for each operation name, what it needs, which
// faults it can have, and what it does to the device model. Adding a device command means adding
// one entry here (and, if it stores something, a DeviceModel::With... function).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "korlib/sim.h"
#include "sim/arg_reader.h"
#include "sim/device_model.h"
#include "subscriptions.h"

namespace Kor::Sim::detail {

using Kor::detail::Reply;

struct RaisedEvent {
  int message = 0;
  Kor::detail::EventParams params;
};

// Work that ends later, on the library thread, with an event to the command's event source.
struct Completion {
  std::chrono::milliseconds delay{0};
  // Runs under the device lock when due; `fail` asks for the failure event (an injected
  // FailEvent). Returns the event to raise.
  std::function<RaisedEvent(DeviceModel&, double seconds_since_power_on, bool fail)> finish;
};

// What a command did, and what the backend still has to do for it before answering.
struct Outcome {
  Reply reply;
  // Device time the caller waits for, holding no lock (connecting, storing).
  std::chrono::milliseconds busy{0};
  // Runs under the device lock once that time has passed.
  std::function<void(DeviceModel&)> after_busy;
  // The command needs this process to own the device's memory file (connecting).
  bool claims_memory = false;
  // New memory contents from the current ones; written to the file before the answer.
  std::function<NvContents(const DeviceModel&, NvContents)> store;
  std::optional<Completion> completion;
};

struct CommandSpec {
  std::size_t arg_count = 0;
  bool needs_connection = true;
  bool answers_bool = true;   // a ReturnFalse fault makes sense
  bool raises_event = false;  // NoEvent and FailEvent faults make sense
  // Runs under the device lock; validates, changes the model, fails with the operator's text.
  std::function<Outcome(DeviceModel&, const ArgReader&, const Timing&)> run;
};

const std::map<std::string, CommandSpec>& Commands();

}  // namespace Kor::Sim::detail
