// What the command channel and the event channel of a link share: a TCP connection to a kor-server
// that carries lines, the finding of the server's endpoints, and how a lost connection is told.
#pragma once

#include <array>
#include <asio.hpp>
#include <chrono>
#include <string>

#include "net/failure.h"
#include "net/server_address.h"
#include "scpi/message_framer.h"

namespace Kor::Net::detail {

struct LineConnection {
  explicit LineConnection(asio::io_context& io) : socket(io) {}
  // Ends both directions and closes the socket; a socket already closed is no failure.
  void Shut();

  asio::ip::tcp::socket socket;
  std::array<char, 64 * 1024> buffer{};
  MessageFramer framer;
};

// The endpoints of `address`, looked up on the network thread, whose resolver lives as long as the
// process: a name that takes long to look up costs the caller its deadline and nothing more. Fails
// with DeadlineExceeded at the deadline, or with ConnectionLost when the name is unknown.
asio::ip::tcp::resolver::results_type Resolve(const ServerAddress& address,
                                              std::chrono::steady_clock::time_point deadline);

// Why a link ended, as the failure that its waiting callers are given.
Failure Lost(std::string why);

}  // namespace Kor::Net::detail
