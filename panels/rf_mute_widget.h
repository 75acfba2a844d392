// "RF Mute Control": run, mute, or leave to the control pin, each RF channel.
#pragma once

#include <QGroupBox>

#include <korlib/types.h>

class QAbstractButton;
class QGridLayout;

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

 private:
  void _create_row(QGridLayout* layout, int row, const QString& label, Kor::RFChannel channel);
  void _on_toggled(QAbstractButton* button, Kor::RFChannel channel, bool checked);
};

}  // namespace orta
