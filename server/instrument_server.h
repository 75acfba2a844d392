// The TCP side: accepts connections on one port, gives each its interpreter, and pairs event
// connections with their command connections by token. Each connection has a thread and an I/O
// context of its own: that thread reads a command, runs it and writes its answer, so a command
// costs no hand-over between threads (a pool shared by the connections woke a second thread at
// every command to go on watching the sockets), and a slow device answer holds up only its own
// connection. Connections, and so their threads, are bounded in number; idle ones and those whose
// peer has vanished are closed, so that they cannot lock newcomers out.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "event_token.h"
#include "scpi_interpreter.h"

namespace orta::server {

class Session;

// A connection's own I/O context and the thread that runs it. Its session holds a lease on it for
// as long as the session exists: the context keeps running meanwhile, and the thread leaves it only
// once the session is gone, so the context, which the session's socket uses, outlives it. The
// thread then waits to serve the next connection: starting a thread costs far more than a command
// (about 1 ms on a small virtual machine), and connections come and go.
class ConnectionThread {
 public:
  // Work on the context, held by the session as the last thing it lets go of.
  class Lease {
   public:
    explicit Lease(ConnectionThread& thread)
        : _thread(thread), _work(asio::make_work_guard(thread._io)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      _work.reset();
      _thread._released = true;  // the last touch: the thread may serve another or go now
    }

   private:
    ConnectionThread& _thread;
    asio::executor_work_guard<asio::io_context::executor_type> _work;
  };

  ConnectionThread();
  ConnectionThread(const ConnectionThread&) = delete;
  ConnectionThread& operator=(const ConnectionThread&) = delete;
  ~ConnectionThread();

  asio::io_context& Io() noexcept { return _io; }
  // Before a session takes a lease: the thread is new, or Ended.
  void Prepare() noexcept;
  // Runs the context, to which the session's first step has been posted.
  void Run();
  // The session is gone and the thread has left the context: it waits for the next one.
  bool Ended() const noexcept { return _released && _left; }
  // Stops the context and ends the thread; the context's queued handlers stay until it goes.
  void Stop();

 private:
  void Serve();

  // Declared before the context, which may let the session go as it is destroyed.
  std::atomic<bool> _released = false;
  std::atomic<bool> _left = false;
  asio::io_context _io{1};
  std::mutex _mutex;  // guards what follows
  std::condition_variable _wake;
  bool _run = false;
  bool _stop = false;
  std::thread _thread;  // last: it starts once the rest is there
};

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

  // `idle_timeout`: how long a connection may send nothing before it is closed; zero: for ever.
  // `simulation_control`: its connections answer the simulation's test controls.
  InstrumentServer(const asio::ip::tcp::endpoint& endpoint, std::vector<Device> devices,
                   std::chrono::steady_clock::duration idle_timeout = {},
                   bool simulation_control = false);
  ~InstrumentServer();

  asio::ip::tcp::endpoint LocalEndpoint() const { return _acceptor.local_endpoint(); }

  // For sessions.
  const std::vector<Device>& Devices() const noexcept { return _devices; }
  std::chrono::steady_clock::duration IdleTimeout() const noexcept { return _idle_timeout; }
  bool SimulationControl() const noexcept { return _simulation_control; }
  const std::shared_ptr<EventGate>& Gate() const noexcept { return _gate; }
  // The session whose token this is, if it is still there.
  std::shared_ptr<Session> ByToken(const EventToken& token);

 private:
  void Accept();
  // Under the lock.
  std::shared_ptr<Session> Find(const EventToken& token) const;
  std::optional<EventToken> NewToken() const;
  // Under the lock: the connection moves to a thread of its own, with a session.
  void Serve(asio::ip::tcp::socket& socket, const EventToken& token);

  // Declared before what runs on it, so that it goes last: accepting, and refusing the connections
  // beyond the bound.
  asio::io_context _accepting{1};
  asio::ip::tcp::acceptor _acceptor;
  std::vector<Device> _devices;
  std::chrono::steady_clock::duration _idle_timeout;
  bool _simulation_control;
  std::shared_ptr<std::atomic<int>> _refusing = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<EventGate> _gate = std::make_shared<EventGate>();

  std::thread _acceptor_thread;

  struct Held {
    EventToken token;
    std::weak_ptr<Session> session;
    std::unique_ptr<ConnectionThread> thread;  // the session's, which keeps it running while it is
  };
  std::mutex _mutex;  // guards the sessions
  // Sessions whose thread has ended are purged on the next accept; a session may outlive the
  // server while its I/O context drops its handlers, so it never calls back into it. At most
  // kMaxConnections, looked through whole for a token so that no lookup is quicker than another.
  std::vector<Held> _sessions;
  // Threads whose sessions have ended, waiting for the next connections. With those of the
  // sessions, never more than kMaxConnections: one is started only when none waits.
  std::vector<std::unique_ptr<ConnectionThread>> _waiting;
};

}  // namespace orta::server
