// The command connection of a link: requests go out in order and each query's one-line answer
// comes back in the same order. Requests from several threads are pipelined; nobody holds a lock
// while waiting for an answer.
//
// The connection is driven by its callers themselves: a caller waiting for an answer runs the
// connection's own I/O context on its own thread, so its request goes out and its answer comes in
// without a hand-over to another thread. One caller at a time does this; the others wait for their
// answers (or for their turn) on a condition variable.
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

  CommandChannel(ServerAddress address, OnLost on_lost);
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // Connects and starts reading answers; fails with DeadlineExceeded or ConnectionLost.
  void Connect(Clock::time_point deadline);
  // Sends one query and returns its answer line. `source`, when given, is the server's event
  // source that the query's events go to. Fails with DeadlineExceeded or ConnectionLost.
  std::string Query(const std::string& text, std::optional<std::uint64_t> source,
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

  AwaitedPtr Enqueue(const std::string& text, std::optional<std::uint64_t> source);
  std::string Await(const AwaitedPtr& awaited, Clock::time_point deadline, const std::string& what);
  // Runs the connection on this thread until `awaited` is settled, or waits while another thread
  // runs it; false at the deadline.
  bool WaitFor(const Awaited& awaited, Clock::time_point deadline);
  // Runs what the connection has ready, unless another thread is running it.
  void Poll();
  void WriteMore();
  void Read();
  void TakeAnswer(std::string line);
  // Marks the channel dead and fails what waits; false when it already was.
  bool MarkDead(const std::string& why);
  // A loss seen by the thread running the connection, which closes it at once.
  void Fail(const std::string& why);

  const ServerAddress _address;
  const OnLost _on_lost;
  // The connection's own context, run by the waiting callers; declared before the socket so that
  // the socket goes first. Its handlers capture `this` alone: they run only while a caller holds
  // the channel, and the context drops them unrun when the channel goes.
  asio::io_context _io{1};
  asio::executor_work_guard<asio::io_context::executor_type> _keep_running{_io.get_executor()};
  // Touched only by the thread running _io.
  LineConnection _connection;
  std::string _writing;

  mutable std::mutex _mutex;      // guards what follows
  std::condition_variable _turn;  // an answer came, the channel failed, or the runner left
  bool _running = false;          // a thread runs _io
  bool _dead = false;
  std::string _lost;  // why the channel ended
  std::deque<AwaitedPtr> _pending;
  std::string _queued;
  bool _write_active = false;
  std::uint64_t _current_source = 0;
};

}  // namespace Kor::Net::detail
