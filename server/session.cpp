// Reading, running and answering, each connection on its own thread.
#include "session.h"

#include <sys/socket.h>

#include "command_tree.h"
#include "instrument_server.h"

namespace orta::server {

namespace {
constexpr std::string_view kNoSuchToken = "No command connection has this token";
}  // namespace

Session::Session(InstrumentServer& server, ConnectionThread& thread, asio::ip::tcp::socket socket,
                 EventToken token)
    : _lease(thread),
      _server(server),
      _socket(std::move(socket)),
      _idle(_socket.get_executor()),
      _last_command(std::chrono::steady_clock::now()),
      _token(token) {}

void Session::Start() {
  std::weak_ptr<Session> self = weak_from_this();
  _interpreter = std::make_unique<ScpiInterpreter>(
      _server.Devices(), _token,
      [self, gate = _server.Gate()](std::string line) {
        std::shared_lock open(gate->mutex);
        if (!gate->open) return;
        // Let go before the gate is: see EventGate.
        if (const auto session = self.lock()) session->ForwardEvent(std::move(line));
      },
      _server.SimulationControl());
  asio::error_code failed;
  _socket.non_blocking(true, failed);
  _direct_writes = !failed;
  _fd = _socket.native_handle();
  WatchIdle();
  Read();
}

void Session::Close() {
  if (_closed) return;
  _closed = true;
  _idle.cancel();
  std::shared_ptr<Session> events;
  std::shared_ptr<Session> owner;
  {
    // Before the socket closes: no event is written to its descriptor from now on (QueueEvent).
    std::lock_guard lock(_mutex);
    _ended = true;
    events = _event_connection.lock();
    owner = _owner.lock();
  }
  asio::error_code ignored;
  _socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  _socket.close(ignored);
  // Its event connection has nothing left to carry: it would only hold a place.
  if (events) asio::post(events->_socket.get_executor(), [events] { events->Close(); });
  // An event connection that ends leaves the token free for the next one.
  if (owner) {
    std::lock_guard lock(owner->_mutex);
    if (owner->_event_connection.lock().get() == this) owner->_event_connection.reset();
  }
}

// One timer for the connection's life, on its thread: while a command runs its handler waits, and
// the command's end moves the deadline on. Input that completes no command moves nothing, so a
// client that drips bytes of a line that never ends is idle all the same.
void Session::WatchIdle() {
  const auto timeout = _server.IdleTimeout();
  if (timeout <= std::chrono::steady_clock::duration::zero() || _closed) return;
  _idle.expires_at(_last_command + timeout);
  _idle.async_wait([self = shared_from_this()](const asio::error_code& error) {
    if (error || self->_closed) return;
    {
      // An event connection only writes: it ends with its command connection.
      std::lock_guard lock(self->_mutex);
      if (self->_carries_events) return;
    }
    if (std::chrono::steady_clock::now() - self->_last_command >= self->_server.IdleTimeout()) {
      self->Close();
    } else {
      self->WatchIdle();
    }
  });
}

void Session::Read() {
  // The rest of a block (a table) is received straight into its message, as much as has come, in
  // pieces of up to kBlockRead: through the read buffer it took a read, a turn of the context and
  // a copy per 16 KiB. Only block bytes go this way, so what one read can complete stays a read
  // buffer's worth of messages.
  if (const auto room = _framer.BlockRoom(kBlockRead); !room.empty()) {
    _socket.async_read_some(
        asio::buffer(room.data(), room.size()),
        [self = shared_from_this()](const asio::error_code& error, std::size_t n) {
          self->_framer.BlockReceived(error ? 0 : n);
          if (error) {
            self->Close();
            return;
          }
          self->ProcessNext();
        });
    return;
  }
  _socket.async_read_some(asio::buffer(_buffer), [self = shared_from_this()](
                                                     const asio::error_code& error, std::size_t n) {
    if (error) {
      self->Close();
      return;
    }
    bool carries_events = false;
    {
      std::lock_guard lock(self->_mutex);
      carries_events = self->_carries_events;
    }
    // An event connection's input is read only to notice its end.
    if (!carries_events) {
      self->_framer.Feed(self->_buffer.data(), n,
                         [&](FramedMessage m) { self->_pending.push_back(std::move(m)); });
    }
    self->ProcessNext();
  });
}

void Session::ProcessNext() {
  if (_closed) return;
  if (_pending.empty()) {
    Read();
    return;
  }
  auto message = std::move(_pending.front());
  _pending.pop_front();
  // On this connection's own thread, which may take its time: the answer leaves from the thread
  // that read the command.
  auto result = _interpreter->Execute(std::move(message));
  _last_command = std::chrono::steady_clock::now();
  Finish(std::move(result));
}

void Session::Finish(ScpiInterpreter::Result result) {
  if (result.listen_token) {
    if (auto refusal = Listen(*result.listen_token, result.reply.has_value())) {
      // Whichever form it came in: the connection ends, and the line says why.
      Write(std::move(*refusal), /*then_close=*/true);
      return;
    }
  }
  if (!result.reply || _closed) {
    // Through the context rather than at once: a read's many commands must not nest as deep.
    asio::post(_socket.get_executor(), [self = shared_from_this()] { self->ProcessNext(); });
    return;
  }
  Write(std::move(*result.reply), /*then_close=*/false);
}

void Session::Write(std::string line, bool then_close) {
  _reply = std::move(line) + "\n";
  std::size_t sent = 0;
  if (_direct_writes && !then_close) {
    // An answer is a short line, which the socket mostly takes at once: then it costs no turn of
    // the context. The socket does not block: what it does not take waits for the context.
    asio::error_code error;
    sent = _socket.write_some(asio::buffer(_reply), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      sent = 0;
    } else if (error) {
      Close();  // the client went away mid-command
      return;
    }
    if (sent == _reply.size()) {
      Written();
      // Through the context when more commands wait, as for those without an answer.
      if (_pending.empty()) {
        ProcessNext();
      } else {
        asio::post(_socket.get_executor(), [self = shared_from_this()] { self->ProcessNext(); });
      }
      return;
    }
  }
  asio::async_write(
      _socket, asio::buffer(_reply) + sent,
      [self = shared_from_this(), then_close](const asio::error_code& error, std::size_t) {
        if (error || then_close) {
          self->Close();  // the client went away mid-command, or is sent away
          return;
        }
        self->Written();
        self->ProcessNext();
      });
}

void Session::Written() {
  bool carries_events = false;
  {
    std::lock_guard lock(_mutex);
    carries_events = _carries_events;
  }
  // Events held back while the listen answer was being written.
  if (carries_events) WriteEvents();
}

std::optional<std::string> Session::Listen(const EventToken& token, bool answered) {
  const auto owner = _server.ByToken(token);
  if (!owner || owner.get() == this) {
    return WriteError(scpi_codes::kIllegalParameterValue, kNoSuchToken);
  }
  {
    std::lock_guard lock(owner->_mutex);
    if (owner->_ended || owner->_carries_events) {
      return WriteError(scpi_codes::kIllegalParameterValue, kNoSuchToken);
    }
    if (!owner->_event_connection.expired()) {
      return WriteError(scpi_codes::kExecutionError,
                        "The token's connection has an event connection already");
    }
    owner->_event_connection = weak_from_this();
  }
  std::lock_guard lock(_mutex);
  _owner = owner;
  _carries_events = true;
  _pending.clear();
  // Events wait until the answer to the listen request has gone, so that no two writes overlap.
  _writing = answered;
  return std::nullopt;
}

void Session::ForwardEvent(std::string line) {
  std::shared_ptr<Session> target;
  {
    std::lock_guard lock(_mutex);
    target = _event_connection.lock();
  }
  if (target) target->QueueEvent(std::move(line));
}

void Session::Detach() {
  {
    std::lock_guard lock(_mutex);
    _detached = true;
  }
  _interpreter.reset();  // its event subscriptions end with it
}

void Session::QueueEvent(std::string line) {
  std::lock_guard lock(_mutex);
  if (_detached || _ended) return;
  if (_events.size() >= kMaxQueuedEvents) {
    ++_dropped;
    return;
  }
  if (!_writing && _events.empty() && _dropped == 0) {
    // Nothing waits before it: the line goes out at once from this thread (the device's event
    // thread) when the socket takes it, which spares a hand-over to the connection's thread. The
    // send never waits, and the descriptor stays open while the lock is held (see Close).
    line.push_back('\n');
    const auto sent = SendAtOnce(line);
    if (sent == line.size()) return;
    // What the socket did not take goes next, from the connection's thread, before any other line.
    _event_line = line.substr(sent);
    _writing = true;
    asio::post(_socket.get_executor(), [self = shared_from_this()] { self->WriteEventLine(); });
    return;
  }
  _events.push_back(std::move(line));
  if (_writing) return;
  _writing = true;
  asio::post(_socket.get_executor(), [self = shared_from_this()] { self->WriteEvents(); });
}

std::size_t Session::SendAtOnce(const std::string& bytes) const noexcept {
  const auto sent = ::send(_fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // A full socket takes nothing now; a failing one fails again for the connection's own write,
  // which then closes the connection.
  return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

void Session::WriteEvents() {
  {
    std::lock_guard lock(_mutex);
    if (_closed || (_events.empty() && _dropped == 0)) {
      _writing = false;
      return;
    }
    if (_dropped > 0) {
      // The client learns that it missed events rather than waiting for them in vain.
      _event_line = "0,OVERFLOW," + std::to_string(_dropped) + "\n";
      _dropped = 0;
    } else {
      _event_line = std::move(_events.front()) + "\n";
      _events.pop_front();
    }
  }
  WriteEventLine();
}

void Session::WriteEventLine() {
  asio::async_write(_socket, asio::buffer(_event_line),
                    [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                      if (error) {
                        self->Close();
                        std::lock_guard lock(self->_mutex);
                        self->_writing = false;
                        self->_events.clear();
                        return;
                      }
                      self->WriteEvents();
                    });
}

}  // namespace orta::server
