// The event sources of a network system and the server's numbers for them. The sources and the
// events each wants outlive links; the numbers belong to one link. A source is opened on the
// server when a command first needs it there, and its subscriptions are made again then.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "backend.h"
#include "net/server_address.h"

namespace Kor::Net::detail {

class ServerLink;

class SourceMap {
 public:
  using Clock = std::chrono::steady_clock;
  using EventSource = Kor::detail::EventSource;

  explicit SourceMap(ServerAddress address);

  void Open(EventSource source);
  // Forgets the source, and closes it on the server when it is open there.
  void Close(EventSource source) noexcept;
  // Subscribes the source to `message` on the server now when it is open there, else when it is
  // opened; nothing for a source that is not open. Fails with the server's text when the device
  // refuses the subscription now; one made when the source is opened is not answered.
  void Subscribe(EventSource source, int message);

  // The server's number for `source` on `link`, opened (and its subscriptions made again) on
  // first use; nullopt when the source is closed. Fails with ConnectionLost when the numbers are
  // no longer `link`'s.
  std::optional<std::uint64_t> ServerSource(const std::shared_ptr<ServerLink>& link,
                                            EventSource source, Clock::time_point deadline);
  // Our source for the server's number on `link`; nullopt when there is none, or the numbers are
  // not `link`'s.
  std::optional<EventSource> Ours(const ServerLink& link, std::uint64_t server_source) const;

  // The numbers are `link`'s from now on; it has none yet.
  void Renumber(std::shared_ptr<ServerLink> link);
  // `link` dropped, and the server's sources with it; false when the numbers were not its.
  bool Drop(const ServerLink& link);

 private:
  static std::string SubscriptionParameters(std::uint64_t server_source, int message);
  static void SubscribeOnServer(ServerLink& link, std::uint64_t server_source, int message);

  const ServerAddress _address;

  mutable std::mutex _mutex;          // guards what follows; never held while talking to the server
  std::shared_ptr<ServerLink> _link;  // the link whose numbers these are
  // Sources of ours and the events they want, kept across links.
  std::map<EventSource, std::set<int>> _wanted;
  // The link's server source for each of our sources, and back.
  std::map<EventSource, std::uint64_t> _to_server;
  std::map<std::uint64_t, EventSource> _from_server;
};

}  // namespace Kor::Net::detail
