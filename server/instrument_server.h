// The TCP side: accepts connections on one port, gives each its interpreter, and pairs event
// connections with their command connections by token. Connections are served by a small pool of
// threads, each connection in turn on one of them: the thread that sees a command arrive runs it
// and writes its answer, so a command costs no hand-over between threads, and a slow device
// answer holds up only its own connection (and one thread of the pool). Connections are bounded
// in number; idle ones and those whose peer has vanished are closed, so that they cannot lock
// newcomers out.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "event_token.h"
#include "scpi_interpreter.h"

namespace orta::server {

class Session;

// Lets the library's event thread reach sessions only while the server stands: the server shuts
// it before its threads and their I/O services go, and waits for a delivery under way to end, so
// that no session is last let go on the event thread after the services it uses are gone.
struct EventGate {
  std::shared_mutex mutex;
  bool open = true;  // guarded by mutex
};

class InstrumentServer {
 public:
  static constexpr std::size_t kMaxConnections = 64;
  // The error code of the line that a connection beyond the bound receives before it is closed.
  static constexpr int kTooManyConnections = 103;
  // Threads serving the connections: as many slow commands (a store, a device's delay) can run at
  // once before the others wait.
  static constexpr std::size_t kThreads = 4;

  // `idle_timeout`: how long a connection may send nothing before it is closed; zero: for ever.
  InstrumentServer(const asio::ip::tcp::endpoint& endpoint, std::vector<Device> devices,
                   std::chrono::steady_clock::duration idle_timeout = {});
  ~InstrumentServer();

  asio::ip::tcp::endpoint LocalEndpoint() const { return _acceptor.local_endpoint(); }

  // For sessions.
  const std::vector<Device>& Devices() const noexcept { return _devices; }
  std::chrono::steady_clock::duration IdleTimeout() const noexcept { return _idle_timeout; }
  const std::shared_ptr<EventGate>& Gate() const noexcept { return _gate; }
  // The session whose token this is, if it is still there.
  std::shared_ptr<Session> ByToken(const EventToken& token);

 private:
  void Accept();
  // Under the lock.
  std::shared_ptr<Session> Find(const EventToken& token) const;
  std::optional<EventToken> NewToken() const;

  // Declared before what runs on it, so that it goes last.
  asio::thread_pool _workers{kThreads};
  asio::ip::tcp::acceptor _acceptor;
  std::vector<Device> _devices;
  std::chrono::steady_clock::duration _idle_timeout;
  std::shared_ptr<std::atomic<int>> _refusing = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<EventGate> _gate = std::make_shared<EventGate>();

  struct Held {
    EventToken token;
    std::weak_ptr<Session> session;
  };
  std::mutex _mutex;  // guards the sessions
  // Sessions that have ended are purged on the next accept; a session may outlive the server
  // while the I/O context drops its handlers, so it never calls back into it. At most
  // kMaxConnections, looked through whole for a token so that no lookup is quicker than another.
  std::vector<Held> _sessions;
};

}  // namespace orta::server
