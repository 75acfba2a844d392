// A line-plot canvas of the Compensation tab: one plot area with a title, placeholder text while
// there is nothing to show, redraws deferred to the next idle moment, and a context menu that
// saves the plot as an image.
#pragma once

#include <QString>
#include <QVector>

#include <optional>
#include <utility>

#include <qcustomplot.h>

namespace orta {

class PlotCanvas : public QCustomPlot {
  Q_OBJECT

 public:
  explicit PlotCanvas(const QString& title, QWidget* parent = nullptr);

  // Clears the plot area and shows `message` at its centre, without tick marks.
  void clear_plot(const QString& message = QStringLiteral("Load a LUT to display data"));

  // The plot area's own operations, for drawing data.
  // Removes lines, texts, axis labels, grid and legend; tick marks come back.
  void clear_area();
  void add_line(const QString& label, const QVector<double>& x, const QVector<double>& y);
  // Sets both axes' ranges to the lines' data, the values' with a margin of 5 % of their span
  // below and above. The keys of each line must rise.
  void fit_data();
  void set_title(const QString& text);
  void set_axis_labels(const QString& x, const QString& y);
  void set_grid(bool shown);
  void set_legend_shown(bool shown);
  // Redraws once the event loop next runs, however many requests come before that; nothing while
  // the canvas has no size (its first resize draws it).
  void request_redraw();

  QString title_text() const;
  // The centred placeholder text; empty while data are plotted.
  QString message() const;

  // Writes the plot as it is drawn now, at its size on screen: a PDF when `path` ends in .pdf,
  // otherwise a PNG. False when the file could not be written.
  bool save_image(const QString& path);

  // A figure of 5 by 4 inches at the screen's resolution; the layout may give it any size.
  QSize sizeHint() const override;

  const QString title;

  // The range of the keys, then of the values, of lines.
  using DataRanges = std::pair<QCPRange, QCPRange>;

 public slots:
  // Asks for a file name and type, PNG or PDF, and saves the plot there; a file that cannot be
  // written is reported in an error box.
  void save_image_as();

 protected:
  // A resize to no width or no height leaves the canvas as it was: QCustomPlot would replot onto
  // empty paint buffers. The next resize to a real size replots.
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _set_ticks(bool shown);

  // The keys and values of the lines added since the area was cleared; absent while none has a
  // point.
  std::optional<DataRanges> _data_ranges;
  QCPTextElement* _title_element = nullptr;
  QCPItemText* _message = nullptr;
};

}  // namespace orta
