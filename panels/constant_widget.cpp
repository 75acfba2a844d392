// Constant frequency and amplitude, and the notice to the routing panel of what went constant.
#include "panels/constant_widget.h"
#include "widgets/accessible_names.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <exception>

#include <korlib/signal_path.h>
#include <korlib/vco.h>

#include "panels/channel_from_text.h"
#include "panels/number_reading.h"
#include "widgets/error_box.h"
#include "workflows/initial_values.h"

namespace orta {

// Builds the panel and ties each button to its handler. A press reads the channel and one field,
// calls the VCO, emits constantPressed for the outputs concerned and then records the value in
// sent. Both fields start empty, and read_real throws on empty text, so a press before typing
// sends nothing.
ConstantWidget::ConstantWidget(Kor::VCO* vco_, Kor::SignalPath* sp_, QWidget* parent)
    : QGroupBox(QStringLiteral("Constant Output"), parent), vco(vco_), sp(sp_) {
  channel = new QComboBox(this);
  // These texts are parsed again by channel_from_text, so a new entry here needs a matching case
  // there.
  channel->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("Both")});
  channel->setCurrentText(QString::fromUtf8(initial::kChannelChoice));
  freq = new QLineEdit(this);
  amp = new QLineEdit(this);
  auto* btn_freq = new QPushButton(QStringLiteral("Set Frequency"), this);
  auto* btn_amp = new QPushButton(QStringLiteral("Set Amplitude"), this);

  auto* grid = new QGridLayout(this);
  grid->addWidget(label_for(new QLabel(QStringLiteral("Channel"), this), channel), 0, 0);
  grid->addWidget(channel, 0, 1);
  grid->addWidget(label_for(new QLabel(QStringLiteral("Frequency (MHz)"), this), freq), 1, 0);
  grid->addWidget(freq, 1, 1);
  grid->addWidget(btn_freq, 1, 2);
  grid->addWidget(label_for(new QLabel(QStringLiteral("Amplitude (%)"), this), amp), 2, 0);
  grid->addWidget(amp, 2, 1);
  grid->addWidget(btn_amp, 2, 2);
  focus_in_order({channel, freq, btn_freq, amp, btn_amp});

  connect(btn_freq, &QPushButton::clicked, this, &ConstantWidget::set_freq);
  connect(btn_amp, &QPushButton::clicked, this, &ConstantWidget::set_amp);
}

void ConstantWidget::_emit_constant(const Kor::RFChannel& ch, Kor::VCOOutput ch1_output,
                                    Kor::VCOOutput ch2_output) {
  if (ch == Kor::RFChannel(1) || ch.IsAll()) {
    emit constantPressed(ch1_output);
  }
  if (ch == Kor::RFChannel(2) || ch.IsAll()) {
    emit constantPressed(ch2_output);
  }
}

// Stores the value only in rows whose recorded mode is CONSTANT, so it has to run after
// constantPressed has been emitted. With Both and 80, if only the channel 1 row has become
// constant, that row takes 80 and the channel 2 row is left alone.
void ConstantWidget::_record_constant(const Kor::RFChannel& ch, Kor::VCOOutput ch1_output,
                                      Kor::VCOOutput ch2_output, double value) {
  if (sent == nullptr) {
    return;
  }
  // The value belongs to a row that the routing panel has just sent as constant; a row whose
  // switch failed keeps what it had.
  for (const std::size_t i : setups::ChannelIndices(ch)) {
    // The enumerator's own value is the index into routing, so the table's order must stay in step
    // with Kor::VCOOutput.
    auto& row = sent->routing[static_cast<std::size_t>(i == 0 ? ch1_output : ch2_output)];
    if (row && row->mode == Kor::VCOTracking::CONSTANT) {
      row->constant = value;
    }
  }
}

// Channel and number are both read before the VCO is called, so a text that cannot be read throws
// with nothing sent or emitted.
void ConstantWidget::set_freq() {
  on_device(vco, [&] {
    const Kor::RFChannel ch = channel_from_text(channel->currentText());
    const double frequency = read_real(freq->text());
    const bool accepted = vco->SetConstantFrequency(Kor::MHz(frequency), ch);
    // Emitting comes before recording because the routing panel's reaction is what turns the rows
    // constant; in the opposite order _record_constant would still see the old modes and skip
    // them.
    _emit_constant(ch, Kor::VCOOutput::CH1_FREQUENCY, Kor::VCOOutput::CH2_FREQUENCY);
    if (accepted) {
      _record_constant(ch, Kor::VCOOutput::CH1_FREQUENCY, Kor::VCOOutput::CH2_FREQUENCY, frequency);
    }
    if (sp != nullptr) {
      // A new constant frequency leaves the channels out of phase until they are resynchronised.
      sp->PhaseResync();
    }
  });
}

// Follows the same order as set_freq, with the amplitude outputs and without a phase resync.
void ConstantWidget::set_amp() {
  on_device(vco, [&] {
    const Kor::RFChannel ch = channel_from_text(channel->currentText());
    const double amplitude = read_real(amp->text());
    const bool accepted = vco->SetConstantAmplitude(Kor::Percent(amplitude), ch);
    _emit_constant(ch, Kor::VCOOutput::CH1_AMPLITUDE, Kor::VCOOutput::CH2_AMPLITUDE);
    if (accepted) {
      _record_constant(ch, Kor::VCOOutput::CH1_AMPLITUDE, Kor::VCOOutput::CH2_AMPLITUDE, amplitude);
    }
  });
}

}  // namespace orta
