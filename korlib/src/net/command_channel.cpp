// The command connection, run by its callers.
#include "net/command_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <system_error>

#include "korlib/types.h"
#include "scpi/control_command.h"
#include "scpi/scpi_message.h"
#include "scpi/wire_forms.h"

namespace Kor::Net::detail {

namespace {

// How far the socket's receive time-out may be from a caller's time left before it is set again:
// setting it is a system call, and callers of one link mostly use one time-out, so the one set
// for the last answer usually fits the next. A receive may outlast its deadline by this much.
constexpr auto kTimeoutSlack = std::chrono::milliseconds(1);

std::string Described(int error) {
  return asio::error_code(error, asio::system_category()).message();
}

bool OnlyNotNow(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

CommandChannel::CommandChannel(ServerAddress address, OnLost on_lost)
    : _address(std::move(address)), _on_lost(std::move(on_lost)), _connection(_io) {}

bool CommandChannel::Alive() const {
  std::lock_guard lock(_mutex);
  return !_dead;
}

void CommandChannel::Connect(Clock::time_point deadline) {
  const auto found = Resolve(_address, deadline);
  // Set by the handler, which runs only on this thread, or never once the channel has gone.
  auto connected = std::make_shared<std::optional<asio::error_code>>();
  asio::async_connect(
      _connection.socket, found,
      [connected](const asio::error_code& failed, const auto&) { *connected = failed; });
  while (!*connected && Alive()) {
    if (Clock::now() >= deadline) {
      throw DeadlineExceeded("No connection to " + _address.Text() + " within the time-out");
    }
    _io.run_one_until(deadline);
  }
  asio::error_code failed = connected->value_or(asio::error_code());
  if (*connected && !failed) {
    // Requests are short lines: holding them back to fill a segment only adds delay.
    asio::error_code ignored;
    _connection.socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    // Receives block, with the deadline as their time-out; sends never do (see WriteMore).
    _connection.socket.non_blocking(false, failed);
  }
  std::unique_lock lock(_mutex);
  if (_dead) {
    const auto why = _lost;
    lock.unlock();
    _connection.Shut();  // closed while connecting: nobody else knows the socket yet
    throw ConnectionLost(why);
  }
  if (failed) {
    throw ConnectionLost("Cannot reach " + _address.Text() + ": " + failed.message());
  }
  _fd = _connection.socket.native_handle();
}

CommandChannel::AwaitedPtr CommandChannel::Enqueue(std::string text,
                                                   std::optional<std::uint64_t> source) {
  std::unique_lock lock(_mutex);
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
  if (_queued.empty() && text.size() >= kMovedRequestBytes) {
    _queued.swap(text);  // a table's request is taken as it is, not copied
  } else {
    _queued += text;
  }
  _queued += '\n';
  auto awaited = _pending.emplace_back(std::make_shared<Awaited>());
  // The caller writes its request itself, unless another thread is writing, which takes it along.
  if (TakeWriteTurn()) {
    lock.unlock();
    WriteMore();
  }
  return awaited;
}

std::string CommandChannel::Query(std::string text, std::optional<std::uint64_t> source,
                                  Clock::time_point deadline) {
  auto shown = Shown(text);
  return Await(Enqueue(std::move(text), source), deadline, shown);
}

void CommandChannel::Send(const std::string& text) {
  std::unique_lock lock(_mutex);
  if (_dead) throw ConnectionLost(_lost);
  if (_queued.size() + text.size() > kMaxQueuedBytes) {
    throw DeadlineExceeded("The server at " + _address.Text() + " does not take what is sent");
  }
  _queued += text;
  _queued += '\n';
  if (!TakeWriteTurn()) return;  // goes out with what is being written, or when there is room
  lock.unlock();
  WriteMore();
}

std::string CommandChannel::Await(const AwaitedPtr& awaited, Clock::time_point deadline,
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

bool CommandChannel::WaitFor(const Awaited& awaited, Clock::time_point deadline) {
  std::unique_lock lock(_mutex);
  while (!awaited.Settled()) {
    if (Clock::now() >= deadline) return false;
    // A write under way may carry this caller's request, whose answer a receive begun before it
    // is out would wait for in vain.
    if (_running || _write_active) {
      _turn.wait_until(lock, deadline);
      continue;
    }
    _running = true;
    const bool held_up = _held_up;
    lock.unlock();
    try {
      Receive(deadline, held_up);
    } catch (const std::exception& error) {
      Fail("Connection to " + _address.Text() + " failed: " + error.what());
    }
    lock.lock();
    _running = false;
    CloseIfIdle();
    _turn.notify_all();  // whoever waits for its turn to read
  }
  return true;
}

void CommandChannel::Receive(Clock::time_point deadline, bool held_up) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return;
  if (!held_up) {
    // Everything asked for is out, so an answer is on its way: one blocking receive.
    SetReceiveTimeout(left);
    const auto count = ::recv(_fd, _connection.buffer.data(), _connection.buffer.size(), 0);
    Take(count, count < 0 ? errno : 0);
    return;
  }
  // Part of a write waits for room, and nobody else writes it while this thread waits.
  pollfd watch{_fd, POLLIN | POLLOUT, 0};
  const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  const timespec time_out{static_cast<time_t>(wait / 1'000'000'000),
                          static_cast<long>(wait % 1'000'000'000)};
  if (::ppoll(&watch, 1, &time_out, nullptr) < 0) {
    if (errno != EINTR) Fail("Connection to " + _address.Text() + " lost: " + Described(errno));
    return;
  }
  if ((watch.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    const auto count =
        ::recv(_fd, _connection.buffer.data(), _connection.buffer.size(), MSG_DONTWAIT);
    Take(count, count < 0 ? errno : 0);
  }
  if ((watch.revents & POLLOUT) != 0) {
    std::unique_lock lock(_mutex);
    if (!TakeWriteTurn()) return;
    lock.unlock();
    WriteMore();
  }
}

void CommandChannel::SetReceiveTimeout(Clock::duration left) {
  if (left - _receive_timeout <= kTimeoutSlack && _receive_timeout - left <= kTimeoutSlack) return;
  // Rounded up: a time-out of 0 would mean none at all.
  const auto micro = std::chrono::ceil<std::chrono::microseconds>(left).count();
  const timeval time_out{static_cast<time_t>(micro / 1'000'000),
                         static_cast<suseconds_t>(micro % 1'000'000)};
  if (::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &time_out, sizeof time_out) != 0) {
    throw std::system_error(errno, std::system_category(), "Cannot set the time-out");
  }
  _receive_timeout = left;
}

void CommandChannel::Take(long count, int error) {
  if (count == 0) {
    Fail("Connection to " + _address.Text() +
         " lost: " + asio::error_code(asio::error::eof).message());
    return;
  }
  if (count < 0) {
    if (!OnlyNotNow(error)) {
      Fail("Connection to " + _address.Text() + " lost: " + Described(error));
    }
    return;
  }
  _connection.framer.Feed(_connection.buffer.data(), static_cast<std::size_t>(count),
                          [&](FramedMessage message) {
                            if (message.too_long) {
                              Fail("The server at " + _address.Text() + " sent an overlong answer");
                            } else {
                              TakeAnswer(std::move(message.text));
                            }
                          });
}

bool CommandChannel::TakeWriteTurn() {
  if (_dead || _write_active || (_queued.empty() && !_held_up)) return false;
  _write_active = true;
  return true;
}

// What the socket does not take now waits for the next caller that waits for an answer, which
// watches for room (see Receive); a request is a short line, which it takes whole.
void CommandChannel::WriteMore() {
  while (true) {
    if (_written == _writing.size()) {
      std::lock_guard lock(_mutex);
      if (_dead || _queued.empty()) {
        _held_up = false;
        _write_active = false;
        CloseIfIdle();
        _turn.notify_all();
        return;
      }
      _writing.swap(_queued);
      _queued.clear();
      _written = 0;
    }
    const auto sent = ::send(_fd, _writing.data() + _written, _writing.size() - _written,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      _written += static_cast<std::size_t>(sent);
      continue;
    }
    const int error = errno;
    if (error == EINTR) continue;
    {
      std::lock_guard lock(_mutex);
      _held_up = OnlyNotNow(error);
      _write_active = false;
      CloseIfIdle();
      _turn.notify_all();
    }
    if (!OnlyNotNow(error)) Fail("Connection to " + _address.Text() + " lost: " + Described(error));
    return;
  }
}

void CommandChannel::TakeAnswer(std::string line) {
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
      ReadReply(ReplyKind::Text, line, std::string(HeaderOf(ControlOp::SelectDevice)));
    } catch (const Error& refused) {
      why = refused.what();
    }
  }
  Fail(why);
}

bool CommandChannel::MarkDead(const std::string& why) {
  std::lock_guard lock(_mutex);
  if (_dead) return false;
  _dead = true;
  _lost = why;
  for (const auto& awaited : _pending) awaited->failure = Lost(why);
  _pending.clear();
  _queued.clear();
  if (_fd >= 0) {
    // Wakes a reader blocked on the socket and tells the server at once; does not wait.
    ::shutdown(_fd, SHUT_RDWR);
    CloseIfIdle();
  } else {
    asio::post(_io, [] {});  // wakes a caller that is connecting
  }
  _turn.notify_all();
  return true;
}

void CommandChannel::CloseIfIdle() {
  if (!_dead || _running || _write_active || _fd < 0) return;
  asio::error_code ignored;
  _connection.socket.close(ignored);
  _fd = -1;
}

void CommandChannel::Fail(const std::string& why) {
  if (MarkDead(why)) _on_lost(why);
}

void CommandChannel::Close(const std::string& why) { MarkDead(why); }

}  // namespace Kor::Net::detail
