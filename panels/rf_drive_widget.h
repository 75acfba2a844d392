// "RF Drive Controls": the amplifier, the DDS power and the two channel wipers.
#pragma once

#include <QGroupBox>

#include <korlib/types.h>

#include "setups/setup.h"
#include "workflows/startup_state.h"

class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace Kor {
class SignalPath;
class SystemFunc;
}  // namespace Kor

namespace orta {

class RFDriveWidget : public QGroupBox {
  Q_OBJECT

 public:
  // What the controls show, for the startup state save.
  using StartupValues = DriveStartupValues;

  // The device objects are not owned and may be null (trial mode).
  RFDriveWidget(Kor::SignalPath* sp, Kor::SystemFunc* sysf, QWidget* parent = nullptr);

  StartupValues get_startup_values() const;
  // Moves one of the three sliders to `v` and shows it on its label, sending nothing.
  void show_level(QSlider* slider, int v);

  Kor::SignalPath* sp = nullptr;
  Kor::SystemFunc* sysf = nullptr;
  bool sync_wipers = false;

  QPushButton* tgl_amp_enable = nullptr;
  QPushButton* btn_sync_wipers = nullptr;
  QSlider* sld_dds = nullptr;
  QSlider* sld_w1 = nullptr;
  QSlider* sld_w2 = nullptr;
  QLabel* lbl_dds = nullptr;
  QLabel* lbl_w1 = nullptr;
  QLabel* lbl_w2 = nullptr;
  // Each setting this panel sends successfully is written here, for saving a setup; not owned,
  // may be null.
  setups::Settings* sent = nullptr;

 public slots:
  void on_amp_enable_toggled(bool enabled);
  void on_sync_wipers_toggled(bool enabled);
  void on_dds_changed(int v);
  void on_w1_changed(int v);
  void on_w2_changed(int v);

 private:
  QVBoxLayout* _make_vslider_column(const QString& title, QSlider* slider, QLabel* value_label);
  void _send_wiper(Kor::AmplitudeControl source, int v, int channel, const QString& prefix);

  // True while the panel itself moves a wiper slider (a QScopedValueRollback sets it for the
  // move), so that the move is not mirrored back.
  bool _sync_guard = false;
};

}  // namespace orta
