// Recording the input readings to a CSV file while the operator lets it run.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

#include <korlib/types.h>

namespace orta {

class RecordingWriter;

// Each reading becomes one line (input_csv), kept in memory until the next flush, at least once a
// second, which hands them to the recording's own thread (RecordingWriter): it writes them and
// puts them on disk (fdatasync) at most once a second, so a crash of the program or of the
// machine loses at most the last second or two, and a slow disk never holds up the window. The
// file always ends in whole lines. A failed write, or a file that was removed or replaced, stops
// the recording.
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
  // Writes what is pending, puts it on disk and closes the file, waiting for the recording's
  // thread to do so. Nothing happens when not recording.
  void stop();

  bool is_recording() const { return _writer != nullptr; }
  QString path() const { return _path; }
  // Readings in the file so far (written by the recording's thread).
  qint64 readings_written() const;

 public slots:
  // Adds a reading, stamped with the time it arrived; ignored when not recording.
  void record(const Kor::AnalogDataStr& reading);
  // Hands the readings kept so far to the recording's thread; stops with stopped_by_failure when
  // the writing has failed.
  void flush();

 signals:
  // The recording stopped by itself: `what_happened` says why ("the disk is full (...)"), `kept`
  // what the file holds now, as sentences for the operator.
  void stopped_by_failure(const QString& path, const QString& what_happened, const QString& kept);

 private:
  void _fail();

  std::unique_ptr<RecordingWriter> _writer;
  QString _path;
  QByteArray _pending;
  qint64 _written_before = 0;  // by the recording that ended last
  QTimer _timer;
};

}  // namespace orta
