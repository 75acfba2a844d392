// What one device offers to whoever carries its commands, in process or over the network: commands
// named by their library operation with plain arguments, answers as plain values, and events raised
// per source to subscribed handlers. The simulated device, the network client and kor-server meet
// here.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "korlib/events.h"
#include "korlib/operations.h"
#include "korlib/types.h"

namespace Kor::detail {

// One point of a table argument (a compensation table, for example).
struct TablePoint {
  double frequency_mhz = 0.0;
  double amplitude = 0.0;  // percent
  double phase = 0.0;      // degrees

  bool operator==(const TablePoint&) const = default;
};
using PointTable = std::vector<TablePoint>;

// Arguments travel as plain values; enumerators as their names, channels as "ch1", "ch2" or
// "all", tables as their points.
using Arg = std::variant<bool, std::int64_t, double, std::string, PointTable>;
using Reply =
    std::variant<std::monostate, bool, std::string, FWVersion, AnalogDataStr, std::int64_t>;

// The parameters that follow an event id, one alternative per EventAction form.
struct IntPair {
  int param;
  int param2;
};
struct IntData {
  int param;
  std::vector<std::uint8_t> data;
};
using EventParams = std::variant<std::monostate, int, IntPair, double, IntData>;

// Events are raised per source: each System handle and each object that raises its own events
// (a table download, for example) opens one. Subscriptions belong to their source and end with it.
using EventSource = std::uint64_t;
inline constexpr EventSource kNoSource = 0;

struct Command {
  Kor::Operation op = Kor::Operation::ConnPort;
  std::vector<Arg> args;
  // The source whose subscribers hear the events that the command leads to.
  EventSource source = kNoSource;
  // How long the caller waits for the answer. A transport that gets no answer in time fails with
  // DeadlineExceeded; one whose connection breaks fails with ConnectionLost.
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Fails with Kor::Error (or DeadlineExceeded, ConnectionLost) carrying the operator's text.
  virtual Reply Execute(const Command& command) = 0;

  // A new event source; `sender` is what handlers receive as the event's sender.
  virtual EventSource OpenEventSource(void* sender) = 0;
  // Ends the source: its subscriptions are released and its pending events are dropped.
  virtual void CloseEventSource(EventSource source) noexcept = 0;
  // `op` names the subscribing operation for the journal ("VCO.VCOEventSubscribe"). The library
  // keeps only a weak reference: the caller owns its handler.
  virtual void Subscribe(const std::string& op, EventSource source, int message,
                         const std::shared_ptr<IEventHandler>& handler) = 0;
  virtual void Unsubscribe(const std::string& op, EventSource source, int message,
                           const std::shared_ptr<IEventHandler>& handler) = 0;
};

}  // namespace Kor::detail
