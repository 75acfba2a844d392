// The event connection: set up on the network thread, then read on the event thread.
#include "net/event_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "korlib/types.h"
#include "net/io_thread.h"

namespace Kor::Net::detail {

using Kor::detail::Dispatcher;

EventChannel::EventChannel(ServerAddress address)
    : _address(std::move(address)), _connection(IoContext()) {}

EventChannel::~EventChannel() {
  // Only when the event thread stopped before it could end the connection (the process exits):
  // while watched, the channel is held by its watch.
  if (_fd >= 0) ::close(_fd);
}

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
        if (self->_closed) return;
        // No read is under way now: the lines that follow may be read on the event thread.
        if (!self->_listening && self->HandOver()) return;
        self->Read();
      });
}

bool EventChannel::HandOver() {
  const int fd = _connection.socket.native_handle();
  _fd = fd;  // before the watch, through whose lock the event thread sees it
  _watch =
      Dispatcher::Instance().Watch(fd, [self = shared_from_this()] { return self->ReadHere(); });
  if (!_watch) {
    _fd = -1;
    return false;
  }
  // The socket leaves the network thread's context; what the framer holds goes with it. Nothing
  // is read or written there any more: the request's write completed before its answer came.
  asio::error_code ignored;
  [[maybe_unused]] const auto released = _connection.socket.release(ignored);
  return true;
}

bool EventChannel::ReadHere() {
  if (_closed) return false;
  auto& buffer = _connection.buffer;
  const auto n = ::recv(_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (n <= 0) {
    // The texts that the network thread's reads give.
    const auto error = n == 0 ? asio::error_code(asio::error::eof)
                              : asio::error_code(errno, asio::system_category());
    Lose("Event connection to " + _address.Text() + " lost: " + error.message());
    return false;
  }
  _connection.framer.Feed(buffer.data(), static_cast<std::size_t>(n), [&](FramedMessage message) {
    if (!message.too_long) Take(std::move(message.text));
  });
  return !_closed;
}

void EventChannel::ShutHere() {
  if (_watch) Dispatcher::Instance().Unwatch(*_watch);
  if (_fd < 0) return;
  ::shutdown(_fd, SHUT_RDWR);
  ::close(_fd);
  _fd = -1;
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
    if (self->_watch) {
      // The event thread reads the connection: it ends it there, after the lines it has handed
      // on, and `then` follows them.
      Dispatcher::Instance().Post(Dispatcher::Clock::duration::zero(), [self, then] {
        self->ShutHere();
        if (then) then();
      });
      return;
    }
    self->_connection.Shut();
    if (then) then();
  });
}

}  // namespace Kor::Net::detail
