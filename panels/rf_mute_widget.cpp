// Mute rows: the button that turns on sends its channel's mute value.
#include "panels/rf_mute_widget.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>

#include <array>
#include <exception>

#include <korlib/vco.h>

#include "workflows/initial_values.h"

namespace orta {

namespace {

// The button's text is the key: a text other than "Mute" or "Pin Control", "Run" included, gives
// UNMUTE. The texts in _create_row must therefore change together with these comparisons.
Kor::VCOMute mute_of(const QString& text) {
  if (text == QLatin1String("Mute")) {
    return Kor::VCOMute::MUTE;
  }
  if (text == QLatin1String("Pin Control")) {
    return Kor::VCOMute::PIN_CONTROLLED;
  }
  return Kor::VCOMute::UNMUTE;
}

}  // namespace

RFMuteWidget::RFMuteWidget(Kor::VCO* vco_, QWidget* parent)
    : QGroupBox(QStringLiteral("RF Mute Control"), parent), vco(vco_) {
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("RF Channel"), this), 0, 0);
  grid->addWidget(new QLabel(QStringLiteral("Mode"), this), 0, 1);
  _create_row(grid, 1, QStringLiteral("Ch 1"), Kor::RFChannel(1));
  _create_row(grid, 2, QStringLiteral("Ch 2"), Kor::RFChannel(2));
}

void RFMuteWidget::_create_row(QGridLayout* layout, int row, const QString& label,
                               Kor::RFChannel channel) {
  layout->addWidget(new QLabel(label, this), row, 0);
  // All six radio buttons share one parent, where Qt would make them exclude each other. A group
  // per row lets each channel keep its own choice.
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  const std::array<QString, 3> texts{QStringLiteral("Run"), QStringLiteral("Mute"),
                                     QStringLiteral("Pin Control")};
  std::array<QRadioButton*, 3> buttons{};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    buttons[i] = new QRadioButton(texts[i], this);
    buttons[i]->setAccessibleDescription(label + QStringLiteral(" mute mode"));
    group->addButton(buttons[i]);
    layout->addWidget(buttons[i], row, 1 + static_cast<int>(i));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    buttons[i]->setChecked(mute_of(texts[i]) == initial::kMute);
  }
  // Channel numbers start at 1 and rows at 0, so channel 2 fills rows[1]; at() throws for a number
  // outside 1 to 2.
  rows.at(static_cast<std::size_t>(channel.Number() - 1)) = buttons;
  // Connected after the initial mode is checked, so building the row sends nothing.
  for (QRadioButton* button : buttons) {
    connect(button, &QRadioButton::toggled, this,
            [this, button, channel](bool checked) { _on_toggled(button, channel, checked); });
  }
}

// Choosing another mode in a row emits toggled twice, with false from the button left and true
// from the one chosen. Only the true one goes on to RFMute, so each change sends once.
void RFMuteWidget::_on_toggled(QAbstractButton* button, Kor::RFChannel channel, bool checked) {
  if (!checked) {
    return;
  }
  const Kor::VCOMute mute = mute_of(button->text());
  if (vco == nullptr) {
    return;
  }
  try {
    // The setting is recorded only after RFMute returns true. A false result or an exception
    // leaves sent as it was, while the button stays where the operator put it.
    if (vco->RFMute(mute, channel) && sent != nullptr) {
      for (const std::size_t i : setups::ChannelIndices(channel)) {
        sent->rf_mute[i] = mute;
      }
    }
  } catch (const std::exception& failure) {
    QMessageBox::critical(this, QStringLiteral("Error"), QString::fromStdString(failure.what()));
  }
}

}  // namespace orta
