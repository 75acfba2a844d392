// "Ranges": the frequency and amplitude limits of the VCO outputs, per channel or for both.
#pragma once

#include <QGroupBox>

#include "setups/setup.h"

class QComboBox;
class QLineEdit;

namespace Kor {
class VCO;
}

namespace orta {

class RangeWidget : public QGroupBox {
  Q_OBJECT

 public:
  // vco is not owned and may be null (trial mode).
  explicit RangeWidget(Kor::VCO* vco, QWidget* parent = nullptr);

  Kor::VCO* vco = nullptr;
  QComboBox* channel = nullptr;
  QLineEdit* f_min = nullptr;
  QLineEdit* f_max = nullptr;
  QLineEdit* a_min = nullptr;
  QLineEdit* a_max = nullptr;
  // Each setting this panel sends successfully is written here, for saving a setup; not owned,
  // may be null.
  setups::Settings* sent = nullptr;

 public slots:
  void set_freq();
  void set_amp();
};

}  // namespace orta
