// A scripted stand-in for kor-server on a free loopback port: it answers the link set-up of the
// network module (device selection, event token and event connection) as the real server does and
// every other query as the test says, so that tests can make a server fall silent, answer garbage
// or hang up.
#pragma once

#include <asio.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace korlib_test {

class FakeServer {
 public:
  // The answer to a query line (without its line end): a line to send, nullopt for silence, or
  // kHangUp to close the connection.
  using Responder = std::function<std::optional<std::string>(const std::string& line)>;
  static constexpr const char* kHangUp = "\x04hang up";

  // Without `handshake`, the set-up queries go to the responder too.
  explicit FakeServer(Responder device_queries, bool handshake = true);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "127.0.0.1:<port>"
  std::string Address() const;
  // Waits up to five seconds until exactly `count` connections are open; false if they are not.
  bool WaitForOpenConnections(int count);

 private:
  friend class FakeConnection;
  void Opened(int change);

  void Accept();
  std::optional<std::string> Answer(const std::string& line) const;

  Responder _device_queries;
  bool _handshake;
  std::mutex _mutex;
  std::condition_variable _changed;
  int _open = 0;
  asio::io_context _io;
  asio::ip::tcp::acceptor _acceptor;
  std::thread _thread;
};

// A loopback port where nothing listens (it was free a moment ago).
std::string ClosedAddress();

}  // namespace korlib_test
