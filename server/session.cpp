// Reading, running and answering, one connection at a time on a strand of the server's pool.
#include "session.h"

#include "instrument_server.h"

namespace orta::server {

Session::Session(InstrumentServer& server, asio::ip::tcp::socket socket, std::uint64_t token)
    : _server(server), _socket(std::move(socket)), _idle(_socket.get_executor()), _token(token) {}

void Session::Start() {
  std::weak_ptr<Session> self = weak_from_this();
  _interpreter =
      std::make_unique<ScpiInterpreter>(_server.Devices(), _token, [self](std::string line) {
        if (const auto session = self.lock()) session->ForwardEvent(std::move(line));
      });
  Read();
}

void Session::Close() {
  if (_closed) return;
  _closed = true;
  _idle.cancel();
  asio::error_code ignored;
  _socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  _socket.close(ignored);
  // Its event connection has nothing left to carry: it would only hold a place.
  std::shared_ptr<Session> events;
  {
    std::lock_guard lock(_mutex);
    events = _event_connection.lock();
  }
  if (events) asio::post(events->_socket.get_executor(), [events] { events->Close(); });
}

void Session::WatchIdle() {
  const auto timeout = _server.IdleTimeout();
  if (timeout <= std::chrono::steady_clock::duration::zero()) return;
  {
    // An event connection only writes: it ends with its command connection.
    std::lock_guard lock(_mutex);
    if (_carries_events) return;
  }
  _idle.expires_after(timeout);
  _idle.async_wait([self = shared_from_this()](const asio::error_code& error) {
    // Input that arrived as the time ran out has already been taken: then it is not idle.
    if (!error && self->_awaiting_input) self->Close();
  });
}

void Session::Read() {
  _awaiting_input = true;
  WatchIdle();
  _socket.async_read_some(asio::buffer(_buffer), [self = shared_from_this()](
                                                     const asio::error_code& error, std::size_t n) {
    self->_awaiting_input = false;
    self->_idle.cancel();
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
  // On this connection's strand of the pool, which may take its time: the answer leaves from the
  // thread that read the command.
  Finish(_interpreter->Execute(message));
}

void Session::Finish(ScpiInterpreter::Result result) {
  if (result.listen_token) Listen(*result.listen_token);
  if (!result.reply || _closed) {
    // Through the strand rather than at once: a read's many commands must not nest as deep.
    asio::post(_socket.get_executor(), [self = shared_from_this()] { self->ProcessNext(); });
    return;
  }
  _reply = std::move(*result.reply) + "\n";
  asio::async_write(_socket, asio::buffer(_reply),
                    [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                      if (error) {
                        self->Close();  // the client went away mid-command
                        return;
                      }
                      bool carries_events = false;
                      {
                        std::lock_guard lock(self->_mutex);
                        carries_events = self->_carries_events;
                      }
                      // Events held back while the listen answer was being written.
                      if (carries_events) self->WriteEvents();
                      self->ProcessNext();
                    });
}

// This connection becomes the event connection of the one that holds the token.
void Session::Listen(std::uint64_t token) {
  const auto owner = _server.ByToken(token);
  bool attached = false;
  if (owner && owner.get() != this) {
    std::lock_guard lock(owner->_mutex);
    if (!owner->_carries_events) {
      owner->_event_connection = weak_from_this();
      attached = true;
    }
  }
  if (!attached) {
    Close();  // a wrong token is not worth a second try on the same connection
    return;
  }
  std::lock_guard lock(_mutex);
  _carries_events = true;
  _pending.clear();
  // Events wait until the answer to the listen request has gone, so that no two writes overlap.
  _writing = true;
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
  if (_detached) return;
  if (_events.size() >= kMaxQueuedEvents) {
    ++_dropped;
    return;
  }
  _events.push_back(std::move(line));
  if (_writing) return;
  _writing = true;
  asio::post(_socket.get_executor(), [self = shared_from_this()] { self->WriteEvents(); });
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
