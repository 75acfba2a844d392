// The scripted server: one I/O thread, one line at a time per connection.
#include "fake_server.h"

#include <memory>

namespace korlib_test {

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Answerer = std::function<std::optional<std::string>(const std::string&)>;

  Connection(asio::ip::tcp::socket socket, Answerer answer)
      : _socket(std::move(socket)), _answer(std::move(answer)) {}

  void Read() {
    asio::async_read_until(_socket, _input, '\n',
                           [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                             if (error) return;
                             std::string line;
                             std::getline(std::istream(&self->_input), line);
                             if (!line.empty() && line.back() == '\r') line.pop_back();
                             self->Respond(self->_answer(line));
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
    _output = *answer + "\n";
    asio::async_write(_socket, asio::buffer(_output),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                        if (!error) self->Read();
                      });
  }

  asio::ip::tcp::socket _socket;
  Answerer _answer;
  asio::streambuf _input;
  std::string _output;
};

}  // namespace

FakeServer::FakeServer(Responder device_queries)
    : _device_queries(std::move(device_queries)),
      _acceptor(_io, {asio::ip::make_address("127.0.0.1"), 0}) {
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
    std::make_shared<Connection>(std::move(socket), [this](const std::string& line) {
      return Answer(line);
    })->Read();
    Accept();
  });
}

std::optional<std::string> FakeServer::Answer(const std::string& line) const {
  if (line.starts_with("INSTrument:SELect?")) return "\"SIM0\"";
  if (line.starts_with("EVENt:TOKen?")) return "0123456789ABCDEF";
  if (line.starts_with("EVENt:LISTen?")) return "1";
  if (line.find('?') == std::string::npos) return std::nullopt;
  return _device_queries(line);
}

std::string ClosedAddress() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
}

}  // namespace korlib_test
