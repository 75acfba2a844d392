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
  explicit ServerProcess(const QString& systems = QStringLiteral("Orta"), bool trace = false);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // "127.0.0.1:PORT", empty when the server did not start.
  const QString& address() const { return _address; }
  QString trace_path() const { return _state.filePath(QStringLiteral("trace.txt")); }
  QString trace() const;

 private:
  QTemporaryDir _state;
  QProcess _process;
  QString _address;
};

}  // namespace orta::test
