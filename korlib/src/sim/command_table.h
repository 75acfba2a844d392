// What a simulated device does for each operation of the library: from the operation's decoded
// arguments to the device model. The operation's row (korlib/operations.h) says how many
// arguments it takes, whether it needs a connection, what it answers and which events end it;
// this table adds only the behaviour, one case per operation (the compiler names a missing one).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "korlib/operations.h"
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

using RunCommand = std::function<Outcome(DeviceModel&, const ArgReader&, const Timing&)>;

struct CommandSpec {
  const OperationInfo* info = nullptr;
  // Runs under the device lock; validates, changes the model, fails with the operator's text.
  RunCommand run;
};

// The command of an operation; fails with Kor::Error for a value outside Operation.
const CommandSpec& CommandOf(Operation op);

}  // namespace Kor::Sim::detail
