// One device of a kor-server as a system of the library: runs each command as an SCPI query on
// the link its keeper holds, opens the server's event sources as the system's objects need them,
// raises the failure events owed when a link drops, and hands events to the subscribed handlers
// on the library's event thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "backend.h"
#include "net/link_keeper.h"
#include "net/owed_failures.h"
#include "net/server_address.h"
#include "net/source_map.h"
#include "subscriptions.h"

namespace Kor::Net::detail {

class ServerLink;

class NetBackend : public Kor::detail::Backend, public std::enable_shared_from_this<NetBackend> {
 public:
  // Events read from the server and not yet handed to the handlers, by number and by the bytes
  // they carry; a server that pushes faster than the handlers take them loses the events beyond
  // this, as the server's own queue does. Failure events that stand in for a dropped link are
  // owed to at most one per source and kind, and always go.
  static constexpr std::size_t kMaxUndeliveredEvents = 4096;
  static constexpr std::size_t kMaxUndeliveredBytes = 16 * 1024 * 1024;

  NetBackend(ServerAddress address, std::string device);

  Kor::detail::Reply Execute(const Kor::detail::Command& command) override;
  Kor::detail::EventSource OpenEventSource(void* sender) override;
  void CloseEventSource(Kor::detail::EventSource source) noexcept override;
  void Subscribe(const std::string& op, Kor::detail::EventSource source, int message,
                 const std::shared_ptr<IEventHandler>& handler) override;
  void Unsubscribe(const std::string& op, Kor::detail::EventSource source, int message,
                   const std::shared_ptr<IEventHandler>& handler) override;

 private:
  std::shared_ptr<ServerLink> MakeLink();
  void OnEvent(const ServerLink& link, const std::string& line);
  void OnDrop(const ServerLink& link);
  void Deliver(Kor::detail::EventSource source, int message, Kor::detail::EventParams params,
               bool bounded);

  const ServerAddress _address;
  const std::string _device;
  // "host:port/DEVICE": what ConnPort() gives, and the identifier that Find takes.
  const std::string _identifier;
  Kor::detail::Subscriptions _subscriptions;
  SourceMap _sources;
  OwedFailures _owed;
  // After the parts its callbacks use; the first to go, closing the link as it goes.
  LinkKeeper _links;

  std::mutex _mutex;  // guards what follows
  // Events handed to the event thread and not yet delivered, and the bytes they carry.
  std::size_t _undelivered = 0;
  std::size_t _undelivered_bytes = 0;
};

}  // namespace Kor::Net::detail
