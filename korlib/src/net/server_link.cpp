// Both connections of a link, driven on the network thread.
#include "net/server_link.h"

#include <algorithm>
#include <cctype>

#include "korlib/types.h"
#include "net/io_thread.h"
#include "net/reply_parser.h"
#include "net/scpi_message.h"

namespace Kor::Net::detail {

namespace {

constexpr std::size_t kTokenDigits = 16;

bool IsToken(const std::string& text) {
  return text.size() == kTokenDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

Failure Lost(std::string why) { return {Failure::Kind::ConnectionLost, std::move(why)}; }

}  // namespace

ServerLink::ServerLink(ServerAddress address, EventLines on_event, Dropped on_drop)
    : _address(std::move(address)),
      _on_event(std::move(on_event)),
      _on_drop(std::move(on_drop)),
      _io(IoContext()),
      _commands(_io),
      _events(_io) {}

ServerLink::~ServerLink() = default;

bool ServerLink::Alive() const {
  std::lock_guard lock(_mutex);
  return !_dead;
}

void ServerLink::Close() {
  asio::post(_io, [self = shared_from_this()] {
    self->Fail("Connection to " + self->_address.Text() + " closed");
  });
}

void ServerLink::Open(const std::string& device, Clock::time_point deadline) {
  Connect(_commands, deadline);
  asio::post(_io, [self = shared_from_this()] { self->ReadCommands(); });
  Send("INSTrument:SELect " + Quoted(device));
  const auto selected = Query("INSTrument:SELect?", std::nullopt, deadline);
  if (selected != Quoted(device)) {
    throw ConnectionLost("The server at " + _address.Text() + " has no device " + device);
  }
  auto token = Query("EVENt:TOKen?", std::nullopt, deadline);
  if (!IsToken(token)) {
    throw ConnectionLost(_address.Text() + " is not a kor-server");
  }

  Connect(_events, deadline);
  auto acknowledged = std::make_shared<Handover<std::string>>();
  asio::post(_io, [self = shared_from_this(), token = std::move(token), acknowledged]() mutable {
    self->_listening = acknowledged;
    auto request = std::make_shared<std::string>("EVENt:LISTen? " + token + "\n");
    asio::async_write(self->_events.socket, asio::buffer(*request),
                      [self, request](const asio::error_code& error, std::size_t) {
                        if (error)
                          self->Fail("Event connection to " + self->_address.Text() +
                                     " failed: " + error.message());
                      });
    self->ReadEvents();
  });
  if (Await(*acknowledged, deadline, "its event connection") != "1") {
    throw ConnectionLost("The server at " + _address.Text() + " refused the event connection");
  }
}

void ServerLink::Connect(Connection& connection, Clock::time_point deadline) {
  auto done = std::make_shared<Handover<bool>>();
  asio::post(_io, [self = shared_from_this(), &connection, done] {
    auto resolver = std::make_shared<asio::ip::tcp::resolver>(self->_io);
    resolver->async_resolve(
        self->_address.host, std::to_string(self->_address.port),
        [self, &connection, done, resolver](const asio::error_code& error,
                                            const asio::ip::tcp::resolver::results_type& found) {
          if (error) {
            done->Fail(Lost("Cannot find " + self->_address.Text() + ": " + error.message()));
            return;
          }
          asio::async_connect(
              connection.socket, found,
              [self, &connection, done](const asio::error_code& refused, const auto&) {
                if (refused) {
                  done->Fail(
                      Lost("Cannot reach " + self->_address.Text() + ": " + refused.message()));
                  return;
                }
                // Requests are short lines: holding them back to fill a segment only adds delay.
                asio::error_code ignored;
                connection.socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                done->Give(true);
              });
        });
  });
  if (!done->WaitUntil(deadline)) {
    throw DeadlineExceeded("No connection to " + _address.Text() + " within the time-out");
  }
}

ServerLink::Answer ServerLink::Enqueue(const std::string& text,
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
    _queued += "EVENt:SOURce " + std::to_string(*source) + "\n";
    _current_source = *source;
  }
  _queued += text;
  _queued += '\n';
  auto answer = _pending.emplace_back(std::make_shared<Handover<std::string>>());
  StartWriting();
  return answer;
}

std::string ServerLink::Query(const std::string& text, std::optional<std::uint64_t> source,
                              Clock::time_point deadline) {
  const auto answer = Enqueue(text, source);
  return Await(*answer, deadline, Shown(text));
}

void ServerLink::Send(const std::string& text) {
  std::lock_guard lock(_mutex);
  if (_dead) throw ConnectionLost(_lost);
  if (_queued.size() + text.size() > kMaxQueuedBytes) {
    throw DeadlineExceeded("The server at " + _address.Text() + " does not take what is sent");
  }
  _queued += text;
  _queued += '\n';
  StartWriting();
}

std::string ServerLink::Await(Handover<std::string>& answer, Clock::time_point deadline,
                              const std::string& what) {
  // A late answer still arrives in its turn and is given to nobody, so the answers that follow
  // stay paired with their requests.
  auto line = answer.WaitUntil(deadline);
  if (!line) {
    throw DeadlineExceeded("No answer from " + _address.Text() + " to " + what +
                           " within the time-out");
  }
  return std::move(*line);
}

// Called with _mutex held.
void ServerLink::StartWriting() {
  if (_write_active) return;
  _write_active = true;
  asio::post(_io, [self = shared_from_this()] { self->WriteMore(); });
}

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
  asio::async_write(
      _commands.socket, asio::buffer(_writing),
      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
        if (error) {
          self->Fail("Connection to " + self->_address.Text() + " lost: " + error.message());
          return;
        }
        self->WriteMore();
      });
}

void ServerLink::ReadCommands() {
  _commands.socket.async_read_some(
      asio::buffer(_commands.buffer),
      [self = shared_from_this()](const asio::error_code& error, std::size_t n) {
        if (error) {
          self->Fail("Connection to " + self->_address.Text() + " lost: " + error.message());
          return;
        }
        self->_commands.framer.Feed(self->_commands.buffer.data(), n, [&](FramedMessage message) {
          if (message.too_long) {
            self->Fail("The server at " + self->_address.Text() + " sent an overlong answer");
          } else {
            self->TakeAnswer(std::move(message.text));
          }
        });
        if (self->Alive()) self->ReadCommands();
      });
}

void ServerLink::TakeAnswer(std::string line) {
  Answer waiting;
  {
    std::lock_guard lock(_mutex);
    if (_dead) return;
    if (!_pending.empty()) {
      waiting = std::move(_pending.front());
      _pending.pop_front();
    }
  }
  if (!waiting) {
    Fail("The server at " + _address.Text() + " sent an answer nobody asked for");
    return;
  }
  waiting->Give(std::move(line));
}

void ServerLink::ReadEvents() {
  _events.socket.async_read_some(
      asio::buffer(_events.buffer),
      [self = shared_from_this()](const asio::error_code& error, std::size_t n) {
        if (error) {
          self->Fail("Event connection to " + self->_address.Text() + " lost: " + error.message());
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

void ServerLink::Fail(const std::string& why) {
  std::deque<Answer> waiting;
  {
    std::lock_guard lock(_mutex);
    if (_dead) return;
    _dead = true;
    _lost = why;
    waiting.swap(_pending);
    _queued.clear();
  }
  for (const auto& answer : waiting) answer->Fail(Lost(why));
  if (_listening) {
    _listening->Fail(Lost(why));
    _listening.reset();
  }
  asio::error_code ignored;
  for (auto* connection : {&_commands, &_events}) {
    connection->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    connection->socket.close(ignored);
  }
  _on_drop(*this);
}

}  // namespace Kor::Net::detail
