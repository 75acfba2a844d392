// Shutting a connection, finding a server's endpoints on the network thread.
#include "net/line_connection.h"

#include <memory>

#include "korlib/types.h"
#include "net/handover.h"
#include "net/io_thread.h"

namespace Kor::Net::detail {

void LineConnection::Shut() {
  // Both calls report into this error code instead of throwing, so shutting a socket that was
  // never connected or is already closed passes quietly.
  asio::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

asio::ip::tcp::resolver::results_type Resolve(const ServerAddress& address,
                                              std::chrono::steady_clock::time_point deadline) {
  // Held by the caller and the completion handler together: a caller that gives up at its deadline
  // leaves the handover behind, and a late result settles it with nobody waiting.
  auto done = std::make_shared<Handover<asio::ip::tcp::resolver::results_type>>();
  asio::post(IoContext(), [address, done] {
    // The handler captures the resolver to keep it alive until the lookup completes; destroying it
    // earlier would cancel the lookup.
    auto resolver = std::make_shared<asio::ip::tcp::resolver>(IoContext());
    resolver->async_resolve(
        address.host, std::to_string(address.port),
        [address, done, resolver](const asio::error_code& error,
                                  asio::ip::tcp::resolver::results_type found) {
          if (error) {
            done->Fail(Lost("Cannot find " + address.Text() + ": " + error.message()));
          } else {
            done->Give(std::move(found));
          }
        });
  });
  auto found = done->WaitUntil(deadline);
  if (!found) {
    throw DeadlineExceeded("No connection to " + address.Text() + " within the time-out");
  }
  return std::move(*found);
}

Failure Lost(std::string why) { return {Failure::Kind::ConnectionLost, std::move(why)}; }

}  // namespace Kor::Net::detail
