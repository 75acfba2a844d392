// The event connection, on the network thread.
#include "net/event_channel.h"

#include "korlib/types.h"
#include "net/io_thread.h"

namespace Kor::Net::detail {

EventChannel::EventChannel(ServerAddress address)
    : _address(std::move(address)), _connection(IoContext()) {}

void EventChannel::Connect(Clock::time_point deadline) {
  const auto found = Resolve(_address, deadline);
  auto done = std::make_shared<Handover<bool>>();
  asio::post(IoContext(), [self = shared_from_this(), found, done] {
    asio::async_connect(
        self->_connection.socket, found,
        [self, done](const asio::error_code& refused, const auto&) {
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

std::optional<std::string> EventChannel::Listen(const std::string& request,
                                                Clock::time_point deadline, Line on_line,
                                                OnLost on_lost) {
  auto answered = std::make_shared<Handover<std::string>>();
  asio::post(IoContext(), [self = shared_from_this(), request = request + "\n", answered,
                           on_line = std::move(on_line), on_lost = std::move(on_lost)]() mutable {
    self->_listening = answered;
    self->_on_line = std::move(on_line);
    self->_on_lost = std::move(on_lost);
    auto sent = std::make_shared<std::string>(std::move(request));
    asio::async_write(self->_connection.socket, asio::buffer(*sent),
                      [self, sent](const asio::error_code& error, std::size_t) {
                        if (error) {
                          self->Lose("Event connection to " + self->_address.Text() +
                                     " failed: " + error.message());
                        }
                      });
    self->Read();
  });
  return answered->WaitUntil(deadline);
}

void EventChannel::Read() {
  _connection.socket.async_read_some(
      asio::buffer(_connection.buffer),
      [self = shared_from_this()](const asio::error_code& error, std::size_t n) {
        if (error) {
          self->Lose("Event connection to " + self->_address.Text() + " lost: " + error.message());
          return;
        }
        auto& framer = self->_connection.framer;
        framer.Feed(self->_connection.buffer.data(), n, [&](FramedMessage message) {
          // An overlong line is one lost event, not a reason to drop the link.
          if (!message.too_long) self->Take(std::move(message.text));
        });
        if (!self->_closed) self->Read();
      });
}

void EventChannel::Take(std::string line) {
  if (_listening) {
    _listening->Give(std::move(line));
    _listening.reset();
  } else if (!_closed) {
    _on_line(std::move(line));
  }
}

void EventChannel::Lose(const std::string& why) {
  if (_closed.exchange(true)) return;
  if (_on_lost) _on_lost(why);
}

void EventChannel::Close(const std::string& why, std::function<void()> then) {
  _closed = true;
  asio::post(IoContext(), [self = shared_from_this(), why, then = std::move(then)] {
    if (self->_listening) {
      self->_listening->Fail(Lost(why));
      self->_listening.reset();
    }
    self->_connection.Shut();
    if (then) then();
  });
}

}  // namespace Kor::Net::detail
