// One device of a kor-server as a system of the library: runs each command as an SCPI query on a
// link to the server, opens the server's event sources as the system's objects need them, and
// hands pushed events to the subscribed handlers on the library's event thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "backend.h"
#include "net/handover.h"
#include "net/server_address.h"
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
  ~NetBackend() override;

  Kor::detail::Reply Execute(const Kor::detail::Command& command) override;
  Kor::detail::EventSource OpenEventSource(void* sender) override;
  void CloseEventSource(Kor::detail::EventSource source) noexcept override;
  void Subscribe(const std::string& op, Kor::detail::EventSource source, int message,
                 const std::shared_ptr<IEventHandler>& handler) override;
  void Unsubscribe(const std::string& op, Kor::detail::EventSource source, int message,
                   const std::shared_ptr<IEventHandler>& handler) override;

 private:
  using Clock = std::chrono::steady_clock;

  // The live link, connecting a new one when there is none (at first use, or after a drop).
  std::shared_ptr<ServerLink> Link(Clock::time_point deadline);
  std::shared_ptr<ServerLink> Connect(Clock::time_point deadline);
  // The server's number for a source of ours on this link, opened (and its subscriptions made
  // again) on first use; nullopt when the source is closed.
  std::optional<std::uint64_t> ServerSource(const std::shared_ptr<ServerLink>& link,
                                            Kor::detail::EventSource source,
                                            Clock::time_point deadline);
  void SubscribeOnServer(ServerLink& link, std::uint64_t server_source, int message);
  void OnEvent(const ServerLink& link, const std::string& line);
  void OnDrop(const ServerLink& link);
  void Deliver(Kor::detail::EventSource source, int message, Kor::detail::EventParams params,
               bool bounded);

  const ServerAddress _address;
  const std::string _device;
  // "host:port/DEVICE": what ConnPort() gives, and the identifier that Find takes.
  const std::string _identifier;
  Kor::detail::Subscriptions _subscriptions;

  std::mutex _mutex;  // guards what follows; never held while waiting for the server
  std::shared_ptr<ServerLink> _link;
  // The link being connected by one caller, which the others wait for.
  std::shared_ptr<Handover<std::shared_ptr<ServerLink>>> _connecting;
  // Sources of ours and the events they want, kept across links.
  std::map<Kor::detail::EventSource, std::set<int>> _wanted;
  // This link's server source for each of our sources, and back.
  std::map<Kor::detail::EventSource, std::uint64_t> _to_server;
  std::map<std::uint64_t, Kor::detail::EventSource> _from_server;
  // Completion events still owed to a source, by the failure event that stands in for them if
  // the link drops first (a running download ends in DOWNLOAD_ERROR).
  std::set<std::pair<Kor::detail::EventSource, int>> _owed;
  // Events handed to the event thread and not yet delivered, and the bytes they carry.
  std::size_t _undelivered = 0;
  std::size_t _undelivered_bytes = 0;
};

}  // namespace Kor::Net::detail
