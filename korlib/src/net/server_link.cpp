// The command connection, run by its callers, and the event connection, on the network thread.
#include "net/server_link.h"

#include <algorithm>
#include <cctype>

#include "korlib/types.h"
#include "net/io_thread.h"
#include "scpi/control_command.h"
#include "scpi/reply_parser.h"
#include "scpi/scpi_message.h"

namespace Kor::Net::detail {

namespace {

constexpr std::size_t kTokenDigits = 32;

bool IsToken(const std::string& text) {
  return text.size() == kTokenDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

Failure Lost(std::string why) { return {Failure::Kind::ConnectionLost, std::move(why)}; }

void Shut(asio::ip::tcp::socket& socket) {
  asio::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

ServerLink::ServerLink(ServerAddress address, EventLines on_event, Dropped on_drop)
    : _address(std::move(address)),
      _on_event(std::move(on_event)),
      _on_drop(std::move(on_drop)),
      _io(IoContext()),
      _commands(_command_io),
      _events(_io) {}

ServerLink::~ServerLink() = default;

bool ServerLink::Alive() const {
  std::lock_guard lock(_mutex);
  return !_dead;
}

void ServerLink::Close() {
  asio::post(_io, [self = shared_from_this()] {
    self->Fail("Connection to " + self->_address.Text() + " closed", /*on_runner=*/false);
  });
}

void ServerLink::Open(const std::string& device, Clock::time_point deadline) {
  ConnectCommands(deadline);
  asio::post(_command_io, [this] { ReadCommands(); });
  Send(CommandText(ControlOp::SelectDevice, Quoted(device)));
  const auto selected = Query(QueryText(ControlOp::SelectedDevice), std::nullopt, deadline);
  if (selected.starts_with("ERROR ")) {
    // The server turns the connection away (it serves too many): its own reason, as a lost link.
    try {
      ParseReply(ReplyKind::Text, selected, std::string(HeaderOf(ControlOp::SelectDevice)));
    } catch (const Error& refused) {
      throw ConnectionLost(refused.what());
    }
  }
  if (selected != Quoted(device)) {
    throw ConnectionLost("The server at " + _address.Text() + " has no device " + device);
  }
  auto token = Query(QueryText(ControlOp::EventToken), std::nullopt, deadline);
  if (!IsToken(token)) {
    throw ConnectionLost(_address.Text() + " is not a kor-server");
  }

  ConnectEvents(deadline);
  auto acknowledged = std::make_shared<Handover<std::string>>();
  asio::post(_io, [self = shared_from_this(), token = std::move(token), acknowledged]() mutable {
    self->_listening = acknowledged;
    auto request = std::make_shared<std::string>(QueryText(ControlOp::Listen, token) + "\n");
    asio::async_write(self->_events.socket, asio::buffer(*request),
                      [self, request](const asio::error_code& error, std::size_t) {
                        if (error)
                          self->Fail("Event connection to " + self->_address.Text() +
                                         " failed: " + error.message(),
                                     /*on_runner=*/false);
                      });
    self->ReadEvents();
  });
  const auto listening = acknowledged->WaitUntil(deadline);
  if (!listening) {
    throw DeadlineExceeded("No answer from " + _address.Text() +
                           " to its event connection within the time-out");
  }
  if (*listening != "1") {
    throw ConnectionLost("The server at " + _address.Text() + " refused the event connection");
  }
}

// On the network thread, whose resolver lives as long as the process: a name that takes long to
// look up costs the caller its deadline and nothing more.
asio::ip::tcp::resolver::results_type ServerLink::Resolve(Clock::time_point deadline) {
  auto done = std::make_shared<Handover<asio::ip::tcp::resolver::results_type>>();
  asio::post(_io, [self = shared_from_this(), done] {
    auto resolver = std::make_shared<asio::ip::tcp::resolver>(self->_io);
    resolver->async_resolve(
        self->_address.host, std::to_string(self->_address.port),
        [self, done, resolver](const asio::error_code& error,
                               asio::ip::tcp::resolver::results_type found) {
          if (error) {
            done->Fail(Lost("Cannot find " + self->_address.Text() + ": " + error.message()));
          } else {
            done->Give(std::move(found));
          }
        });
  });
  auto found = done->WaitUntil(deadline);
  if (!found) {
    throw DeadlineExceeded("No connection to " + _address.Text() + " within the time-out");
  }
  return std::move(*found);
}

void ServerLink::ConnectCommands(Clock::time_point deadline) {
  const auto found = Resolve(deadline);
  auto connected = std::make_shared<Awaited>();
  asio::post(_command_io, [this, found, connected] {
    asio::async_connect(
        _commands.socket, found, [this, connected](const asio::error_code& refused, const auto&) {
          if (!refused) {
            // Requests are short lines: holding them back to fill a segment only adds delay.
            asio::error_code ignored;
            _commands.socket.set_option(asio::ip::tcp::no_delay(true), ignored);
          }
          std::lock_guard lock(_mutex);
          if (refused) {
            connected->failure = Lost("Cannot reach " + _address.Text() + ": " + refused.message());
          } else {
            connected->answer.emplace();
          }
        });
  });
  if (!WaitFor(*connected, deadline)) {
    throw DeadlineExceeded("No connection to " + _address.Text() + " within the time-out");
  }
  std::lock_guard lock(_mutex);
  if (connected->failure) connected->failure->Throw();
}

void ServerLink::ConnectEvents(Clock::time_point deadline) {
  const auto found = Resolve(deadline);
  auto done = std::make_shared<Handover<bool>>();
  asio::post(_io, [self = shared_from_this(), found, done] {
    asio::async_connect(
        self->_events.socket, found, [self, done](const asio::error_code& refused, const auto&) {
          if (refused) {
            done->Fail(Lost("Cannot reach " + self->_address.Text() + ": " + refused.message()));
          } else {
            done->Give(true);
          }
        });
  });
  if (!done->WaitUntil(deadline)) {
    throw DeadlineExceeded("No connection to " + _address.Text() + " within the time-out");
  }
}

ServerLink::AwaitedPtr ServerLink::Enqueue(const std::string& text,
                                           std::optional<std::uint64_t> source) {
  std::lock_guard lock(_mutex);
  if (_dead) throw ConnectionLost(_lost);
  if (_pending.size() >= kMaxPending) {
    throw DeadlineExceeded("The server at " + _address.Text() + " has not answered " +
                           std::to_string(_pending.size()) + " requests");
  }
  if (_queued.size() + text.size() > kMaxQueuedBytes) {
    throw DeadlineExceeded("The server at " + _address.Text() + " does not take what is sent");
  }
  if (source && *source != _current_source) {
    _queued += CommandText(ControlOp::SetSource, std::to_string(*source)) + "\n";
    _current_source = *source;
  }
  _queued += text;
  _queued += '\n';
  auto awaited = _pending.emplace_back(std::make_shared<Awaited>());
  if (!_write_active) {
    _write_active = true;
    asio::post(_command_io, [this] { WriteMore(); });
  }
  return awaited;
}

std::string ServerLink::Query(const std::string& text, std::optional<std::uint64_t> source,
                              Clock::time_point deadline) {
  return Await(Enqueue(text, source), deadline, Shown(text));
}

void ServerLink::Send(const std::string& text) {
  {
    std::lock_guard lock(_mutex);
    if (_dead) throw ConnectionLost(_lost);
    if (_queued.size() + text.size() > kMaxQueuedBytes) {
      throw DeadlineExceeded("The server at " + _address.Text() + " does not take what is sent");
    }
    _queued += text;
    _queued += '\n';
    if (_write_active) return;  // goes out with what is being written
    _write_active = true;
    asio::post(_command_io, [this] { WriteMore(); });
  }
  Poll();
}

std::string ServerLink::Await(const AwaitedPtr& awaited, Clock::time_point deadline,
                              const std::string& what) {
  // A late answer is still read in its turn and given to nobody, so the answers that follow stay
  // paired with their requests.
  if (!WaitFor(*awaited, deadline)) {
    throw DeadlineExceeded("No answer from " + _address.Text() + " to " + what +
                           " within the time-out");
  }
  std::unique_lock lock(_mutex);
  if (awaited->failure) {
    const auto failure = *awaited->failure;
    lock.unlock();
    failure.Throw();
  }
  return std::move(*awaited->answer);
}

bool ServerLink::WaitFor(const Awaited& awaited, Clock::time_point deadline) {
  std::unique_lock lock(_mutex);
  while (!awaited.Settled()) {
    if (Clock::now() >= deadline) return false;
    if (_running) {
      _turn.wait_until(lock, deadline);
      continue;
    }
    _running = true;
    lock.unlock();
    try {
      _command_io.run_one_until(deadline);
    } catch (const std::exception& error) {
      Fail("Connection to " + _address.Text() + " failed: " + error.what(), /*on_runner=*/true);
    }
    lock.lock();
    _running = false;
    _turn.notify_all();  // whoever waits for its turn to run
  }
  return true;
}

void ServerLink::Poll() {
  {
    std::lock_guard lock(_mutex);
    if (_running) return;  // the runner does it
    _running = true;
  }
  try {
    _command_io.poll();
  } catch (const std::exception& error) {
    Fail("Connection to " + _address.Text() + " failed: " + error.what(), /*on_runner=*/true);
  }
  std::lock_guard lock(_mutex);
  _running = false;
  _turn.notify_all();
}

// Writes what has been queued, one batch at a time. On the runner.
void ServerLink::WriteMore() {
  {
    std::lock_guard lock(_mutex);
    if (_dead || _queued.empty()) {
      _write_active = false;
      return;
    }
    _writing.swap(_queued);
    _queued.clear();
  }
  asio::async_write(_commands.socket, asio::buffer(_writing),
                    [this](const asio::error_code& error, std::size_t) {
                      if (error) {
                        Fail("Connection to " + _address.Text() + " lost: " + error.message(),
                             /*on_runner=*/true);
                        return;
                      }
                      WriteMore();
                    });
}

// On the runner; a read stays pending while nobody runs the connection.
void ServerLink::ReadCommands() {
  _commands.socket.async_read_some(
      asio::buffer(_commands.buffer), [this](const asio::error_code& error, std::size_t n) {
        if (error) {
          Fail("Connection to " + _address.Text() + " lost: " + error.message(),
               /*on_runner=*/true);
          return;
        }
        _commands.framer.Feed(_commands.buffer.data(), n, [&](FramedMessage message) {
          if (message.too_long) {
            Fail("The server at " + _address.Text() + " sent an overlong answer",
                 /*on_runner=*/true);
          } else {
            TakeAnswer(std::move(message.text));
          }
        });
        if (Alive()) ReadCommands();
      });
}

void ServerLink::TakeAnswer(std::string line) {
  {
    std::lock_guard lock(_mutex);
    if (_dead) return;
    if (!_pending.empty()) {
      _pending.front()->answer = std::move(line);
      _pending.pop_front();
      _turn.notify_all();  // the answer may be another waiting caller's
      return;
    }
  }
  std::string why = "The server at " + _address.Text() + " sent an answer nobody asked for";
  if (line.starts_with("ERROR ")) {
    // A server that turns the connection away says why before it closes it.
    try {
      ParseReply(ReplyKind::Text, line, std::string(HeaderOf(ControlOp::SelectDevice)));
    } catch (const Error& refused) {
      why = refused.what();
    }
  }
  Fail(why, /*on_runner=*/true);
}

void ServerLink::ReadEvents() {
  _events.socket.async_read_some(
      asio::buffer(_events.buffer),
      [self = shared_from_this()](const asio::error_code& error, std::size_t n) {
        if (error) {
          self->Fail("Event connection to " + self->_address.Text() + " lost: " + error.message(),
                     /*on_runner=*/false);
          return;
        }
        self->_events.framer.Feed(self->_events.buffer.data(), n, [&](FramedMessage message) {
          if (message.too_long) return;  // one lost event, not a reason to drop the link
          if (self->_listening) {
            self->_listening->Give(std::move(message.text));
            self->_listening.reset();
          } else if (self->Alive()) {
            self->_on_event(*self, std::move(message.text));
          }
        });
        if (self->Alive()) self->ReadEvents();
      });
}

void ServerLink::Fail(const std::string& why, bool on_runner) {
  {
    std::lock_guard lock(_mutex);
    if (_dead) return;
    _dead = true;
    _lost = why;
    for (const auto& awaited : _pending) awaited->failure = Lost(why);
    _pending.clear();
    _queued.clear();
    _turn.notify_all();
  }
  if (on_runner) {
    CloseCommands();
  } else {
    // Wakes the runner if there is one; else this thread closes it now.
    asio::post(_command_io, [this] { CloseCommands(); });
    Poll();
  }
  asio::post(_io, [self = shared_from_this(), why] {
    if (self->_listening) {
      self->_listening->Fail(Lost(why));
      self->_listening.reset();
    }
    Shut(self->_events.socket);
    self->_on_drop(*self);
  });
}

void ServerLink::CloseCommands() { Shut(_commands.socket); }

}  // namespace Kor::Net::detail
