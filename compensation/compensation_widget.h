// The Compensation tab: loads a .lut compensation table, shows what it holds and plots it,
// downloads it into the device or stores it there.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "device/device_handle.h"
#include "workflows/loaded_lut.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace Kor {
class SignalPath;
}

namespace orta {

class DownloadProgress;
class LutTransfer;
class PlotCanvas;

class CompensationWidget : public QWidget {
  Q_OBJECT

 public:
  // `sp` is not owned, may be null (always in trial mode) and must outlive the tab.
  CompensationWidget(DeviceHandle device, Kor::SignalPath* sp, QWidget* parent = nullptr);
  ~CompensationWidget() override;

  // Tests shorten the time a phase of a download may take.
  void set_phase_time_limit(double seconds);
  // While a download waits for the device: the phase, as "CH2 LUT: verify"; nothing otherwise.
  std::optional<QString> operation_waiting_for() const;
  // Abandons that download: it stops waiting at once, without a box; its outcome goes to
  // standard error.
  void abandon_operation();

  // The folder in which the file dialog of "Load .lut" starts; after a load, the file's folder.
  QString lut_folder() const { return _lut_folder; }
  void set_lut_folder(const QString& folder) { _lut_folder = folder; }
  // The table file loaded now; null while none is.
  const LoadedLut* loaded_lut() const { return _loaded ? &*_loaded : nullptr; }
  // The path of that file; empty while none is loaded.
  QString loaded_lut_path() const { return _loaded_path; }
  // Loads the table file at `path` as "Load .lut" does, without the file dialog; throws with the
  // reader's text when the file is refused, and then no table is loaded.
  void load_lut_file(const QString& path);

 signals:
  // A download has switched both compensation paths of the device to active.
  void compensation_paths_activated();

 public slots:
  void load_lut();
  void download_loaded_lut();
  void store_loaded_lut();

 private:
  class OperationGuard;

  void _build();
  void _connect();
  QString _choose_file();
  void _show_loaded(const QString& path);
  void _reset_loaded_lut();
  void _set_buttons_enabled(bool enabled);
  void _clear_meta();
  // Runs `action` as both action buttons do; `action` returns the text of its closing box.
  void _run_action(const QString& trial_mode_text, const QString& done_title,
                   const std::function<QString()>& action);

  DeviceHandle _device;
  LutTransfer* _transfer = nullptr;
  std::optional<LoadedLut> _loaded;
  QString _loaded_path;

  QLineEdit* _ed_file = nullptr;
  QPushButton* _btn_load = nullptr;
  QLabel* _lbl_kind = nullptr;
  QLabel* _lbl_range = nullptr;
  QLabel* _lbl_points = nullptr;
  PlotCanvas* _amp_canvas = nullptr;
  PlotCanvas* _phase_canvas = nullptr;
  QLineEdit* _ed_store_name = nullptr;
  QPushButton* _btn_download = nullptr;
  QPushButton* _btn_store = nullptr;
  // Under the buttons, shown only while a download runs.
  DownloadProgress* _bar_progress = nullptr;
  QString _lut_folder;
};

}  // namespace orta
