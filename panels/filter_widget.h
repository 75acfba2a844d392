// "Filters": the VCO's CIC and IIR filters on, with their parameters, or off.
#pragma once

#include <QGroupBox>

#include "setups/setup.h"

class QLineEdit;

namespace Kor {
class VCO;
}

namespace orta {

class FilterWidget : public QGroupBox {
  Q_OBJECT

 public:
  // vco is not owned and may be null (trial mode).
  explicit FilterWidget(Kor::VCO* vco, QWidget* parent = nullptr);

  Kor::VCO* vco = nullptr;
  QLineEdit* cic_len = nullptr;
  QLineEdit* iir_cutoff = nullptr;
  QLineEdit* iir_stages = nullptr;
  // Each setting this panel sends successfully is written here, for saving a setup; not owned,
  // may be null.
  setups::Settings* sent = nullptr;

 public slots:
  void enable_cic();
  void disable_cic();
  void enable_iir();
  void disable_iir();
};

}  // namespace orta
