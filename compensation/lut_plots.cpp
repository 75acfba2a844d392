// Series of a loaded table file, and how they are drawn on a plot canvas.
#include "compensation/lut_plots.h"

#include <QString>
#include <QVector>

#include <utility>
#include <vector>

#include <korlib/compensation.h>

#include "compensation/plot_canvas.h"
#include "workflows/loaded_lut.h"

namespace orta {

namespace {

struct XY {
  QVector<double> x;
  QVector<double> y;
};
// Series by label, in the order they are drawn.
using SeriesMap = std::vector<std::pair<QString, XY>>;

// The frequency of each point, in MHz, as the table reckons it from its range.
QVector<double> frequencies_of(const Kor::CompensationTable& table) {
  const std::size_t size = table.size();
  QVector<double> frequencies(static_cast<qsizetype>(size));
  double* out = frequencies.data();
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = table.FrequencyAt(i).Value();
  }
  return frequencies;
}

template <typename Value>
QVector<double> values_of(const Kor::CompensationTable& table, Value value) {
  QVector<double> values(static_cast<qsizetype>(table.size()));
  double* out = values.data();
  for (const Kor::CompensationPoint& point : table) {
    *out++ = value(point);
  }
  return values;
}

void plot_series(PlotCanvas& area, const QString& title, const QString& y_label,
                 const SeriesMap& series) {
  area.clear_area();
  for (const auto& [label, xy] : series) {
    area.add_line(label, xy.x, xy.y);
  }
  area.fit_data();
  area.set_title(title);
  area.set_axis_labels(QStringLiteral("Frequency (MHz)"), y_label);
  area.set_grid(true);
  area.set_legend_shown(!series.empty());
  area.request_redraw();
}

}  // namespace

void plot_lut(const LoadedLut& lut, PlotCanvas& amplitude, PlotCanvas& phase) {
  SeriesMap amplitudes;
  SeriesMap phases;
  // The frequencies are reckoned once per table and shared by its two series.
  const auto add = [&](const QString& label, const Kor::CompensationTable& table) {
    const QVector<double> frequencies = frequencies_of(table);
    amplitudes.emplace_back(
        label, XY{frequencies, values_of(table, [](const Kor::CompensationPoint& point) {
                    return point.Amplitude().Value();
                  })});
    phases.emplace_back(label,
                        XY{frequencies, values_of(table, [](const Kor::CompensationPoint& point) {
                             return point.Phase().Value();
                           })});
  };
  if (lut.is_global()) {
    add(QStringLiteral("Global"), lut.global_table());
  } else {
    for (const auto& [channel, table] : lut.channel_tables()) {
      add(QStringLiteral("CH%1").arg(channel), table);
    }
  }
  plot_series(amplitude, QString::fromUtf8(kAmplitudePlotTitle), QStringLiteral("Amplitude (%)"),
              amplitudes);
  plot_series(phase, QString::fromUtf8(kPhasePlotTitle), QStringLiteral("Phase (\u00B0)"), phases);
}

void clear_lut_plots(PlotCanvas& amplitude, PlotCanvas& phase) {
  amplitude.clear_plot(QStringLiteral("No amplitude data"));
  phase.clear_plot(QStringLiteral("No phase data"));
}

}  // namespace orta
