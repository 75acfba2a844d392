// The command connection, run by its callers.
#include "net/command_channel.h"

#include "korlib/types.h"
#include "scpi/control_command.h"
#include "scpi/reply_parser.h"
#include "scpi/scpi_message.h"

namespace Kor::Net::detail {

CommandChannel::CommandChannel(ServerAddress address, OnLost on_lost)
    : _address(std::move(address)), _on_lost(std::move(on_lost)), _connection(_io) {}

bool CommandChannel::Alive() const {
  std::lock_guard lock(_mutex);
  return !_dead;
}

void CommandChannel::Connect(Clock::time_point deadline) {
  const auto found = Resolve(_address, deadline);
  auto connected = std::make_shared<Awaited>();
  asio::post(_io, [this, found, connected] {
    asio::async_connect(
        _connection.socket, found, [this, connected](const asio::error_code& refused, const auto&) {
          asio::error_code failed = refused;
          if (!failed) {
            // Requests are short lines: holding them back to fill a segment only adds delay.
            asio::error_code ignored;
            _connection.socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            // Writes go out at once as far as the socket takes them, and never wait in it.
            _connection.socket.non_blocking(true, failed);
          }
          std::lock_guard lock(_mutex);
          if (failed) {
            connected->failure = Lost("Cannot reach " + _address.Text() + ": " + failed.message());
          } else {
            connected->answer.emplace();
          }
        });
  });
  if (!WaitFor(*connected, deadline)) {
    throw DeadlineExceeded("No connection to " + _address.Text() + " within the time-out");
  }
  {
    std::lock_guard lock(_mutex);
    if (connected->failure) connected->failure->Throw();
  }
  asio::post(_io, [this] { Read(); });
}

CommandChannel::AwaitedPtr CommandChannel::Enqueue(const std::string& text,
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
  // A thread running the connection now is woken to write it; else the caller, which runs the
  // connection next (or whoever does before it), writes it itself without a turn of the context.
  if (!_write_active && _running) {
    _write_active = true;
    asio::post(_io, [this] { WriteMore(); });
  }
  return awaited;
}

std::string CommandChannel::Query(const std::string& text, std::optional<std::uint64_t> source,
                                  Clock::time_point deadline) {
  return Await(Enqueue(text, source), deadline, Shown(text));
}

void CommandChannel::Send(const std::string& text) {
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
    asio::post(_io, [this] { WriteMore(); });
  }
  Poll();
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
    if (_running) {
      _turn.wait_until(lock, deadline);
      continue;
    }
    _running = true;
    // What callers queued while nobody ran the connection.
    const bool unwritten = !_write_active && !_queued.empty();
    if (unwritten) _write_active = true;
    lock.unlock();
    try {
      if (unwritten) {
        WriteMore();
      } else {
        _io.run_one_until(deadline);
      }
    } catch (const std::exception& error) {
      Fail("Connection to " + _address.Text() + " failed: " + error.what());
    }
    lock.lock();
    _running = false;
    _turn.notify_all();  // whoever waits for its turn to run
  }
  return true;
}

void CommandChannel::Poll() {
  {
    std::lock_guard lock(_mutex);
    if (_running) return;  // the runner does it
    _running = true;
  }
  try {
    _io.poll();
  } catch (const std::exception& error) {
    Fail("Connection to " + _address.Text() + " failed: " + error.what());
  }
  std::lock_guard lock(_mutex);
  _running = false;
  _turn.notify_all();
}

// Writes what has been queued, one batch at a time: at once as far as the socket takes it (a
// request is a short line, which it takes whole), the rest when it can. On the runner.
void CommandChannel::WriteMore() {
  std::size_t sent = 0;
  while (true) {
    {
      std::lock_guard lock(_mutex);
      if (_dead || _queued.empty()) {
        _write_active = false;
        return;
      }
      _writing.swap(_queued);
      _queued.clear();
    }
    // The socket does not block (see Connect): what it cannot take now waits for the context.
    asio::error_code error;
    sent = _connection.socket.write_some(asio::buffer(_writing), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      sent = 0;
      error.clear();
    }
    if (error) {
      Fail("Connection to " + _address.Text() + " lost: " + error.message());
      return;
    }
    if (sent < _writing.size()) break;
  }
  asio::async_write(_connection.socket, asio::buffer(_writing) + sent,
                    [this](const asio::error_code& error, std::size_t) {
                      if (error) {
                        Fail("Connection to " + _address.Text() + " lost: " + error.message());
                        return;
                      }
                      WriteMore();
                    });
}

// On the runner; a read stays pending while nobody runs the connection.
void CommandChannel::Read() {
  _connection.socket.async_read_some(
      asio::buffer(_connection.buffer), [this](const asio::error_code& error, std::size_t n) {
        if (error) {
          Fail("Connection to " + _address.Text() + " lost: " + error.message());
          return;
        }
        _connection.framer.Feed(_connection.buffer.data(), n, [&](FramedMessage message) {
          if (message.too_long) {
            Fail("The server at " + _address.Text() + " sent an overlong answer");
          } else {
            TakeAnswer(std::move(message.text));
          }
        });
        if (Alive()) Read();
      });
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
      ParseReply(ReplyKind::Text, line, std::string(HeaderOf(ControlOp::SelectDevice)));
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
  _turn.notify_all();
  return true;
}

void CommandChannel::Fail(const std::string& why) {
  if (!MarkDead(why)) return;
  _connection.Shut();
  _on_lost(why);
}

void CommandChannel::Close(const std::string& why) {
  if (!MarkDead(why)) return;
  // Wakes the runner if there is one; else this thread closes the connection now.
  asio::post(_io, [this] { _connection.Shut(); });
  Poll();
}

}  // namespace Kor::Net::detail
