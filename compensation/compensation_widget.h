// The Compensation tab: loads a .lut compensation table, shows what it holds and plots it.
#pragma once

#include <QString>
#include <QVector>
#include <QWidget>

#include <map>
#include <memory>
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

class DownloadProgress;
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

  // One phase of a table's download: its start, and the events that end it.
  enum class Phase { Download, Verify };

  static constexpr double kPhaseTimeLimitS = 15.0;
  static constexpr double kSingleWaitS = 0.2;

  // `sp` is not owned, may be null (always in trial mode) and must outlive the tab.
  CompensationWidget(DeviceHandle device, Kor::SignalPath* sp, QWidget* parent = nullptr);
  ~CompensationWidget() override;

  // Tests shorten the time a phase may take; the program keeps kPhaseTimeLimitS.
  void set_phase_time_limit(double seconds) { _phase_time_limit_s = seconds; }

  static XY _table_to_xy(const Kor::CompensationTable& table, Attribute attribute);
  // Both series of a table, as _table_to_xy gives them; the frequencies are reckoned once and
  // shared by the two.
  static std::pair<XY, XY> _table_to_amp_phase(const Kor::CompensationTable& table);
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
  // Under the buttons, shown only while a download runs.
  DownloadProgress* bar_progress = nullptr;

 signals:
  // A download has switched both compensation paths of the device to active.
  void compensation_paths_activated();

 public slots:
  void load_lut();
  void download_loaded_lut();
  void store_loaded_lut();

 public:
  std::unique_ptr<Kor::CompensationTableDownload> _download_table(
      const Kor::CompensationTable& table, const QString& label);
  QString _wait_for_comp_event(Kor::CompensationTableDownload& download, Phase phase,
                               const QString& label, double timeout_s = kPhaseTimeLimitS);
  QString _validated_store_name() const;
  void _set_buttons_enabled(bool enabled);
  void _clear_meta();
  void _reset_loaded_lut();
  void _refresh_plots();

 private:
  class OperationGuard;

  void _build();
  void _run_action(const QString& trial_mode_text, void (CompensationWidget::*action)());
  void _download_all();
  void _store_all();
  void _load_file(const QString& path);
  QString _choose_file();

  double _phase_time_limit_s = kPhaseTimeLimitS;
};

}  // namespace orta
