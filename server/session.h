// One client connection, on a thread of its own: reads program messages, runs them one at a time
// and writes each response before reading on. Once it carries events it only writes: an event line
// goes out at once from the thread that raised it when nothing waits before it and the socket takes
// it whole without waiting, and otherwise through a bounded queue on its own thread. A command
// connection whose last complete command is older than the server's idle time-out is closed (bytes
// of a line that never ends do not keep it), and so is its event connection, which lives and ends
// with it; a command being run is never idle. A token has one event connection.
#pragma once

#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "event_token.h"
#include "instrument_server.h"
#include "scpi/message_framer.h"
#include "scpi_interpreter.h"

namespace orta::server {

using Kor::Net::detail::MessageFramer;

class Session : public std::enable_shared_from_this<Session> {
 public:
  static constexpr std::size_t kMaxQueuedEvents = 4096;

  // `socket` is on `thread`'s context, which runs this session's every step.
  Session(InstrumentServer& server, ConnectionThread& thread, asio::ip::tcp::socket socket,
          EventToken token);

  void Start();
  // From any thread: an event line for this connection's event connection, if it has one.
  void ForwardEvent(std::string line);
  // Once the server's threads have stopped: events that still arrive (on the library's event
  // thread) are dropped rather than handed to threads that are going away.
  void Detach();

 private:
  void Read();
  void WatchIdle();
  void ProcessNext();
  void Finish(ScpiInterpreter::Result result);
  void Write(std::string line, bool then_close);
  // After an answer has gone.
  void Written();
  // Makes this connection the event connection of the token's; the refusal's line otherwise.
  // `answered`: the listen request was a query, whose answer goes before any event.
  std::optional<std::string> Listen(const EventToken& token, bool answered);
  void QueueEvent(std::string line);
  // Sends what the socket takes of `bytes` now, without waiting; 0 when it takes nothing or fails.
  // Under _mutex, while the session has not ended.
  std::size_t SendAtOnce(const std::string& bytes) const noexcept;
  // Writes the next queued line, or the overflow line, on the connection's thread.
  void WriteEvents();
  // Writes _event_line, then goes on with the queue.
  void WriteEventLine();
  void Close();

  // First, so that it goes last: nothing of the session uses the thread's context after it.
  ConnectionThread::Lease _lease;
  InstrumentServer& _server;
  asio::ip::tcp::socket _socket;
  asio::steady_timer _idle;
  // When the last complete command ended (or the connection began): idleness counts from here.
  std::chrono::steady_clock::time_point _last_command;
  EventToken _token;
  std::array<char, 16 * 1024> _buffer{};
  static constexpr std::size_t kBlockRead = 4 * 1024 * 1024;
  MessageFramer _framer;
  // Messages already received from one read, at most the read buffer's worth.
  std::deque<FramedMessage> _pending;
  std::unique_ptr<ScpiInterpreter> _interpreter;
  std::string _reply;
  bool _direct_writes = false;  // the socket does not block: answers are written at once
  int _fd = -1;                 // the socket's descriptor, for event lines sent from other threads
  bool _closed = false;

  std::mutex _mutex;  // guards what follows, reached from the library's and other sessions' threads
  bool _ended = false;  // closing: no event connection may attach, no event line is sent
  std::weak_ptr<Session> _event_connection;
  std::weak_ptr<Session> _owner;  // of an event connection: the command connection it serves
  bool _carries_events = false;
  std::deque<std::string> _events;
  std::size_t _dropped = 0;
  bool _writing = false;
  bool _detached = false;
  std::string _event_line;
};

}  // namespace orta::server
