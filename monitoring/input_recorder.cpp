// Keeping the readings in whole lines and handing them to the recording's thread once a second,
// and saying what happened when the writing fails.
#include "monitoring/input_recorder.h"

#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "monitoring/input_csv.h"
#include "monitoring_loop/recording_writer.h"

namespace orta {

namespace {

// strerror answers in the locale's encoding, hence fromLocal8Bit. The error number comes in as an
// argument, so a caller must read errno before any other call can change it.
QString system_text(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString readings(std::int64_t rows) {
  return rows == 1 ? QStringLiteral("1 reading") : QStringLiteral("%1 readings").arg(rows);
}

// What happened, as the box says it after "Recording to <path> stopped: ".
QString what_happened(const RecordingWriter::Failure& failure) {
  using Kind = RecordingWriter::Failure::Kind;
  switch (failure.kind) {
    case Kind::Removed:
      return QStringLiteral("the file was deleted");
    case Kind::Replaced:
      return QStringLiteral("another file has taken its name");
    case Kind::DiskFull:
      return QStringLiteral("the disk is full (%1)").arg(system_text(failure.error));
    case Kind::TooLarge:
      return QStringLiteral("the file has reached the largest size allowed (%1)")
          .arg(system_text(failure.error));
    case Kind::NotAllowed:
      return QStringLiteral("writing to the file is not permitted (%1)")
          .arg(system_text(failure.error));
    case Kind::WriteFailed:
      return QStringLiteral("writing failed (%1)").arg(system_text(failure.error));
    case Kind::Backlog:
      return QStringLiteral("the disk has not taken the readings for too long");
  }
  // Reached only by a kind not listed above. With no default case, the compiler can warn when a
  // new kind has no text here.
  return {};
}

// What the file holds now; a file that was deleted holds nothing the operator can reach.
QString what_is_kept(const RecordingWriter::Failure& failure) {
  using Kind = RecordingWriter::Failure::Kind;
  if (failure.kind == Kind::Removed) {
    return QStringLiteral("The %1 written to it went with it.").arg(readings(failure.rows));
  }
  if (failure.kind == Kind::Replaced) {
    return QStringLiteral("The %1 written until then are no longer in the file of that name.")
        .arg(readings(failure.rows));
  }
  // Checked after Removed and Replaced, since a torn line matters only while the file is still
  // found under its name.
  if (failure.torn_line_left) {
    return QStringLiteral("The file holds the %1 written until then, and part of one more line.")
        .arg(readings(failure.rows));
  }
  return QStringLiteral("The file holds the %1 written until then, each on a whole line.")
      .arg(readings(failure.rows));
}

}  // namespace

InputRecorder::InputRecorder(QObject* parent) : QObject(parent) {
  // Only sets the interval; the timer runs from a successful start() until the recording ends.
  _timer.setInterval(kFlushIntervalMs);
  connect(&_timer, &QTimer::timeout, this, &InputRecorder::flush);
}

InputRecorder::~InputRecorder() { stop(); }

QString InputRecorder::start(const QString& path) {
  // An earlier recording ends before the open, because `path` may name the same file and O_TRUNC
  // would empty it while its writer was still at work.
  stop();
  const QByteArray name = QFile::encodeName(path);
  const int fd =
      ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return system_text(errno);
  const QByteArray header = input_csv::header();
  qsizetype done = 0;
  // write() may take only part of the bytes, so `done` moves on by what was taken and the rest is
  // offered again.
  while (done < header.size()) {
    const auto wrote =
        ::write(fd, header.constData() + done, static_cast<size_t>(header.size() - done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write that takes 0 bytes sets no errno, so it is reported as a full disk. The text is
      // made before close(), which could overwrite errno.
      const QString reason = system_text(wrote < 0 ? errno : ENOSPC);
      ::close(fd);
      return reason;
    }
    done += wrote;
  }
  _writer = std::make_unique<RecordingWriter>(fd, name.toStdString(),
                                              static_cast<std::uint64_t>(header.size()));
  _path = path;
  _written_before = 0;
  _timer.start();
  return {};
}

void InputRecorder::stop() {
  if (!_writer) return;
  flush();
  _timer.stop();
  _pending.clear();
  _writer->finish();
  _written_before = _writer->rows_written();
  _writer.reset();
}

qint64 InputRecorder::readings_written() const {
  return _writer ? _writer->rows_written() : _written_before;
}

void InputRecorder::record(const Kor::AnalogDataStr& reading) {
  if (!_writer) return;
  // The time is taken here, on arrival; taken at the flush, a whole second's readings would share
  // nearly one stamp.
  _pending += input_csv::line(QDateTime::currentDateTimeUtc(), input_csv::shown_values(reading));
  // Tested after adding, so the buffer can pass the limit by part of one line: 65,500 bytes plus a
  // line of 80 make 65,580, over 65,536, and are handed over at once.
  if (_pending.size() >= kMaxPending) flush();
}

void InputRecorder::flush() {
  if (!_writer) return;
  // Looked at before the empty check, so that a failure on the writer's thread is noticed at the
  // next tick even when no new readings come.
  if (_writer->failure()) {
    _fail();
    return;
  }
  if (_pending.isEmpty()) return;
  const bool handed = _writer->hand(_pending.toStdString());
  _pending.clear();
  if (!handed) _fail();
}

void InputRecorder::_fail() {
  const auto failure = _writer->failure();
  _timer.stop();
  _pending.clear();
  // A disk that took nothing for so long may never answer: its thread finishes on its own.
  if (failure && failure->kind == RecordingWriter::Failure::Kind::Backlog) _writer->abandon();
  // Read while the writer still exists, so that readings_written() can go on giving the count
  // after the reset.
  _written_before = _writer->rows_written();
  _writer.reset();
  // Emitted last, when is_recording() is already false, so a directly connected slot sees the
  // recording as ended.
  if (failure) emit stopped_by_failure(_path, what_happened(*failure), what_is_kept(*failure));
}

}  // namespace orta
