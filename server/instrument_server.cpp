// Accepting connections, within a bound on their number.
#include "instrument_server.h"

#include "session.h"

namespace orta::server {

InstrumentServer::InstrumentServer(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint,
                                   std::vector<Device> devices)
    : _io(io), _acceptor(io, endpoint), _devices(std::move(devices)) {
  Accept();
}

InstrumentServer::~InstrumentServer() {
  asio::error_code ignored;
  _acceptor.close(ignored);
  _workers.join();
}

void InstrumentServer::Accept() {
  _acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (!error) {
      // Answers and events are short lines: holding them back to fill a segment only adds delay.
      asio::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      std::shared_ptr<Session> session;
      {
        std::lock_guard lock(_mutex);
        std::erase_if(_sessions, [](const auto& entry) { return entry.second.expired(); });
        if (_sessions.size() < kMaxConnections) {
          std::uint64_t token = 0;
          do token = _tokens();
          while (token == 0 || _sessions.contains(token));
          session = std::make_shared<Session>(*this, std::move(socket), token);
          _sessions.emplace(token, session);
        }
      }
      // Beyond the bound the socket simply closes as it goes.
      if (session) session->Start();
    }
    Accept();
  });
}

std::shared_ptr<Session> InstrumentServer::ByToken(std::uint64_t token) {
  std::lock_guard lock(_mutex);
  const auto found = _sessions.find(token);
  return found == _sessions.end() ? nullptr : found->second.lock();
}

}  // namespace orta::server
