// Recording the input readings to a CSV file while the operator lets it run.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <korlib/types.h>

namespace orta {

// Each reading becomes one line (input_csv), kept in memory until the next flush, which writes
// them with one system call at least once a second: a crash loses at most the last second, and
// the file always ends in whole lines but for the one that a crash cut. A failed write, or a
// file that was removed or replaced, stops the recording; what was written stays.
class InputRecorder : public QObject {
  Q_OBJECT

 public:
  static constexpr int kFlushIntervalMs = 1000;
  // Bytes kept for the next flush at most (about 800 readings); beyond it a flush comes at once,
  // so that a flood of readings cannot grow the buffer.
  static constexpr qsizetype kMaxPending = 64 * 1024;

  explicit InputRecorder(QObject* parent = nullptr);
  ~InputRecorder() override;

  // Starts a new file at `path`, replacing one that exists, with the header line. Returns an
  // empty text when recording, otherwise why it could not start.
  QString start(const QString& path);
  // Writes what is pending and closes the file. Nothing happens when not recording.
  void stop();

  bool is_recording() const { return _file.isOpen(); }
  QString path() const { return _path; }
  // Readings written to the file so far (flushed ones only).
  qint64 readings_written() const { return _written; }

 public slots:
  // Adds a reading, stamped with the time it arrived; ignored when not recording.
  void record(const Kor::AnalogDataStr& reading);
  // Writes the readings kept so far; stops with stopped_by_failure when that fails.
  void flush();

 signals:
  // The recording stopped by itself; `reason` says why. The file keeps what was written before.
  void stopped_by_failure(const QString& path, const QString& reason);

 private:
  QString _file_gone() const;
  void _fail(const QString& reason);

  QFile _file;
  QString _path;
  QByteArray _pending;
  qint64 _pending_readings = 0;
  qint64 _written = 0;
  QTimer _timer;
};

}  // namespace orta
