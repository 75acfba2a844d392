// kor-server in a process of its own on a free loopback port, for tests of the programs that reach
// it through the device library's network module.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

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
  QString trace_path() const { return _state.filePath(QStringLiteral("trace.txt")); }
  QString trace() const;
  // The directory of the devices' memory files.
  QString state_dir() const { return _state.path(); }

  // Ends the server as SIGTERM does, and waits: its devices have written their memory.
  void stop();
  // Ends it at once, as a crash or a pulled plug would.
  void kill();

 private:
  QTemporaryDir _state;
  QProcess _process;
  QString _address;
};

}  // namespace orta::test
