// Saying no politely: the line goes first, then the server's side of the connection is shut for
// sending, and the client's own input is read and dropped until it hangs up. Closing at once
// with unread input would reset the connection, and the reset can destroy the line before the
// client has read it.
#include "refused_connection.h"

namespace orta::server {

void RefusedConnection::Refuse(asio::ip::tcp::socket socket, const std::string& line,
                               Counter pending) {
  if (pending->load() >= kMaxPending) {
    asio::error_code ignored;
    socket.close(ignored);
    return;
  }
  std::make_shared<RefusedConnection>(std::move(socket), std::move(pending))->Start(line);
}

RefusedConnection::RefusedConnection(asio::ip::tcp::socket socket, Counter pending)
    : _socket(std::move(socket)), _linger(_socket.get_executor()), _pending(std::move(pending)) {
  ++*_pending;
}

RefusedConnection::~RefusedConnection() { --*_pending; }

void RefusedConnection::Start(const std::string& line) {
  _line = line;
  _linger.expires_after(kLinger);
  _linger.async_wait([self = shared_from_this()](const asio::error_code& error) {
    if (!error) self->Close();
  });
  asio::async_write(_socket, asio::buffer(_line),
                    [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                      if (error) {
                        self->Close();
                        return;
                      }
                      asio::error_code ignored;
                      self->_socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                      self->Drain();
                    });
}

void RefusedConnection::Drain() {
  _socket.async_read_some(asio::buffer(_discard), [self = shared_from_this()](
                                                      const asio::error_code& error, std::size_t) {
    if (error) {
      self->Close();  // the client hung up (or the linger time closed the socket)
      return;
    }
    self->Drain();
  });
}

void RefusedConnection::Close() {
  asio::error_code ignored;
  _linger.cancel();
  _socket.close(ignored);
}

}  // namespace orta::server
