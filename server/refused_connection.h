// A connection beyond the server's bound: it is told why in one line and closed, rather than
// left to find its first command unanswered.
#pragma once

#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace orta::server {

class RefusedConnection : public std::enable_shared_from_this<RefusedConnection> {
 public:
  // Refusals still saying goodbye; beyond this many, newcomers are closed without a word.
  static constexpr int kMaxPending = 64;
  // How long a refused client may take to read the line and hang up.
  static constexpr std::chrono::seconds kLinger{5};

  // Writes `line` to `socket` and closes it once the client has hung up, or after kLinger.
  // `pending` counts the refusals under way; shared, because a refusal's handlers may outlive
  // the server while the I/O context drops them.
  using Counter = std::shared_ptr<std::atomic<int>>;
  static void Refuse(asio::ip::tcp::socket socket, const std::string& line, Counter pending);

  RefusedConnection(asio::ip::tcp::socket socket, Counter pending);
  ~RefusedConnection();

 private:
  void Start(const std::string& line);
  void Drain();
  void Close();

  asio::ip::tcp::socket _socket;
  asio::steady_timer _linger;
  Counter _pending;
  std::string _line;
  std::array<char, 4096> _discard{};
};

}  // namespace orta::server
