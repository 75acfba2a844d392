// The two connections of one client to one device of a kor-server: the command connection, where
// requests go out in order and each query's one-line answer comes back in the same order, and the
// event connection, where the server pushes event lines. Requests from several threads are
// pipelined; nobody holds a lock while waiting for an answer.
//
// The command connection is driven by the callers themselves: a caller waiting for an answer runs
// the connection's own I/O context on its own thread, so its request goes out and its answer comes
// in without a hand-over to another thread. One caller at a time does this; the others wait for
// their answers (or for their turn) on a condition variable. The event connection lives on the
// library's network thread, which nobody's request holds up.
#pragma once

#include <array>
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
#include "net/handover.h"
#include "net/server_address.h"
#include "scpi/message_framer.h"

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
  // Sends a command that has no answer, at once when the connection takes it.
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
  // A request's answer, or why there is none; guarded by _mutex.
  struct Awaited {
    std::optional<std::string> answer;
    std::optional<Failure> failure;
    bool Settled() const { return answer || failure; }
  };
  using AwaitedPtr = std::shared_ptr<Awaited>;

  AwaitedPtr Enqueue(const std::string& text, std::optional<std::uint64_t> source);
  std::string Await(const AwaitedPtr& awaited, Clock::time_point deadline, const std::string& what);
  // Runs the command connection on this thread until `awaited` is settled, or waits while another
  // thread runs it; false at the deadline.
  bool WaitFor(const Awaited& awaited, Clock::time_point deadline);
  // Runs what the command connection has ready, unless another thread is running it.
  void Poll();
  asio::ip::tcp::resolver::results_type Resolve(Clock::time_point deadline);
  void ConnectCommands(Clock::time_point deadline);
  void ConnectEvents(Clock::time_point deadline);
  void WriteMore();
  void ReadCommands();
  void ReadEvents();
  void TakeAnswer(std::string line);
  // `on_runner`: called by the thread that runs the command connection, which may close it at
  // once; any other thread leaves that to the next run.
  void Fail(const std::string& why, bool on_runner);
  void CloseCommands();

  const ServerAddress _address;
  const EventLines _on_event;
  const Dropped _on_drop;
  asio::io_context& _io;
  // The command connection's own context, run by the waiting callers; declared before the socket
  // so that the socket goes first. Its handlers capture `this` alone: they run only while a caller
  // holds the link, and the context drops them unrun when the link goes.
  asio::io_context _command_io{1};
  asio::executor_work_guard<asio::io_context::executor_type> _keep_running{
      _command_io.get_executor()};
  // Touched only by the thread running _command_io.
  Connection _commands;
  std::string _writing;
  // Touched only on the network thread once Open has started it.
  Connection _events;
  std::shared_ptr<Handover<std::string>> _listening;  // the event connection's "1"

  mutable std::mutex _mutex;      // guards what follows
  std::condition_variable _turn;  // an answer came, the link failed, or the runner left
  bool _running = false;          // a thread runs _command_io
  bool _dead = false;
  std::string _lost;  // why the link ended
  std::deque<AwaitedPtr> _pending;
  std::string _queued;
  bool _write_active = false;
  std::uint64_t _current_source = 0;
};

}  // namespace Kor::Net::detail
