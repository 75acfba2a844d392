// The program's tests start and stop kor-server through the one launcher.
#include "support/server_process.h"

#include <QFile>
#include <exception>

#include "kor_server_process.h"

namespace orta::test {

ServerProcess::ServerProcess(const QString& systems, bool trace, const QString& device_delay) {
  try {
    _server = std::make_unique<korlib_test::ServerProcess>(
        korlib_test::ServerProcess::Options{.systems = systems.toStdString(),
                                            .device_delay = device_delay.toStdString(),
                                            .trace = trace,
                                            .extra_arguments = {}});
    _address = QString::fromStdString(_server->Address());
  } catch (const std::exception&) {
    // The tests check the empty address and say that the server did not start.
  }
}

ServerProcess::~ServerProcess() = default;

QString ServerProcess::trace_path() const {
  return _server ? QString::fromStdString(_server->TracePath().string()) : QString();
}

QString ServerProcess::trace() const {
  QFile file(trace_path());
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString ServerProcess::state_dir() const {
  return _server ? QString::fromStdString(_server->StateDirectory().string()) : QString();
}

void ServerProcess::stop() {
  if (_server) _server->Stop();
}

void ServerProcess::kill() {
  if (_server) _server->Kill();
}

}  // namespace orta::test
