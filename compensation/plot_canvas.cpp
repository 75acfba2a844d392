// The Compensation tab's plot canvas on QCustomPlot.
#include "compensation/plot_canvas.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QResizeEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "widgets/error_box.h"

namespace orta {

namespace {
// Distinct line colours, taken in turn; a fifth series starts over.
const std::array<QColor, 4> kLineColours = {QColor(31, 119, 180), QColor(255, 127, 14),
                                            QColor(44, 160, 44), QColor(214, 39, 40)};

// The share of the values' span added below and above them.
constexpr double kValueMargin = 0.05;

// Entries of the legend in one row; more wrap to the next.
constexpr int kLegendColumns = 4;

const QString kPngFilter = QStringLiteral("PNG image (*.png)");
const QString kPdfFilter = QStringLiteral("PDF document (*.pdf)");

bool is_pdf(const QString& path) {
  return QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0;
}

// A name typed without a suffix, or with one of another kind, gets the suffix of the kind
// chosen in the dialog, so that the file is what its name says.
QString with_suffix(const QString& path, const QString& filter) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == QLatin1String("png") || suffix == QLatin1String("pdf")) return path;
  return path + (filter == kPdfFilter ? QStringLiteral(".pdf") : QStringLiteral(".png"));
}

// The keys and the values of a line's points, counting, as the plot library does, no point whose
// value is NaN; absent when no point counts. The keys rise.
std::optional<PlotCanvas::DataRanges> data_ranges(const QVector<double>& x,
                                                  const QVector<double>& y) {
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
  qsizetype first = -1;
  qsizetype last = -1;
  const qsizetype size = std::min(x.size(), y.size());
  for (qsizetype i = 0; i < size; ++i) {
    const double value = y[i];
    if (std::isnan(value)) continue;
    if (first < 0) first = i;
    last = i;
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
  }
  if (first < 0) return std::nullopt;
  return PlotCanvas::DataRanges(QCPRange(x[first], x[last]), QCPRange(lowest, highest));
}
}  // namespace

PlotCanvas::PlotCanvas(const QString& title_text_, QWidget* parent)
    : QCustomPlot(parent), title(title_text_) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAccessibleName(title);
  // A table's line has tens of thousands of points; one polyline per line draws them in a
  // fraction of the time that separate segments take.
  setPlottingHint(QCP::phFastPolylines, true);
  plotLayout()->insertRow(0);
  QFont title_font = font();
  title_font.setBold(true);
  _title_element = new QCPTextElement(this, title, title_font);
  plotLayout()->addElement(0, 0, _title_element);
  // The legend stands in a row of its own under the title, its entries side by side and centred,
  // so that it hides no part of the curves; the row takes no more height than the entries need
  // (none while there are no entries), and the legend no more width.
  auto* legend_row = new QCPLayoutGrid;
  plotLayout()->insertRow(1);
  plotLayout()->addElement(1, 0, legend_row);
  plotLayout()->setRowStretchFactor(1, 0.001);
  legend_row->addElement(0, 0, new QCPLayoutElement(this));
  legend_row->addElement(0, 1, legend);
  legend_row->addElement(0, 2, new QCPLayoutElement(this));
  legend_row->setColumnStretchFactors({1.0, 0.001, 1.0});
  legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
  legend->setWrap(kLegendColumns);
  legend->setBorderPen(Qt::NoPen);
  legend->setBrush(Qt::NoBrush);
  legend->setMargins(QMargins(0, 0, 0, 0));
  legend->setIconSize(24, 10);
  // Automatic margins fit the axis labels tightly, whatever size the layout gives the canvas.
  axisRect()->setAutoMargins(QCP::msAll);
  clear_plot();

  auto* save = new QAction(QStringLiteral("Save Image\u2026"), this);
  connect(save, &QAction::triggered, this, &PlotCanvas::save_image_as);
  addAction(save);
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

void PlotCanvas::clear_plot(const QString& message_text) {
  clear_area();
  set_title(title);
  _set_ticks(false);
  _message = new QCPItemText(this);
  _message->position->setType(QCPItemPosition::ptAxisRectRatio);
  _message->position->setCoords(0.5, 0.5);
  _message->setPositionAlignment(Qt::AlignCenter);
  _message->setTextAlignment(Qt::AlignCenter);
  _message->setText(message_text);
  request_redraw();
}

void PlotCanvas::clear_area() {
  clearPlottables();
  _data_ranges.reset();
  clearItems();
  _message = nullptr;
  set_axis_labels(QString(), QString());
  xAxis->setRange(0.0, 1.0);
  yAxis->setRange(0.0, 1.0);
  set_grid(false);
  set_legend_shown(false);
  _set_ticks(true);
}

void PlotCanvas::add_line(const QString& label, const QVector<double>& x,
                          const QVector<double>& y) {
  QCPGraph* line = addGraph();
  line->setName(label);
  line->setPen(
      QPen(kLineColours[static_cast<std::size_t>(graphCount() - 1) % kLineColours.size()], 1.5));
  // The frequencies of a table rise, so the points need no sorting.
  line->setData(x, y, true);
  // The ranges are kept as the lines come, which costs a fraction of the plot library's own
  // search through every line at fit_data.
  const std::optional<DataRanges> ranges = data_ranges(x, y);
  if (!ranges) return;
  if (_data_ranges) {
    _data_ranges->first.expand(ranges->first);
    _data_ranges->second.expand(ranges->second);
  } else {
    _data_ranges = ranges;
  }
}

void PlotCanvas::fit_data() {
  for (QCPAxis* axis : {xAxis, yAxis}) {
    const std::optional<QCPRange> range =
        _data_ranges ? std::optional(axis == xAxis ? _data_ranges->first : _data_ranges->second)
                     : std::nullopt;
    // No data, or a range of no width (one point, or one value throughout): the library's own
    // rule, which keeps the axis and centres it on the data.
    if (range && QCPRange::validRange(*range)) {
      // Values get a margin, as common plotting libraries give them, so that a curve's peaks
      // and troughs are not drawn on the frame; frequencies span the plot from edge to edge.
      const double margin = axis == yAxis ? kValueMargin * range->size() : 0.0;
      axis->setRange(range->lower - margin, range->upper + margin);
    } else {
      axis->rescale();
    }
  }
}

void PlotCanvas::set_title(const QString& text) { _title_element->setText(text); }

void PlotCanvas::set_axis_labels(const QString& x, const QString& y) {
  xAxis->setLabel(x);
  yAxis->setLabel(y);
}

void PlotCanvas::set_grid(bool shown) {
  xAxis->grid()->setVisible(shown);
  yAxis->grid()->setVisible(shown);
}

void PlotCanvas::set_legend_shown(bool shown) { legend->setVisible(shown); }

// A canvas that has no size yet has nothing to draw on: its paint buffers would be empty and each
// layer would warn on standard error. Its first resize replots it anyway.
void PlotCanvas::request_redraw() {
  if (width() > 0 && height() > 0) {
    replot(QCustomPlot::rpQueuedReplot);
  }
}

QString PlotCanvas::title_text() const { return _title_element->text(); }

QString PlotCanvas::message() const { return _message ? _message->text() : QString(); }

bool PlotCanvas::save_image(const QString& path) {
  // Width and height 0: the size the plot has on screen, so the file shows what the operator saw.
  return is_pdf(path) ? savePdf(path) : savePng(path);
}

void PlotCanvas::save_image_as() {
  QFileDialog dialog(this, QStringLiteral("Save Image"), QString(),
                     kPngFilter + QStringLiteral(";;") + kPdfFilter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.selectFile(title + QStringLiteral(".png"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return;
  }
  const QString path =
      with_suffix(dialog.selectedFiles().constFirst(), dialog.selectedNameFilter());
  if (!save_image(path)) {
    error_box(QStringLiteral("Could not save the image to %1.").arg(path));
  }
}

void PlotCanvas::resizeEvent(QResizeEvent* event) {
  if (event->size().isEmpty()) {
    return;
  }
  QCustomPlot::resizeEvent(event);
}

QSize PlotCanvas::sizeHint() const { return {5 * logicalDpiX(), 4 * logicalDpiY()}; }

// A placeholder has no scale to show: the tick marks go, and with them their numbers.
void PlotCanvas::_set_ticks(bool shown) {
  for (QCPAxis* axis : {xAxis, yAxis}) {
    axis->setTicks(shown);
    axis->setTickLabels(shown);
  }
}

}  // namespace orta
