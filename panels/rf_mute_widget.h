// "RF Mute Control": run, mute, or leave to the control pin, each RF channel.
#pragma once

#include <QGroupBox>

#include <array>

#include <korlib/types.h>

#include "setups/setup.h"

class QAbstractButton;
class QGridLayout;
class QRadioButton;

namespace Kor {
class VCO;
}

namespace orta {

class RFMuteWidget : public QGroupBox {
  Q_OBJECT

 public:
  // vco is not owned and may be null (trial mode).
  explicit RFMuteWidget(Kor::VCO* vco, QWidget* parent = nullptr);

  Kor::VCO* vco = nullptr;
  // Per channel, "Run", "Mute", "Pin Control".
  std::array<std::array<QRadioButton*, 3>, 2> rows{};
  // Each setting this panel sends successfully is written here, for saving a setup; not owned,
  // may be null.
  setups::Settings* sent = nullptr;

 private:
  void _create_row(QGridLayout* layout, int row, const QString& label, Kor::RFChannel channel);
  void _on_toggled(QAbstractButton* button, Kor::RFChannel channel, bool checked);
};

}  // namespace orta
