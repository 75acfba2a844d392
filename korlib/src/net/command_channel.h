// The command connection of a link: requests go out in order and each query's one-line answer
// comes back in the same order. Requests from several threads are pipelined; nobody holds a lock
// while waiting for an answer.
//
// The connection is driven by its callers themselves, without an I/O context once it is open: a
// caller writes its own request at once (the socket takes a short line whole), and a caller
// waiting for an answer reads it on its own thread with one blocking receive whose time-out is its
// deadline, so that a command costs a send and a receive, as a bare echo does. One caller at a
// time reads; the others wait for their answers (or for their turn) on a condition variable.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/failure.h"
#include "net/line_connection.h"
#include "net/server_address.h"

namespace Kor::Net::detail {

class CommandChannel {
 public:
  using Clock = std::chrono::steady_clock;
  // Called once, when the channel itself finds the connection lost, on the thread that runs it and
  // without any lock held; not called for Close.
  using OnLost = std::function<void(const std::string& why)>;

  // Answers not yet received; a server that stops answering makes further requests fail at once.
  static constexpr std::size_t kMaxPending = 64;
  // Bytes queued for sending; only a server that stops reading fills this.
  static constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;
  // A request at least this long (a table) is queued by taking over its text rather than copying
  // it, when nothing else waits to be sent.
  static constexpr std::size_t kMovedRequestBytes = 64 * 1024;

  CommandChannel(ServerAddress address, OnLost on_lost);
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // Connects; fails with DeadlineExceeded or ConnectionLost.
  void Connect(Clock::time_point deadline);
  // Sends one query and returns its answer line. `source`, when given, is the server's event
  // source that the query's events go to. Fails with DeadlineExceeded or ConnectionLost.
  std::string Query(std::string text, std::optional<std::uint64_t> source,
                    Clock::time_point deadline);
  // Sends a command that has no answer, at once when the connection takes it.
  void Send(const std::string& text);

  bool Alive() const;
  // Ends the connection for a reason found elsewhere; requests still waiting fail with
  // ConnectionLost(why). From any thread.
  void Close(const std::string& why);

 private:
  // A request's answer, or why there is none; guarded by _mutex.
  struct Awaited {
    std::optional<std::string> answer;
    std::optional<Failure> failure;
    bool Settled() const { return answer || failure; }
  };
  using AwaitedPtr = std::shared_ptr<Awaited>;

  AwaitedPtr Enqueue(std::string text, std::optional<std::uint64_t> source);
  std::string Await(const AwaitedPtr& awaited, Clock::time_point deadline, const std::string& what);
  // Reads on this thread until `awaited` is settled, or waits while another thread reads; false at
  // the deadline.
  bool WaitFor(const Awaited& awaited, Clock::time_point deadline);
  // Waits once for what the socket brings (and, while a write is held up, for room to write) until
  // the deadline at the latest, and takes it. On the reader.
  void Receive(Clock::time_point deadline, bool held_up);
  // Takes `count` bytes received, or the failure or end that the receive met. On the reader.
  void Take(long count, int error);
  void SetReceiveTimeout(Clock::duration left);
  // Takes the write turn when it is free and something waits to be written; under _mutex.
  bool TakeWriteTurn();
  // Writes what has been queued until all is out or the socket is full; with the write turn.
  void WriteMore();
  void TakeAnswer(std::string line);
  // Marks the channel dead, fails what waits and shuts the socket; false when it already was.
  bool MarkDead(const std::string& why);
  // Closes the socket of a dead channel that nobody reads or writes; under _mutex.
  void CloseIfIdle();
  // A loss seen on the connection itself.
  void Fail(const std::string& why);

  const ServerAddress _address;
  const OnLost _on_lost;
  // Runs the connecting only; declared before the socket so that the socket goes first.
  asio::io_context _io{1};
  // Its descriptor is closed under _mutex once nobody uses it (see CloseIfIdle), so that any
  // thread may shut it while holding _mutex.
  LineConnection _connection;
  // The time-out of blocking receives now set on the socket; the reader's.
  Clock::duration _receive_timeout{};
  // The write turn's: the batch being written and how much of it is out.
  std::string _writing;
  std::size_t _written = 0;

  mutable std::mutex _mutex;      // guards what follows
  std::condition_variable _turn;  // an answer came, the channel failed, a reader or writer left
  int _fd = -1;                   // the connected socket, once connected
  bool _running = false;          // a thread reads
  bool _write_active = false;     // a thread has the write turn
  bool _held_up = false;          // the socket took part of _writing only; the rest waits for room
  bool _dead = false;
  std::string _lost;  // why the channel ended
  std::deque<AwaitedPtr> _pending;
  std::string _queued;
  std::uint64_t _current_source = 0;
};

}  // namespace Kor::Net::detail
