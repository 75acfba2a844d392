// Keeping the last minute of readings and drawing it on two stacked plot areas: voltages above,
// processed values below.
#include "monitoring/input_history_plot.h"

#include <QAction>
#include <QDateTime>
#include <QFileDialog>
#include <QMessageBox>
#include <QSaveFile>
#include <QShowEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <korlib/analog_data.h>

#include "device/device_handle.h"
#include "monitoring/input_csv.h"
#include "monitoring/vco_event_bridge.h"

namespace orta {

namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
// Channel A and B take the same colours in both areas.
const QColor kChannelColours[] = {QColor(31, 119, 180), QColor(255, 127, 14)};

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Shown as the displays show it: voltages in volts.
double plotted_value(std::size_t series, double percent) {
  if (!std::isfinite(percent)) return kNoValue;
  return series < 2 ? percent / 10.0 : percent;
}

// The data's range with a margin that keeps the lines off the frame, also for a flat input.
QCPRange padded(const QCPRange& span) {
  const double margin = std::max(0.05 * span.size(), 0.05);
  return {span.lower - margin, span.upper + margin};
}

// The range an area shows for data spanning `span`, given the range it shows now: kept while it
// holds the data with half their margin to spare and they fill at least half of it, so that a
// steady input, whose extremes move a little with each reading, redraws its curves alone and not
// its scales and labels.
QCPRange value_range(const QCPRange& shown, const QCPRange& span) {
  const QCPRange fitted = padded(span);
  // Data that come nearer the frame than half the margin would soon be drawn on it.
  const double keep = (fitted.size() - span.size()) / 4.0;
  const bool holds = shown.lower <= span.lower - keep && span.upper + keep <= shown.upper;
  return holds && shown.size() <= 2.0 * fitted.size() ? shown : fitted;
}

// One plot area of the stack, at `row` of the plot's layout.
QCPAxisRect* stacked_area(QCustomPlot* plot, int row, const QString& value_label) {
  auto* area = row == 1 ? plot->axisRect() : new QCPAxisRect(plot);
  if (row != 1) plot->plotLayout()->addElement(row, 0, area);
  area->setAutoMargins(QCP::msAll);
  area->axis(QCPAxis::atBottom)->setRange(-InputHistoryPlot::kWindowSeconds, 0.0);
  area->axis(QCPAxis::atLeft)->setLabel(value_label);
  return area;
}

// Puts `legend` in a row of its own above the area at `row`, its entries side by side and
// centred, so that it hides no part of the curves; the row takes no more height than the entries
// need, and the legend no more width.
void legend_row_above(QCustomPlot* plot, int row, QCPLegend* legend) {
  plot->plotLayout()->insertRow(row);
  auto* line = new QCPLayoutGrid;
  plot->plotLayout()->addElement(row, 0, line);
  plot->plotLayout()->setRowStretchFactor(row, 0.001);
  line->addElement(0, 0, new QCPLayoutElement(plot));
  line->addElement(0, 1, legend);
  line->addElement(0, 2, new QCPLayoutElement(plot));
  line->setColumnStretchFactors({1.0, 0.001, 1.0});
  legend->setLayer(QStringLiteral("legend"));
  legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
  legend->setBorderPen(Qt::NoPen);
  legend->setBrush(Qt::NoBrush);
  legend->setMargins(QMargins(0, 0, 0, 0));
  legend->setIconSize(24, 10);
  legend->setVisible(true);
}

}  // namespace

const std::array<const char*, 4> InputHistoryPlot::kSeries = Kor::kAnalogDataKeys;

InputHistoryPlot::InputHistoryPlot(VCOEventBridge* event_bridge, QWidget* parent, Clock clock)
    : QCustomPlot(parent), _clock(clock ? std::move(clock) : Clock(steady_seconds)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAutoAddPlottableToLegend(false);

  plotLayout()->insertRow(0);
  QFont title_font = font();
  title_font.setBold(true);
  plotLayout()->addElement(0, 0,
                           new QCPTextElement(this, QStringLiteral("Input History"), title_font));
  QCPAxisRect* areas[] = {stacked_area(this, 1, QStringLiteral("Voltage (V)")),
                          stacked_area(this, 2, QStringLiteral("Processed value (%)"))};
  // Each area's legend above it, the lower one first so that the upper area's row stays put.
  QCPLegend* legends[] = {legend, new QCPLegend};
  legend_row_above(this, 2, legends[1]);
  legend_row_above(this, 1, legends[0]);
  areas[1]->axis(QCPAxis::atBottom)->setLabel(QStringLiteral("Time (s)"));
  // Both areas share one left edge, so that their time scales line up.
  auto* margins = new QCPMarginGroup(this);
  for (QCPAxisRect* area : areas) area->setMarginGroup(QCP::msLeft | QCP::msRight, margins);

  // The curves get a paint buffer of their own, between the grid and the axes, so that new
  // readings redraw them alone while the scales stay as they are.
  addLayer(QStringLiteral("curves"), layer(QStringLiteral("main")), QCustomPlot::limAbove);
  _curves = layer(QStringLiteral("curves"));
  _curves->setMode(QCPLayer::lmBuffered);
  // Nothing is drawn above the legend: one buffer fewer to paint.
  layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);

  for (std::size_t series = 0; series < _graphs.size(); ++series) {
    QCPAxisRect* area = areas[series / 2];
    QCPGraph* graph = addGraph(area->axis(QCPAxis::atBottom), area->axis(QCPAxis::atLeft));
    graph->setName(QString::fromUtf8(kSeries[series]));
    // One pixel wide: Qt draws such lines, antialiased too, with its fast path for thin lines,
    // while a wider line goes through the general stroker, which made each redraw eight times
    // dearer (bench/monitoring_paint_bench).
    graph->setPen(QPen(kChannelColours[series % 2], 1.0));
    graph->addToLegend(legends[series / 2]);
    graph->setLayer(_curves);
    _graphs[series] = graph;
  }

  _placeholder = new QCPItemText(this);
  _placeholder->setClipAxisRect(areas[0]);
  _placeholder->position->setAxisRect(areas[0]);
  _placeholder->position->setType(QCPItemPosition::ptAxisRectRatio);
  _placeholder->position->setCoords(0.5, 0.5);
  _placeholder->setPositionAlignment(Qt::AlignCenter);
  _placeholder->setText(event_bridge != nullptr ? QStringLiteral("Waiting for readings")
                                                : QString::fromUtf8(kTrialModeNoDevice));

  if (event_bridge != nullptr) {
    // Emitted on the GUI thread, after the displays have taken the same reading.
    connect(event_bridge, &VCOEventBridge::voltage_delivered, this,
            &InputHistoryPlot::add_readings);
  }

  setAccessibleName(QStringLiteral("Input History"));
  setAccessibleDescription(
      QStringLiteral("Both inputs over the last minute: voltages above, processed values below"));
  auto* save = new QAction(QStringLiteral("Save Data\u2026"), this);
  connect(save, &QAction::triggered, this, &InputHistoryPlot::save_data_as);
  addAction(save);
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

bool InputHistoryPlot::save_data(const QString& path) const {
  // Readings carry the monotonic time of their arrival; the wall clock now dates them.
  const QDateTime utc_now = QDateTime::currentDateTimeUtc();
  const double now = _clock();
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(input_csv::header());
  for (const Reading& reading : _readings) {
    const auto ago_ms = static_cast<qint64>(std::llround((now - reading.time) * 1000.0));
    file.write(input_csv::line(utc_now.addMSecs(-ago_ms), reading.values));
  }
  return file.commit();
}

void InputHistoryPlot::save_data_as() {
  QFileDialog dialog(this, QStringLiteral("Save Data"), QString(),
                     QStringLiteral("CSV files (*.csv);;All files (*)"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  dialog.selectFile(QStringLiteral("input-history.csv"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().constFirst();
  if (!save_data(path)) {
    QMessageBox::critical(
        this, QStringLiteral("Error"),
        QStringLiteral("Could not save the data to %1.").arg(input_csv::shortened(path)));
  }
}

void InputHistoryPlot::add_readings(const Kor::AnalogDataStr& latest) {
  Reading reading{.time = _clock(), .values = {kNoValue, kNoValue, kNoValue, kNoValue}};
  for (std::size_t series = 0; series < kSeries.size(); ++series) {
    if (const auto value = latest.find(kSeries[series]); value != latest.end()) {
      reading.values[series] = plotted_value(series, value->second.Value());
    }
  }
  _readings.push_back(reading);
  _forget_old(reading.time);
  // Hidden, the reading is only kept: drawing it would cost the idle panel for nothing.
  if (isVisible() && reading.time - _last_redraw >= kRedrawSeconds) {
    _redraw();
  }
}

void InputHistoryPlot::showEvent(QShowEvent* event) {
  QCustomPlot::showEvent(event);
  _forget_old(_clock());
  _redraw();
}

void InputHistoryPlot::_forget_old(double now) {
  while (!_readings.empty() &&
         (_readings.size() > kCapacity || _readings.front().time < now - kWindowSeconds)) {
    _readings.pop_front();
  }
}

void InputHistoryPlot::_redraw() {
  const double now = _clock();
  _last_redraw = now;
  for (std::size_t series = 0; series < _graphs.size(); ++series) {
    QVector<double> times;
    QVector<double> values;
    times.reserve(static_cast<qsizetype>(_readings.size()));
    values.reserve(static_cast<qsizetype>(_readings.size()));
    for (const Reading& reading : _readings) {
      times.push_back(reading.time - now);
      values.push_back(reading.values[series]);
    }
    _graphs[series]->setData(times, values, true);
  }
  // Each area scales to what both its channels show.
  bool scales_changed = false;
  for (std::size_t first = 0; first < _graphs.size(); first += 2) {
    std::optional<QCPRange> span;
    for (QCPGraph* graph : {_graphs[first], _graphs[first + 1]}) {
      bool found = false;
      const QCPRange range = graph->getValueRange(found);
      if (found)
        span =
            span ? QCPRange(std::min(span->lower, range.lower), std::max(span->upper, range.upper))
                 : range;
    }
    if (!span) continue;
    QCPAxis* axis = _graphs[first]->valueAxis();
    bool& scaled = _scaled[first / 2];
    const QCPRange wanted = scaled ? value_range(axis->range(), *span) : padded(*span);
    if (!scaled || wanted != axis->range()) {
      axis->setRange(wanted);
      scaled = true;
      scales_changed = true;
    }
  }
  if (_placeholder->visible() != _readings.empty()) {
    _placeholder->setVisible(_readings.empty());
    scales_changed = true;
  }
  // The curves' layer falls back to a whole replot while the plot has never been drawn at its
  // present size.
  if (scales_changed) {
    replot(QCustomPlot::rpQueuedReplot);
  } else {
    _curves->replot();
  }
  emit redrawn();
}

}  // namespace orta
