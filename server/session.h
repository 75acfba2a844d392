// One client connection: reads program messages, runs them one at a time and writes each
// response before reading on. Once it carries events it only writes, from a bounded queue.
// A command connection that sends nothing for the server's idle time-out is closed, and so is its
// event connection, which lives and ends with it; a command being run is never idle.
#pragma once

#include <array>
#include <asio.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "net/message_framer.h"
#include "scpi_interpreter.h"

namespace orta::server {

using Kor::Net::detail::MessageFramer;

class InstrumentServer;

class Session : public std::enable_shared_from_this<Session> {
 public:
  static constexpr std::size_t kMaxQueuedEvents = 4096;

  Session(InstrumentServer& server, asio::ip::tcp::socket socket, std::uint64_t token);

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
  void Listen(std::uint64_t token);
  void QueueEvent(std::string line);
  void WriteEvents();
  void Close();

  InstrumentServer& _server;
  asio::ip::tcp::socket _socket;
  asio::steady_timer _idle;
  // Between a read's start and its completion; only then can the connection be idle.
  bool _awaiting_input = false;
  std::uint64_t _token;
  std::array<char, 16 * 1024> _buffer{};
  MessageFramer _framer;
  // Messages already received from one read, at most the read buffer's worth.
  std::deque<FramedMessage> _pending;
  std::unique_ptr<ScpiInterpreter> _interpreter;
  std::string _reply;
  bool _closed = false;

  std::mutex _mutex;  // guards what follows, reached from the library's event thread
  std::weak_ptr<Session> _event_connection;
  bool _carries_events = false;
  std::deque<std::string> _events;
  std::size_t _dropped = 0;
  bool _writing = false;
  bool _detached = false;
  std::string _event_line;
};

}  // namespace orta::server
