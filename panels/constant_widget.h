// "Constant Output": a constant frequency or amplitude on channel 1, 2 or both.
#pragma once

#include <QGroupBox>

#include <korlib/types.h>

#include "setups/setup.h"

class QComboBox;
class QLineEdit;

namespace Kor {
class SignalPath;
class VCO;
}  // namespace Kor

namespace orta {

class ConstantWidget : public QGroupBox {
  Q_OBJECT

 public:
  // The device objects are not owned and may be null (trial mode); sp is used for the phase
  // resync after a constant frequency.
  explicit ConstantWidget(Kor::VCO* vco, Kor::SignalPath* sp = nullptr, QWidget* parent = nullptr);

  Kor::VCO* vco = nullptr;
  Kor::SignalPath* sp = nullptr;
  QComboBox* channel = nullptr;
  QLineEdit* freq = nullptr;
  QLineEdit* amp = nullptr;
  // Each setting this panel sends successfully is written here, for saving a setup; not owned,
  // may be null.
  setups::Settings* sent = nullptr;

 signals:
  // An output that a successful constant setting made constant.
  void constantPressed(Kor::VCOOutput output);

 public slots:
  void set_freq();
  void set_amp();

 private:
  // The channel 1 output when ch covers channel 1, then the channel 2 output likewise.
  void _emit_constant(const Kor::RFChannel& ch, Kor::VCOOutput ch1_output,
                      Kor::VCOOutput ch2_output);
  void _record_constant(const Kor::RFChannel& ch, Kor::VCOOutput ch1_output,
                        Kor::VCOOutput ch2_output, double value);
};

}  // namespace orta
