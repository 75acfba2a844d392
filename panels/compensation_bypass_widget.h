// "Compensation Bypass": bypass the amplitude or the phase compensation of the image path.
#pragma once

#include <QGroupBox>

#include "setups/setup.h"
#include "workflows/startup_state.h"

class QPushButton;

namespace Kor {
class SignalPath;
}

namespace orta {

class CompensationBypassWidget : public QGroupBox {
  Q_OBJECT

 public:
  // What the toggles show, for the startup state save.
  using StartupValues = BypassStartupValues;

  // sp is not owned and may be null (trial mode).
  explicit CompensationBypassWidget(Kor::SignalPath* sp, QWidget* parent = nullptr);

  StartupValues get_startup_values() const;

  Kor::SignalPath* sp = nullptr;
  QPushButton* tgl_bypass_amp = nullptr;
  QPushButton* tgl_bypass_phase = nullptr;
  // Each setting this panel sends successfully is written here, for saving a setup; not owned,
  // may be null.
  setups::Settings* sent = nullptr;

 public slots:
  void on_bypass_changed(bool checked);

 private:
  void _apply_bypass_to_device();
};

}  // namespace orta
