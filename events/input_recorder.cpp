// Writing the readings to the file in whole lines, once a second, and noticing when that fails.
#include "events/input_recorder.h"

#include <QDateTime>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "events/input_csv.h"

namespace orta {

InputRecorder::InputRecorder(QObject* parent) : QObject(parent) {
  _timer.setInterval(kFlushIntervalMs);
  connect(&_timer, &QTimer::timeout, this, &InputRecorder::flush);
}

InputRecorder::~InputRecorder() { stop(); }

QString InputRecorder::start(const QString& path) {
  stop();
  _file.setFileName(path);
  // Unbuffered: each flush is one write to the system, whose failure is seen at once.
  if (!_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    return _file.errorString();
  }
  const QByteArray header = input_csv::header();
  if (_file.write(header) != header.size()) {
    const QString reason = _file.errorString();
    _file.close();
    return reason;
  }
  _path = path;
  _written = 0;
  _timer.start();
  return {};
}

void InputRecorder::stop() {
  if (!_file.isOpen()) return;
  flush();
  _timer.stop();
  _file.close();
}

void InputRecorder::record(const Kor::AnalogDataStr& reading) {
  if (!_file.isOpen()) return;
  _pending += input_csv::line(QDateTime::currentDateTimeUtc(), input_csv::shown_values(reading));
  ++_pending_readings;
  if (_pending.size() >= kMaxPending) flush();
}

void InputRecorder::flush() {
  if (!_file.isOpen()) return;
  if (const QString gone = _file_gone(); !gone.isEmpty()) {
    _fail(gone);
    return;
  }
  if (_pending.isEmpty()) return;
  const qint64 written = _file.write(_pending);
  if (written != _pending.size()) {
    _fail(written < 0 ? _file.errorString()
                      : QStringLiteral("only part of the data could be written"));
    return;
  }
  _written += _pending_readings;
  _pending.clear();
  _pending_readings = 0;
}

// Removing or replacing an open file raises no write error: the writes would go to a file that
// no longer has the name. So its identity is checked before each write.
QString InputRecorder::_file_gone() const {
  struct stat named {};
  struct stat opened {};
  if (::stat(QFile::encodeName(_path).constData(), &named) != 0) {
    return QStringLiteral("the file is gone (%1)")
        .arg(QString::fromLocal8Bit(std::strerror(errno)));
  }
  if (::fstat(_file.handle(), &opened) != 0) {
    return QString::fromLocal8Bit(std::strerror(errno));
  }
  if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    return QStringLiteral("another file has taken its name");
  }
  return {};
}

void InputRecorder::_fail(const QString& reason) {
  _timer.stop();
  _pending.clear();
  _pending_readings = 0;
  _file.close();
  emit stopped_by_failure(_path, reason);
}

}  // namespace orta
