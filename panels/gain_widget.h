// "Digital Gain": the VCO's digital gain, 1x, 2x, 4x or 8x.
#pragma once

#include <QGroupBox>

#include <map>

#include "setups/setup.h"

class QAbstractButton;
class QRadioButton;

namespace Kor {
class VCO;
}

namespace orta {

class GainWidget : public QGroupBox {
  Q_OBJECT

 public:
  // vco is not owned and may be null (trial mode).
  explicit GainWidget(Kor::VCO* vco, QWidget* parent = nullptr);

  Kor::VCO* vco = nullptr;
  // Gain factor to its button: 1, 2, 4, 8.
  std::map<int, QRadioButton*> gains;
  // Each setting this panel sends successfully is written here, for saving a setup; not owned,
  // may be null.
  setups::Settings* sent = nullptr;

 private:
  void _on_toggled(QAbstractButton* button, bool checked);
};

}  // namespace orta
