// The Compensation tab: loads a .lut compensation table, shows what it holds and plots it.
#pragma once

#include <QString>
#include <QVector>
#include <QWidget>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <korlib/compensation.h>

#include "device/device_handle.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace Kor {
class SignalPath;
}

namespace orta {

class PlotCanvas;

class CompensationWidget : public QWidget {
  Q_OBJECT

 public:
  // Which value of a point a series shows.
  enum class Attribute { Amplitude, Phase };
  struct XY {
    QVector<double> x;
    QVector<double> y;
  };
  // Series by label, in the order they are drawn.
  using SeriesMap = std::vector<std::pair<QString, XY>>;

  // `sp` is not owned, may be null (always in trial mode) and must outlive the tab.
  CompensationWidget(DeviceHandle device, Kor::SignalPath* sp, QWidget* parent = nullptr);

  static XY _table_to_xy(const Kor::CompensationTable& table, Attribute attribute);
  static void _plot_series(PlotCanvas* area, const QString& title, const QString& y_label,
                           const SeriesMap& series);

  DeviceHandle device;
  Kor::SignalPath* sp = nullptr;
  std::optional<Kor::CompensationTableImporter> importer;
  bool is_global_lut = false;
  std::optional<Kor::CompensationTable> global_table;
  std::map<int, Kor::CompensationTable> channel_tables;
  int channel_count = 0;

  QLineEdit* ed_file = nullptr;
  QPushButton* btn_load = nullptr;
  QLabel* lbl_kind = nullptr;
  QLabel* lbl_range = nullptr;
  QLabel* lbl_points = nullptr;
  PlotCanvas* amp_canvas = nullptr;
  PlotCanvas* phase_canvas = nullptr;
  QLineEdit* ed_store_name = nullptr;
  QLabel* lbl_store_hint = nullptr;
  QPushButton* btn_download = nullptr;
  QPushButton* btn_store = nullptr;

 public slots:
  void load_lut();

 public:
  void _set_buttons_enabled(bool enabled);
  void _clear_meta();
  void _reset_loaded_lut();
  void _refresh_plots();

 private:
  void _build();
  void _load_file(const QString& path);
  QString _choose_file();
};

}  // namespace orta
