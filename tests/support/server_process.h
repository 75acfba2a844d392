// The program's tests' view of the one kor-server launcher (server/launcher): Qt texts, and an
// empty address instead of a failure when the server does not start.
#pragma once

#include <QString>
#include <memory>

namespace korlib_test {
class ServerProcess;
}

namespace orta::test {

class ServerProcess {
 public:
  // With a trace, the server's devices write the commands they receive to trace_path().
  // `device_delay` is kor-server's --device-delay: "5" or "5,download=60000".
  explicit ServerProcess(const QString& systems = QStringLiteral("Orta"), bool trace = false,
                         const QString& device_delay = QStringLiteral("5"));
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // "127.0.0.1:PORT", empty when the server did not start.
  const QString& address() const { return _address; }
  QString trace_path() const;
  QString trace() const;
  // The directory of the devices' memory files.
  QString state_dir() const;

  // Ends the server as SIGTERM does, and waits: its devices have written their memory.
  void stop();
  // Ends it at once, as a crash or a pulled plug would.
  void kill();

 private:
  std::unique_ptr<korlib_test::ServerProcess> _server;
  QString _address;
};

}  // namespace orta::test
