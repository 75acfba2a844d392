// How the public command objects reach one system: through its device interface, as a source of
// events of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kor_interface/device_interface.h"
#include "korlib/connection.h"
#include "korlib/events.h"
#include "korlib/types.h"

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

// What the library's command objects need of a system handle.
struct SystemAccess {
  static const std::shared_ptr<Backend>& BackendOf(const System& system) noexcept {
    return system._backend;
  }
  // The handle's own event source (its VCO events), or kNoSource.
  static EventSource EventSourceOf(const System& system) noexcept;
};

Arg ChannelArg(RFChannel channel);

// The reply as the alternative the operation answers with; fails naming `op` otherwise.
bool ExpectBool(const Reply& reply, std::string_view op);
std::string ExpectText(const Reply& reply, std::string_view op);
FWVersion ExpectVersion(const Reply& reply, std::string_view op);
AnalogDataStr ExpectData(const Reply& reply, std::string_view op);
std::int64_t ExpectInteger(const Reply& reply, std::string_view op);

// The backend of a system handle; fails with a clear text for a null handle.
Backend& BackendOf(const KORSystem& system, std::string_view user);

// Runs an operation on the system, as its own event source; CallBool expects true or false back.
Reply Call(const KORSystem& system, Operation op, std::vector<Arg> args);
bool CallBool(const KORSystem& system, Operation op, std::vector<Arg> args);

}  // namespace Kor::detail
