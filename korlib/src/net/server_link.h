// The two connections of one client to one device of a kor-server: the command connection, where
// requests go out in order and each query's one-line answer comes back in the same order, and the
// event connection, where the server pushes event lines. Requests from several threads are
// pipelined; nobody holds a lock while waiting for an answer.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/handover.h"
#include "net/message_framer.h"
#include "net/server_address.h"

namespace Kor::Net::detail {

class ServerLink : public std::enable_shared_from_this<ServerLink> {
 public:
  using Clock = std::chrono::steady_clock;
  // Called on the network thread, without any lock held.
  using EventLines = std::function<void(const ServerLink&, std::string line)>;
  using Dropped = std::function<void(const ServerLink&)>;

  // Answers not yet received; a server that stops answering makes further requests fail at once.
  static constexpr std::size_t kMaxPending = 64;
  // Bytes queued for sending; only a server that stops reading fills this.
  static constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;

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
  std::string Query(const std::string& text, std::optional<std::uint64_t> source,
                    Clock::time_point deadline);
  // Sends a command that has no answer.
  void Send(const std::string& text);

  bool Alive() const;
  // Ends both connections; requests still waiting fail with ConnectionLost.
  void Close();
  const ServerAddress& Address() const noexcept { return _address; }

 private:
  struct Connection {
    explicit Connection(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket socket;
    std::array<char, 64 * 1024> buffer{};
    MessageFramer framer;
  };

  using Answer = std::shared_ptr<Handover<std::string>>;

  Answer Enqueue(const std::string& text, std::optional<std::uint64_t> source);
  std::string Await(Handover<std::string>& answer, Clock::time_point deadline,
                    const std::string& what);
  void Connect(Connection& connection, Clock::time_point deadline);
  void StartWriting();
  void WriteMore();
  void ReadCommands();
  void ReadEvents();
  void TakeAnswer(std::string line);
  void Fail(const std::string& why);

  const ServerAddress _address;
  const EventLines _on_event;
  const Dropped _on_drop;
  asio::io_context& _io;
  // Touched only on the network thread once Open has started them.
  Connection _commands;
  Connection _events;
  Answer _listening;  // the event connection's "1"
  std::string _writing;

  mutable std::mutex _mutex;  // guards what follows
  bool _dead = false;
  std::string _lost;  // why the link ended
  std::deque<Answer> _pending;
  std::string _queued;
  bool _write_active = false;
  std::uint64_t _current_source = 0;
};

}  // namespace Kor::Net::detail
