// The range panel's grid and its two buttons' handlers.
#include "panels/range_widget.h"
#include "widgets/accessible_names.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <exception>

#include <korlib/vco.h>

#include "panels/channel_from_text.h"
#include "panels/number_reading.h"
#include "widgets/error_box.h"
#include "workflows/initial_values.h"

namespace orta {

// Builds the grid and connects one button per kind of range. Both handlers share the channel
// selector: they read it and two limits, make a single VCO call for the chosen channel or
// channels, and copy the accepted limits into sent. The four limit fields start empty, so both
// limits of a pair must be typed before its button can send anything.
RangeWidget::RangeWidget(Kor::VCO* vco_, QWidget* parent)
    : QGroupBox(QStringLiteral("Ranges"), parent), vco(vco_) {
  channel = new QComboBox(this);
  channel->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("Both")});
  // On a combo box that is not editable, setCurrentText selects only an existing entry; a
  // kChannelChoice that matches none would leave the first entry, "1", selected.
  channel->setCurrentText(QString::fromUtf8(initial::kChannelChoice));
  f_min = new QLineEdit(this);
  f_max = new QLineEdit(this);
  a_min = new QLineEdit(this);
  a_max = new QLineEdit(this);
  auto* btn_freq = new QPushButton(QStringLiteral("Set Frequency Range"), this);
  auto* btn_amp = new QPushButton(QStringLiteral("Set Amplitude Range"), this);

  auto* grid = new QGridLayout(this);
  grid->addWidget(label_for(new QLabel(QStringLiteral("Channel"), this), channel), 0, 0);
  grid->addWidget(channel, 0, 1);
  grid->addWidget(label_for(new QLabel(QStringLiteral("Freq Min (MHz)"), this), f_min), 1, 0);
  grid->addWidget(f_min, 1, 1);
  grid->addWidget(label_for(new QLabel(QStringLiteral("Freq Max (MHz)"), this), f_max), 1, 2);
  grid->addWidget(f_max, 1, 3);
  grid->addWidget(btn_freq, 1, 4);
  grid->addWidget(label_for(new QLabel(QStringLiteral("Ampl Min (%)"), this), a_min), 2, 0);
  grid->addWidget(a_min, 2, 1);
  grid->addWidget(label_for(new QLabel(QStringLiteral("Ampl Max (%)"), this), a_max), 2, 2);
  grid->addWidget(a_max, 2, 3);
  grid->addWidget(btn_amp, 2, 4);
  focus_in_order({channel, f_min, f_max, btn_freq, a_min, a_max, btn_amp});

  connect(btn_freq, &QPushButton::clicked, this, &RangeWidget::set_freq);
  connect(btn_amp, &QPushButton::clicked, this, &RangeWidget::set_amp);
}

// The channel, the lower and the upper limit are read in that order, and the first one that cannot
// be read ends the handler by an exception, before the device or the record is touched.
void RangeWidget::set_freq() {
  on_device(vco, [&] {
    const Kor::RFChannel ch = channel_from_text(channel->currentText());
    const double lower = read_real(f_min->text());
    const double upper = read_real(f_max->text());
    // What was typed goes to the device unchecked; the device refuses what it cannot do.
    if (vco->SetFrequencyRange(Kor::MHz(lower), Kor::MHz(upper), ch) && sent != nullptr) {
      // One device call covers the whole of ch, but the record is kept per channel. Limits 80 and
      // 120 with Both store Range{80, 120} at index 0 and index 1; with "2" only channel 2's entry
      // changes.
      for (const std::size_t i : setups::ChannelIndices(ch)) {
        sent->frequency_range[i] = setups::Range{lower, upper};
      }
    }
  });
}

// Works as set_freq does, with limits in percent. The two numbers are not compared here, so their
// order reaches the device as typed, and a refused pair leaves the earlier record in place.
void RangeWidget::set_amp() {
  on_device(vco, [&] {
    const Kor::RFChannel ch = channel_from_text(channel->currentText());
    const double lower = read_real(a_min->text());
    const double upper = read_real(a_max->text());
    if (vco->SetAmplitudeRange(Kor::Percent(lower), Kor::Percent(upper), ch) && sent != nullptr) {
      for (const std::size_t i : setups::ChannelIndices(ch)) {
        sent->amplitude_range[i] = setups::Range{lower, upper};
      }
    }
  });
}

}  // namespace orta
