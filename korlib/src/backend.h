// The transport-neutral interface between the public command objects and one system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "korlib/connection.h"
#include "korlib/events.h"
#include "korlib/types.h"

namespace Kor::detail {

// Arguments travel as plain values; enumerators as their names, channels as "ch1", "ch2" or
// "all".
using Arg = std::variant<bool, std::int64_t, double, std::string>;
using Reply = std::variant<std::monostate, bool, std::string, FWVersion, AnalogDataStr>;

struct Command {
  std::string op;  // "VCO.Route"
  std::vector<Arg> args;
};

// Events are raised per source: the system itself, or one object made on it.
using EventSource = std::uint64_t;
inline constexpr EventSource kSystemSource = 0;

class Backend {
 public:
  virtual ~Backend() = default;

  virtual Reply Execute(const Command& command) = 0;
  virtual void Subscribe(EventSource source, int message,
                         std::shared_ptr<IEventHandler> handler) = 0;
  virtual void Unsubscribe(EventSource source, int message,
                           const std::shared_ptr<IEventHandler>& handler) = 0;
};

Arg ChannelArg(RFChannel channel);

bool ExpectBool(const Reply& reply, const std::string& op);
std::string ExpectText(const Reply& reply, const std::string& op);
FWVersion ExpectVersion(const Reply& reply, const std::string& op);
AnalogDataStr ExpectData(const Reply& reply, const std::string& op);

// The backend of a system handle; fails with a clear text for a null handle.
Backend& BackendOf(const KORSystem& system, const char* user);

// Runs a command whose answer is true or false.
bool CallBool(const KORSystem& system, const char* op, std::vector<Arg> args);

}  // namespace Kor::detail
