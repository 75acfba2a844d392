// Starting and stopping kor-server for the program's tests.
#include "support/server_process.h"

#include <QFile>
#include <QProcessEnvironment>

namespace orta::test {

ServerProcess::ServerProcess(const QString& systems, bool trace, const QString& device_delay) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  if (trace) environment.insert(QStringLiteral("KOR_SIM_TRACE"), trace_path());
  _process.setProcessEnvironment(environment);
  _process.start(QStringLiteral(KOR_SERVER_PROGRAM),
                 {"--port", "0", "--state-dir", _state.path(), "--systems", systems,
                  "--device-delay", device_delay});
  if (!_process.waitForReadyRead(10000)) return;
  // "kor-server: listening on 127.0.0.1:PORT (SIM0)"
  _address = QString::fromUtf8(_process.readLine()).section(' ', 3, 3);
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::stop() {
  if (_process.state() == QProcess::NotRunning) return;
  _process.terminate();
  _process.waitForFinished(5000);
}

void ServerProcess::kill() {
  if (_process.state() == QProcess::NotRunning) return;
  _process.kill();
  _process.waitForFinished(5000);
}

QString ServerProcess::trace() const {
  QFile file(trace_path());
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace orta::test
