// Building the Monitoring tab's rows, asking for readings and showing them.
#include "monitoring/monitoring_widget.h"

#include <QGridLayout>
#include <QLCDNumber>
#include <QLabel>
#include <QSize>
#include <QTimer>

#include <cmath>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include <korlib/analog_data.h>
#include <korlib/vco.h>

#include "monitoring/lcd_display.h"
#include "monitoring/vco_event_bridge.h"

namespace orta {

namespace {

constexpr const std::array<const char*, 4>& kRows = Kor::kAnalogDataKeys;
constexpr int kDigits = 7;
constexpr int kDecimals = 3;
// Large enough to read across a bench, small enough that five repaints a second stay cheap: the
// cost of painting a display grows with its area.
constexpr QSize kDisplaySize(168, 48);

// Standard output is shared with the monitoring thread; one write per line keeps lines whole.
void diagnostic(const std::string& line) { std::cout << line + "\n" << std::flush; }

int digit_count(const QString& text) { return text.size() - text.count(QLatin1Char('.')); }

// Three decimals, or fewer when the number would not fit the display; a number whose whole part
// does not fit shows "Error" rather than a number cut short.
QString display_text(double value) {
  for (int decimals = kDecimals; decimals >= 0; --decimals) {
    const QString text = QString::number(value, 'f', decimals);
    if (digit_count(text) <= kDigits) return text;
  }
  return QStringLiteral("Error");
}

double displayed_value(const QString& key, double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("not a finite number");
  return key.contains(QLatin1String("Voltage")) ? value / 10.0 : value;
}

}  // namespace

MonitoringWidget::MonitoringWidget(Kor::VCO* vco_, VCOEventBridge* event_bridge, QWidget* parent)
    : QGroupBox(QStringLiteral("Input Monitoring"), parent), vco(vco_) {
  auto* layout = new QGridLayout(this);
  int row = 0;
  for (const char* name : kRows) {
    const QString label = QString::fromUtf8(name);
    auto* display = new LcdDisplay(kDigits, this);
    display->setSmallDecimalPoint(true);
    display->setSegmentStyle(QLCDNumber::Flat);
    display->show_text(QStringLiteral("0.000"));
    display->setFixedSize(kDisplaySize);
    // Filling its own background makes a display opaque, so a new value repaints the display
    // alone and not the group box behind it.
    display->setAutoFillBackground(true);
    const QString unit =
        label.contains(QLatin1String("Voltage")) ? QStringLiteral("Volts") : QStringLiteral("%");
    // A display takes no focus, so no buddy names it: its own name does.
    display->setAccessibleName(label);
    display->setAccessibleDescription(unit == QLatin1String("%") ? QStringLiteral("Percent")
                                                                 : unit);
    layout->addWidget(new QLabel(label, this), row, 0);
    layout->addWidget(display, row, 1);
    layout->addWidget(new QLabel(unit, this), row, 2);
    displays.insert(label, display);
    ++row;
  }

  // Spare room goes below and to the right of the rows, not into the displays.
  layout->setRowStretch(row, 1);
  layout->setColumnStretch(3, 1);

  if (event_bridge != nullptr) {
    // Emitted on the GUI thread, once the bridge's one queued call has brought the reading over.
    connect(event_bridge, &VCOEventBridge::voltage_delivered, this,
            &MonitoringWidget::update_values);
  }
  timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &MonitoringWidget::request_update);
  timer->start(kUpdateIntervalMs);
}

void MonitoringWidget::request_update() {
  if (vco == nullptr) {
    return;
  }
  try {
    // Its result only says whether the device took the request; a refused one is asked again at
    // the next tick.
    vco->ReadVoltageInput();
  } catch (const std::exception& failure) {
    diagnostic(std::string("ReadVoltageInput failed: ") + failure.what());
  }
}

void MonitoringWidget::update_values(const Kor::AnalogDataStr& readings) {
  for (const auto& [name, percent] : readings) {
    const QString key = QString::fromStdString(name);
    const auto display = displays.constFind(key);
    if (display == displays.constEnd()) {
      continue;
    }
    try {
      // Every display was made in the constructor, as an LcdDisplay.
      static_cast<LcdDisplay*>(*display)->show_text(
          display_text(displayed_value(key, percent.Value())));
    } catch (const std::exception& failure) {
      diagnostic("Failed to update " + name + ": " + failure.what());
    }
  }
}

}  // namespace orta
