// Starting and stopping a recording, and telling the operator when it stopped by itself.
#include "monitoring/recording_control.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "device/device_handle.h"
#include "monitoring/input_csv.h"
#include "monitoring/input_recorder.h"
#include "monitoring/vco_event_bridge.h"

namespace orta {

namespace {

// Runs a recording from one button. A click goes to toggle(), which either stops or asks for a
// file and passes it to start_recording(); the recorder is started first and connected to the
// bridge's readings only once that has worked. Stopping goes the other way, connection first and
// recorder second. A failure the recorder reports takes the same stop path before the operator is
// told. The recorder's is_recording() decides what a click means; the button text and the label
// merely follow.
const QString kRecord = QStringLiteral("Record\u2026");
const QString kStop = QStringLiteral("Stop");
const QString kBoxTitle = QStringLiteral("Recording Stopped");

}  // namespace

RecordingControl::RecordingControl(VCOEventBridge* event_bridge, QWidget* parent)
    : QWidget(parent), _bridge(event_bridge) {
  recorder = new InputRecorder(this);
  btn_record = new QPushButton(kRecord, this);
  btn_record->setAccessibleName(QStringLiteral("Record inputs"));
  btn_record->setAccessibleDescription(
      QStringLiteral("Writes every reading of both inputs to a CSV file until Stop"));
  lbl_status = new QLabel(this);
  lbl_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(btn_record);
  layout->addWidget(lbl_status, 1);

  connect(btn_record, &QPushButton::clicked, this, &RecordingControl::toggle);
  connect(recorder, &InputRecorder::stopped_by_failure, this, &RecordingControl::_on_failure);
  _show_idle();
  if (_bridge == nullptr) {
    btn_record->setEnabled(false);
    btn_record->setToolTip(QString::fromUtf8(kTrialModeNoDevice));
  }
}

RecordingControl::~RecordingControl() {
  // The recorder, a child, would otherwise end the recording in its own destructor, after this
  // object's part is gone, and report a failure of its last write to a half-destroyed control.
  disconnect(recorder, &InputRecorder::stopped_by_failure, this, &RecordingControl::_on_failure);
  if (_bridge != nullptr) {
    disconnect(_bridge, &VCOEventBridge::voltage_delivered, recorder, &InputRecorder::record);
  }
  recorder->stop();
}

void RecordingControl::toggle() {
  if (recorder->is_recording()) {
    stop_recording();
    return;
  }
  const QString path = _choose_file();
  if (!path.isEmpty()) start_recording(path);
}

bool RecordingControl::start_recording(const QString& path) {
  // The method is public, so the disabled button alone does not keep callers out; without a bridge
  // there would be nothing to connect.
  if (_bridge == nullptr) return false;
  // An empty reason means the recorder has started. On failure the button and label have not been
  // touched yet, so they still show the idle state.
  if (const QString reason = recorder->start(path); !reason.isEmpty()) {
    // Both texts go into a single arg() call, so a "%2" inside a path is not mistaken for a place
    // marker.
    QMessageBox::critical(this, QStringLiteral("Recording Failed"),
                          QStringLiteral("Could not record to %1: %2")
                              .arg(input_csv::shortened(path), input_csv::shortened(reason)));
    return false;
  }
  // Connected only while recording, so that the monitor pays nothing for it otherwise.
  // On the GUI thread, after the displays and the history have taken the same reading.
  connect(_bridge, &VCOEventBridge::voltage_delivered, recorder, &InputRecorder::record);
  btn_record->setText(kStop);
  lbl_status->setText(QStringLiteral("Recording to %1").arg(QFileInfo(path).fileName()));
  lbl_status->setToolTip(path);
  return true;
}

void RecordingControl::stop_recording() {
  if (_bridge != nullptr) {
    disconnect(_bridge, &VCOEventBridge::voltage_delivered, recorder, &InputRecorder::record);
  }
  recorder->stop();
  _show_idle();
}

QString RecordingControl::_choose_file() {
  // The quoted parts are literal, since a bare "s" would be read as seconds. A click at 14:07:09
  // suggests a name ending in "-140709.csv".
  const QString name =
      QDateTime::currentDateTime().toString(QStringLiteral("'inputs-'yyyyMMdd-HHmmss'.csv'"));
  QFileDialog dialog(this, QStringLiteral("Record Inputs"),
                     _folder.isEmpty() ? QString() : QDir(_folder).filePath(name),
                     QStringLiteral("CSV files (*.csv);;All files (*)"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  // Without a remembered folder the dialog opens in its default one, so the name is set here
  // instead of through the path above.
  if (_folder.isEmpty()) dialog.selectFile(name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  const QString path = dialog.selectedFiles().constFirst();
  // Reached only after an accepted choice, so cancelling keeps the earlier folder.
  _folder = QFileInfo(path).absolutePath();
  return path;
}

void RecordingControl::_on_failure(const QString& path, const QString& what_happened,
                                   const QString& kept) {
  // Stopped before the box opens, because the box runs its own event loop and readings would go on
  // reaching the recorder behind it.
  stop_recording();
  QMessageBox::critical(
      this, kBoxTitle,
      QStringLiteral("Recording to %1 stopped: %2.\n%3")
          .arg(input_csv::shortened(path), input_csv::shortened(what_happened), kept));
}

void RecordingControl::_show_idle() {
  btn_record->setText(kRecord);
  lbl_status->setText(QStringLiteral("Not recording"));
  lbl_status->setToolTip(QString());
}

}  // namespace orta
