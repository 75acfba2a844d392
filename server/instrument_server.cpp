// Accepting connections, within a bound on their number.
#include "instrument_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <system_error>

#include "command_tree.h"
#include "refused_connection.h"
#include "session.h"

namespace orta::server {

namespace {

// A peer that vanished without closing (switched off, cable pulled) never sends the end of its
// connection; keep-alive probes notice it after a minute of silence and about a minute more of
// unanswered probes, and the connection ends as if the peer had closed it.
void KeepAlive(asio::ip::tcp::socket& socket) {
  asio::error_code ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  const int fd = socket.native_handle();
  const int idle_s = 60;
  const int interval_s = 10;
  const int probes = 6;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

std::string RefusalLine() {
  return WriteError(InstrumentServer::kTooManyConnections,
                    "Too many connections: the server serves at most " +
                        std::to_string(InstrumentServer::kMaxConnections) + " at a time") +
         "\n";
}

}  // namespace

ConnectionThread::ConnectionThread() : _thread([this] { Serve(); }) {}

ConnectionThread::~ConnectionThread() { Stop(); }

void ConnectionThread::Serve() {
  std::unique_lock lock(_mutex);
  while (true) {
    _wake.wait(lock, [this] { return _run || _stop; });
    if (_stop) return;
    _run = false;
    lock.unlock();
    _io.restart();
    _io.run();
    _left = true;
    lock.lock();
  }
}

void ConnectionThread::Prepare() noexcept {
  _released = false;
  _left = false;
}

void ConnectionThread::Run() {
  {
    std::lock_guard lock(_mutex);
    _run = true;
  }
  _wake.notify_one();
}

void ConnectionThread::Stop() {
  {
    std::lock_guard lock(_mutex);
    _stop = true;
  }
  _wake.notify_one();
  _io.stop();
  if (_thread.joinable()) _thread.join();
}

InstrumentServer::InstrumentServer(const asio::ip::tcp::endpoint& endpoint,
                                   std::vector<Device> devices,
                                   std::chrono::steady_clock::duration idle_timeout,
                                   bool simulation_control)
    : _acceptor(_accepting, endpoint),
      _devices(std::move(devices)),
      _idle_timeout(idle_timeout),
      _simulation_control(simulation_control) {
  Accept();
  _acceptor_thread = std::thread([this] { _accepting.run(); });
}

InstrumentServer::~InstrumentServer() {
  {
    std::unique_lock shut(_gate->mutex);
    _gate->open = false;
  }
  _accepting.stop();
  _acceptor_thread.join();
  asio::error_code ignored;
  _acceptor.close(ignored);
  // No session is added or purged now that nothing accepts. Connections wait for their clients for
  // ever: their threads stop rather than wait for them, and without the lock, which a command
  // being run may be waiting for.
  std::vector<ConnectionThread*> threads;
  {
    std::lock_guard lock(_mutex);
    for (const auto& held : _sessions) threads.push_back(held.thread.get());
    for (const auto& waiting : _waiting) threads.push_back(waiting.get());
  }
  for (auto* thread : threads) thread->Stop();
  // No thread of the server runs now; sessions go with their contexts' queued work, and until then
  // no event may be posted to them.
  std::lock_guard lock(_mutex);
  for (const auto& held : _sessions) {
    if (const auto session = held.session.lock()) session->Detach();
  }
}

void InstrumentServer::Accept() {
  _acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (!error) {
      // Answers and events are short lines: holding them back to fill a segment only adds delay.
      asio::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      KeepAlive(socket);
      bool served = false;
      {
        std::lock_guard lock(_mutex);
        // A session keeps its thread until it is gone; then the thread waits for the next one.
        std::erase_if(_sessions, [this](Held& held) {
          if (!held.thread->Ended()) return false;
          _waiting.push_back(std::move(held.thread));
          return true;
        });
        if (_sessions.size() < kMaxConnections) {
          if (const auto token = NewToken()) {
            Serve(socket, *token);
            served = true;
          }
        }
      }
      if (!served) {
        RefusedConnection::Refuse(std::move(socket), RefusalLine(), _refusing);
      }
    }
    Accept();
  });
}

void InstrumentServer::Serve(asio::ip::tcp::socket& socket, const EventToken& token) {
  std::unique_ptr<ConnectionThread> thread;
  asio::error_code failed;
  if (_waiting.empty()) {
    try {
      thread = std::make_unique<ConnectionThread>();
    } catch (const std::system_error& error) {
      // The system gives no more threads: this connection goes unserved, the others stay.
      std::fprintf(stderr, "kor-server: no thread for a connection: %s\n", error.what());
      socket.close(failed);
      return;
    }
  } else {
    thread = std::move(_waiting.back());
    _waiting.pop_back();
  }
  thread->Prepare();
  const auto protocol = socket.local_endpoint(failed).protocol();
  asio::ip::tcp::socket own(thread->Io());
  if (!failed) own.assign(protocol, socket.release(failed), failed);
  if (failed) {
    socket.close(failed);  // the peer is gone already
    _waiting.push_back(std::move(thread));
    return;
  }
  const auto session = std::make_shared<Session>(*this, *thread, std::move(own), token);
  // Its first steps on its own thread, as all that follow.
  asio::post(thread->Io(), [session] { session->Start(); });
  _sessions.push_back({token, session, std::move(thread)});
  _sessions.back().thread->Run();
}

std::shared_ptr<Session> InstrumentServer::ByToken(const EventToken& token) {
  std::lock_guard lock(_mutex);
  return Find(token);
}

std::optional<EventToken> InstrumentServer::NewToken() const {
  try {
    // 128 random bits do not repeat in practice; a repeat would only be drawn again.
    auto token = EventToken::Draw();
    while (Find(token)) token = EventToken::Draw();
    return token;
  } catch (const std::system_error& error) {
    // Without a token the connection cannot be served safely: it is closed unanswered.
    std::fprintf(stderr, "kor-server: no connection token: %s\n", error.what());
    return std::nullopt;
  }
}

std::shared_ptr<Session> InstrumentServer::Find(const EventToken& token) const {
  std::shared_ptr<Session> found;
  for (const auto& held : _sessions) {
    if (held.token.Matches(token)) found = held.session.lock();
  }
  return found;
}

}  // namespace orta::server
