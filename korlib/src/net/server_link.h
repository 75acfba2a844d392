// The two connections of one client to one device of a kor-server, opened together and lost
// together: the command channel (requests and their answers, run by the callers) and the event
// channel (lines the server pushes, read on the library's event thread once it is set up). Opening
// the link is the handshake that selects the device on the command connection and binds the event
// connection to it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/command_channel.h"
#include "net/event_channel.h"
#include "net/server_address.h"

namespace Kor::Net::detail {

class ServerLink : public std::enable_shared_from_this<ServerLink> {
 public:
  using Clock = std::chrono::steady_clock;
  // Called on the thread that reads the event connection (the event thread once it is set up,
  // see EventChannel), without any lock held.
  using EventLines = std::function<void(const ServerLink&, std::string line)>;
  using Dropped = std::function<void(const ServerLink&)>;

  ServerLink(ServerAddress address, EventLines on_event, Dropped on_drop);
  ~ServerLink();
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  // Connects both connections and selects `device`; by the deadline or it fails with
  // DeadlineExceeded (no answer in time) or ConnectionLost (refused, closed, not a kor-server),
  // and then the caller closes the link.
  void Open(const std::string& device, Clock::time_point deadline);

  // Sends one query and returns its answer line. `source`, when given, is the server's event
  // source that the query's events go to. Fails with DeadlineExceeded or ConnectionLost.
  std::string Query(std::string text, std::optional<std::uint64_t> source,
                    Clock::time_point deadline) {
    return _commands.Query(std::move(text), source, deadline);
  }
  // Sends a command that has no answer, at once when the connection takes it.
  void Send(const std::string& text) { _commands.Send(text); }

  bool Alive() const { return _commands.Alive(); }
  // Ends both connections; requests still waiting fail with ConnectionLost.
  void Close();
  const ServerAddress& Address() const noexcept { return _address; }

 private:
  // Ends both connections for `why`, whichever found the loss, and then tells the owner once.
  void Drop(const std::string& why);

  const ServerAddress _address;
  const EventLines _on_event;
  const Dropped _on_drop;
  std::atomic<bool> _dropped = false;
  CommandChannel _commands;
  const std::shared_ptr<EventChannel> _events;
};

}  // namespace Kor::Net::detail
