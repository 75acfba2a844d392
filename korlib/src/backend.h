// How the public command objects reach one system: through its device interface, as a source of
// events of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "korlib/connection.h"
#include "korlib/events.h"
#include "korlib/types.h"
#include "scpi/device_interface.h"

namespace Kor::detail {

// An open event source, closed when it goes. Objects that raise their own events hold one.
class EventScope {
 public:
  EventScope(std::shared_ptr<Backend> backend, void* sender);
  ~EventScope();
  EventScope(const EventScope&) = delete;
  EventScope& operator=(const EventScope&) = delete;

  EventSource Id() const noexcept { return _id; }

 private:
  std::shared_ptr<Backend> _backend;
  EventSource _id;
};

Arg ChannelArg(RFChannel channel);

bool ExpectBool(const Reply& reply, const std::string& op);
std::string ExpectText(const Reply& reply, const std::string& op);
FWVersion ExpectVersion(const Reply& reply, const std::string& op);
AnalogDataStr ExpectData(const Reply& reply, const std::string& op);
std::int64_t ExpectInteger(const Reply& reply, const std::string& op);

// The backend of a system handle; fails with a clear text for a null handle.
Backend& BackendOf(const KORSystem& system, const char* user);

// Runs a command on the system, as its own event source; CallBool expects true or false back.
Reply Call(const KORSystem& system, const char* op, std::vector<Arg> args);
bool CallBool(const KORSystem& system, const char* op, std::vector<Arg> args);

}  // namespace Kor::detail
