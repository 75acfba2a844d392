// Gain buttons: the one that turns on sends its gain.
#include "panels/gain_widget.h"

#include <QButtonGroup>
#include <QDebug>
#include <QHBoxLayout>
#include <QRadioButton>

#include <array>
#include <exception>
#include <utility>

#include <korlib/vco.h>

#include "workflows/initial_values.h"

namespace orta {

namespace {

constexpr std::array<std::pair<int, Kor::VCOGain>, 4> kGains{
    {{1, Kor::VCOGain::X1}, {2, Kor::VCOGain::X2}, {4, Kor::VCOGain::X4}, {8, Kor::VCOGain::X8}}};

}  // namespace

GainWidget::GainWidget(Kor::VCO* vco_, QWidget* parent)
    : QGroupBox(QStringLiteral("Digital Gain"), parent), vco(vco_) {
  auto* layout = new QHBoxLayout(this);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  for (const auto& [factor, gain] : kGains) {
    auto* button = new QRadioButton(QString::number(factor) + QLatin1Char('x'), this);
    button->setAccessibleDescription(title());
    group->addButton(button);
    layout->addWidget(button);
    gains[factor] = button;
  }
  for (const auto& [factor, gain] : kGains) {
    if (gain == initial::kGain) {
      gains.at(factor)->setChecked(true);
    }
  }
  // Connected after the initial gain is checked, so building the panel sends nothing.
  for (const auto& [factor, button] : gains) {
    connect(button, &QRadioButton::toggled, this,
            [this, button = button](bool checked) { _on_toggled(button, checked); });
  }
}

void GainWidget::_on_toggled(QAbstractButton* /*button*/, bool checked) {
  if (!checked || vco == nullptr) {
    return;
  }
  for (const auto& [factor, gain] : kGains) {
    if (gains.at(factor)->isChecked()) {
      // The gain panel shows no box; a failure leaves a diagnostic line and the new button
      // checked, and the program goes on.
      try {
        if (vco->ApplyDigitalGain(gain) && sent != nullptr) {
          sent->digital_gain = gain;
        }
      } catch (const std::exception& failure) {
        qWarning().noquote() << "Digital gain" << Kor::ToString(gain)
                             << "failed:" << failure.what();
      }
      return;
    }
  }
}

}  // namespace orta
