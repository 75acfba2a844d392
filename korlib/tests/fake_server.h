// A scripted stand-in for kor-server on a free loopback port: it answers the link set-up of the
// network module (device selection, event token and event connection) as the real server does and
// every other query as the test says, so that tests can make a server fall silent, answer garbage
// or hang up.
#pragma once

#include <asio.hpp>
#include <functional>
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

  explicit FakeServer(Responder device_queries);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "127.0.0.1:<port>"
  std::string Address() const;

 private:
  void Accept();
  std::optional<std::string> Answer(const std::string& line) const;

  Responder _device_queries;
  asio::io_context _io;
  asio::ip::tcp::acceptor _acceptor;
  std::thread _thread;
};

// A loopback port where nothing listens (it was free a moment ago).
std::string ClosedAddress();

}  // namespace korlib_test
