// The Monitoring tab's "Record…" control: records every reading to a CSV file until "Stop".
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace orta {

class InputRecorder;
class VCOEventBridge;

class RecordingControl : public QWidget {
  Q_OBJECT

 public:
  // Readings come through `event_bridge`; without one (trial mode) the control is disabled.
  explicit RecordingControl(VCOEventBridge* event_bridge, QWidget* parent = nullptr);
  // Ends a running recording, writing what is pending; a failure then is not reported, since the
  // panel is going away.
  ~RecordingControl() override;

  // Where the file dialog starts; after a choice, the folder of the chosen file.
  QString folder() const { return _folder; }
  void set_folder(const QString& folder) { _folder = folder; }

  // Starts recording to `path`; an error box says why when it cannot. True when recording.
  bool start_recording(const QString& path);
  void stop_recording();

  InputRecorder* recorder = nullptr;
  QPushButton* btn_record = nullptr;
  QLabel* lbl_status = nullptr;

 public slots:
  // "Record…" asks for a file and starts; "Stop" stops.
  void toggle();

 private:
  QString _choose_file();
  void _on_failure(const QString& path, const QString& what_happened, const QString& kept);
  void _show_idle();

  VCOEventBridge* _bridge = nullptr;
  QString _folder;
};

}  // namespace orta
