// The scripted server: one I/O thread, one line at a time per connection.
#include "fake_server.h"

#include <memory>

namespace korlib_test {

// Runs a scripted line server on one I/O thread. The server accepts sockets, and each connection
// loops through reading a line, asking the server for the answer and sending it, with at most one
// operation pending. A connection is owned by the callback of that operation, so it ends when none
// is started. Its constructor and destructor keep the server's count of open connections, which
// tests wait on under the mutex.
class FakeConnection : public std::enable_shared_from_this<FakeConnection> {
 public:
  FakeConnection(FakeServer& server, asio::ip::tcp::socket socket)
      : _server(server), _socket(std::move(socket)) {
    _server.Opened(+1);
  }
  ~FakeConnection() { _server.Opened(-1); }

  void Read() {
    // The read may take in more than one line; the rest stays in the buffer for the next call. On
    // an error or end of stream the callback returns and the connection goes with it.
    asio::async_read_until(_socket, _input, '\n',
                           [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                             if (error) return;
                             std::string line;
                             std::getline(std::istream(&self->_input), line);
                             if (!line.empty() && line.back() == '\r') line.pop_back();
                             self->Respond(self->_server.Answer(line));
                           });
  }

 private:
  void Respond(std::optional<std::string> answer) {
    if (!answer) return Read();
    if (*answer == FakeServer::kHangUp) {
      asio::error_code ignored;
      _socket.close(ignored);
      return;
    }
    // Kept in a member because the bytes must stay valid until the asynchronous write completes.
    _output = *answer + "\n";
    asio::async_write(_socket, asio::buffer(_output),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                        if (!error) self->Read();
                      });
  }

  FakeServer& _server;
  asio::ip::tcp::socket _socket;
  asio::streambuf _input;
  std::string _output;
};

FakeServer::FakeServer(Responder device_queries, bool handshake)
    : _device_queries(std::move(device_queries)),
      _handshake(handshake),
      _acceptor(_io, {asio::ip::make_address("127.0.0.1"), 0}) {
  // Must come before the thread starts, since run returns at once when there is no work.
  Accept();
  _thread = std::thread([this] { _io.run(); });
}

FakeServer::~FakeServer() {
  _io.stop();
  _thread.join();
}

std::string FakeServer::Address() const {
  return "127.0.0.1:" + std::to_string(_acceptor.local_endpoint().port());
}

void FakeServer::Accept() {
  _acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
    if (error) return;
    std::make_shared<FakeConnection>(*this, std::move(socket))->Read();
    Accept();
  });
}

void FakeServer::Opened(int change) {
  std::lock_guard lock(_mutex);
  _open += change;
  _changed.notify_all();
}

bool FakeServer::WaitForOpenConnections(int count) {
  std::unique_lock lock(_mutex);
  return _changed.wait_for(lock, std::chrono::seconds(5), [&] { return _open == count; });
}

std::optional<std::string> FakeServer::Answer(const std::string& line) const {
  if (!_handshake) return _device_queries(line);
  if (line.starts_with("INSTrument:SELect?")) return "\"SIM0\"";
  if (line.starts_with("EVENt:TOKen?")) return "0123456789ABCDEF0123456789ABCDEF";
  if (line.starts_with("EVENt:LISTen?")) return "1";
  // With the handshake on, a line without a question mark is a command and gets no answer.
  if (line.find('?') == std::string::npos) return std::nullopt;
  return _device_queries(line);
}

std::string ClosedAddress() {
  // Port 0 lets the system choose a free port, which closes again when the acceptor goes on
  // return.
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
}

}  // namespace korlib_test
