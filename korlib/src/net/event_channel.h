// The event connection of a link, where the server pushes event lines. It is set up on the
// library's network thread, which nobody's request holds up: the connection, the request that
// starts the pushing and its answer, for which a caller only waits. Once the answer is in, the
// library's event thread reads the lines itself, so that an event reaches its handlers without a
// hand-over between threads; it also ends the connection then. (When that thread watches too many
// descriptors already, the network thread goes on reading and hands the lines over as before.)
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dispatcher.h"
#include "net/handover.h"
#include "net/line_connection.h"
#include "net/server_address.h"

namespace Kor::Net::detail {

class EventChannel : public std::enable_shared_from_this<EventChannel> {
 public:
  using Clock = std::chrono::steady_clock;
  // Both called on the network thread, or on the event thread once it reads, without any lock
  // held.
  using Line = std::function<void(std::string line)>;
  // Called once, when the channel itself finds the connection lost; not called for Close.
  using OnLost = std::function<void(const std::string& why)>;

  explicit EventChannel(ServerAddress address);
  ~EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Fails with DeadlineExceeded or ConnectionLost.
  void Connect(Clock::time_point deadline);
  // Sends `request` and reads the server's lines from then on: the first is the answer to the
  // request, returned here (nullopt at the deadline; ConnectionLost when the connection ends
  // first), and every later one goes to `on_line`. Pending reads hold the channel.
  std::optional<std::string> Listen(const std::string& request, Clock::time_point deadline,
                                    Line on_line, OnLost on_lost);
  // From any thread: no line is handed on once this returns but one already being handed; the
  // connection ends on the thread that reads it, after the lines it has handed on, a Listen still
  // waiting fails with ConnectionLost(why), and then `then` (when given) is called there.
  void Close(const std::string& why, std::function<void()> then);

 private:
  void Read();
  // On the network thread, once the Listen answer is in: the event thread reads from now on.
  // False when it cannot: the network thread reads on.
  bool HandOver();
  // On the event thread: takes what the socket has without waiting; false once the connection
  // has ended or the channel is closed.
  bool ReadHere();
  // On the event thread: the connection's end, once the channel is closed.
  void ShutHere();
  // The answer to the Listen request, or else an event line.
  void Take(std::string line);
  // A loss that the channel found itself.
  void Lose(const std::string& why);

  const ServerAddress _address;
  // Set from any thread by Close, and by the reading thread when the connection is lost.
  std::atomic<bool> _closed = false;
  // Touched only on the network thread once Connect has started it, and on the event thread
  // alone once handed over (its framer and buffer; the socket is then empty).
  LineConnection _connection;
  std::shared_ptr<Handover<std::string>> _listening;  // the answer to the Listen request
  // Once handed over: the socket's descriptor, which the channel then owns, read and closed on
  // the event thread only, and its watch there; set on the network thread before that.
  int _fd = -1;
  std::optional<Kor::detail::Dispatcher::WatchId> _watch;
  Line _on_line;
  OnLost _on_lost;
};

}  // namespace Kor::Net::detail
