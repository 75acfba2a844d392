// The Compensation tab: its controls, and what each of them sets off. Loading is LoadedLut's,
// the plots are lut_plots', and the work with the device is LutTransfer's.
#include "compensation/compensation_widget.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <array>
#include <exception>
#include <iostream>
#include <utility>

#include "compensation/download_progress.h"
#include "compensation/lut_plots.h"
#include "compensation/lut_transfer.h"
#include "compensation/plot_canvas.h"
#include "widgets/accessible_names.h"
#include "widgets/error_box.h"
#include "workflows/initial_values.h"
#include "workflows/table_transfer.h"

namespace orta {

// While a download or store runs, the tab's buttons and the name field are disabled: the waits of
// a download process GUI events, and a second press, a new load or a new name must not reach into
// the operation under way. Their states come back as they were.
class CompensationWidget::OperationGuard {
 public:
  explicit OperationGuard(CompensationWidget& tab)
      : _controls{tab._btn_load, tab._btn_download, tab._btn_store, tab._ed_store_name} {
    for (std::size_t i = 0; i < _controls.size(); ++i) {
      _enabled[i] = _controls[i]->isEnabled();
      _controls[i]->setEnabled(false);
    }
  }
  ~OperationGuard() {
    for (std::size_t i = 0; i < _controls.size(); ++i) {
      _controls[i]->setEnabled(_enabled[i]);
    }
  }
  OperationGuard(const OperationGuard&) = delete;
  OperationGuard& operator=(const OperationGuard&) = delete;

 private:
  std::array<QWidget*, 4> _controls;
  std::array<bool, 4> _enabled{};
};

CompensationWidget::~CompensationWidget() = default;

CompensationWidget::CompensationWidget(DeviceHandle device, Kor::SignalPath* sp, QWidget* parent)
    : QWidget(parent), _device(std::move(device)) {
  _transfer = new LutTransfer(_device, sp, this);
  _build();
  _connect();
  _set_buttons_enabled(false);
  _clear_meta();
  clear_lut_plots(*_amp_canvas, *_phase_canvas);
  if (is_trial_mode(_device)) {
    for (QPushButton* button : {_btn_download, _btn_store}) {
      button->setEnabled(false);
      button->setToolTip(QString::fromUtf8(kTrialModeNoDevice));
    }
  }
}

void CompensationWidget::set_phase_time_limit(double seconds) {
  _transfer->set_phase_time_limit(seconds);
}

void CompensationWidget::_build() {
  auto* lut_box = new QGroupBox(QStringLiteral("Compensation LUT"), this);
  auto* lut_grid = new QGridLayout(lut_box);
  _ed_file = new QLineEdit(lut_box);
  _ed_file->setReadOnly(true);
  _ed_file->setPlaceholderText(QStringLiteral("No LUT loaded"));
  _btn_load = new QPushButton(QStringLiteral("Load .lut"), lut_box);
  _lbl_kind = new QLabel(lut_box);
  _lbl_range = new QLabel(lut_box);
  _lbl_points = new QLabel(lut_box);
  lut_grid->addWidget(label_for(new QLabel(QStringLiteral("File"), lut_box), _ed_file), 0, 0);
  lut_grid->addWidget(_ed_file, 0, 1);
  lut_grid->addWidget(_btn_load, 0, 2);
  int row = 1;
  for (QLabel* label : {_lbl_kind, _lbl_range, _lbl_points}) {
    label->setWordWrap(true);
    lut_grid->addWidget(label, row++, 0, 1, 3);
  }

  _amp_canvas = new PlotCanvas(QString::fromUtf8(kAmplitudePlotTitle), this);
  _phase_canvas = new PlotCanvas(QString::fromUtf8(kPhasePlotTitle), this);
  auto* plots = new QHBoxLayout;
  plots->addWidget(_amp_canvas, 1);
  plots->addWidget(_phase_canvas, 1);

  auto* store_box = new QGroupBox(QStringLiteral("Device storage"), this);
  auto* store_grid = new QGridLayout(store_box);
  _ed_store_name = new QLineEdit(QString::fromUtf8(initial::kStoreName), store_box);
  _ed_store_name->setMaxLength(static_cast<int>(kStoreNameMaxLength));
  _ed_store_name->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QString::fromUtf8(kStoreNamePattern)), _ed_store_name));
  _ed_store_name->setToolTip(QStringLiteral("Allowed: A-Z a-z 0-9 _ -   (max 24 chars)"));
  auto* store_hint = new QLabel(
      QStringLiteral("Stored name may only contain letters, numbers, '_' or '-'. Maximum 24 "
                     "characters."),
      store_box);
  store_hint->setWordWrap(true);
  store_grid->addWidget(
      label_for(new QLabel(QStringLiteral("Stored name"), store_box), _ed_store_name), 0, 0);
  _ed_store_name->setAccessibleDescription(store_hint->text());
  store_grid->addWidget(_ed_store_name, 0, 1);
  store_grid->addWidget(store_hint, 1, 0, 1, 2);

  _btn_download = new QPushButton(QStringLiteral("Download to device"), this);
  _btn_store = new QPushButton(QStringLiteral("Store to non-volatile memory"), this);
  auto* actions = new QHBoxLayout;
  actions->addStretch();
  actions->addWidget(_btn_download);
  actions->addWidget(_btn_store);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lut_box);
  layout->addLayout(plots, 1);
  layout->addWidget(store_box);
  layout->addLayout(actions);
  _bar_progress = new DownloadProgress(this);
  layout->addWidget(_bar_progress);
  // The closing stretch takes only what the plots leave. With a share of its own it would take
  // half of the free height, and a box layout gives an item with a share no more than its minimum
  // height otherwise, so the plots would stay short in the window's opening size.
  layout->addStretch(0);

  // Tests find the controls by these names.
  _ed_file->setObjectName(QStringLiteral("file"));
  _btn_load->setObjectName(QStringLiteral("load"));
  _lbl_kind->setObjectName(QStringLiteral("kind"));
  _lbl_range->setObjectName(QStringLiteral("range"));
  _lbl_points->setObjectName(QStringLiteral("points"));
  _amp_canvas->setObjectName(QStringLiteral("amplitude_plot"));
  _phase_canvas->setObjectName(QStringLiteral("phase_plot"));
  _ed_store_name->setObjectName(QStringLiteral("store_name"));
  _btn_download->setObjectName(QStringLiteral("download"));
  _btn_store->setObjectName(QStringLiteral("store"));
  _bar_progress->setObjectName(QStringLiteral("progress"));
}

void CompensationWidget::_connect() {
  connect(_btn_load, &QPushButton::clicked, this, &CompensationWidget::load_lut);
  connect(_btn_download, &QPushButton::clicked, this, &CompensationWidget::download_loaded_lut);
  connect(_btn_store, &QPushButton::clicked, this, &CompensationWidget::store_loaded_lut);
  connect(_transfer, &LutTransfer::compensation_paths_activated, this,
          &CompensationWidget::compensation_paths_activated);
}

void CompensationWidget::_set_buttons_enabled(bool enabled) {
  _btn_download->setEnabled(enabled);
  _btn_store->setEnabled(enabled);
}

void CompensationWidget::_clear_meta() {
  _lbl_kind->setText(QStringLiteral("Type: -"));
  _lbl_range->setText(QStringLiteral("Range: -"));
  _lbl_points->setText(QStringLiteral("Points: -"));
}

void CompensationWidget::_reset_loaded_lut() {
  _loaded.reset();
  _loaded_path.clear();
  _ed_file->clear();
  _clear_meta();
  clear_lut_plots(*_amp_canvas, *_phase_canvas);
  _set_buttons_enabled(false);
}

void CompensationWidget::load_lut() {
  const QString path = _choose_file();
  if (path.isEmpty()) {
    return;
  }
  try {
    load_lut_file(path);
  } catch (const LutNotValid& failure) {
    // The importer's reason goes under "Show Details...", so that the operator learns what is
    // wrong with the file without a terminal.
    error_box(QString::fromStdString(failure.what()), QString::fromStdString(failure.reason()));
  } catch (const std::exception& failure) {
    error_box(QString::fromStdString(failure.what()));
  }
}

void CompensationWidget::load_lut_file(const QString& path) {
  try {
    _loaded = LoadedLut::load(QFile::encodeName(path).toStdString());
    _loaded_path = path;
    _show_loaded(path);
  } catch (const std::exception&) {
    _reset_loaded_lut();
    throw;
  }
}

QString CompensationWidget::_choose_file() {
  QFileDialog dialog(this, QStringLiteral("Select LUT file"), _lut_folder,
                     QStringLiteral("LUT files (*.lut);;All files (*)"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return {};
  }
  const QString path = dialog.selectedFiles().constFirst();
  _lut_folder = QFileInfo(path).absolutePath();
  return path;
}

void CompensationWidget::_show_loaded(const QString& path) {
  const LoadedLut& lut = *_loaded;
  _lbl_kind->setText(
      lut.is_global()
          ? QStringLiteral("Type: Global LUT")
          : QStringLiteral("Type: Per-channel LUT (%1 channel(s))").arg(lut.channel_count()));
  _ed_file->setText(path);
  _lbl_range->setText(QStringLiteral("Range: %1 to %2 MHz")
                          .arg(lut.lower_frequency().Value(), 0, 'f', 3)
                          .arg(lut.upper_frequency().Value(), 0, 'f', 3));
  _lbl_points->setText(QStringLiteral("Points: %1").arg(lut.points()));
  plot_lut(lut, *_amp_canvas, *_phase_canvas);
  _set_buttons_enabled(true);
}

void CompensationWidget::download_loaded_lut() {
  _run_action(QStringLiteral("Trial mode: LUT download is unavailable."),
              QStringLiteral("Download complete"),
              [this] { return _transfer->download(*_loaded, *_bar_progress); });
}

void CompensationWidget::store_loaded_lut() {
  _run_action(QStringLiteral("Trial mode: LUT storage is unavailable."), QStringLiteral("Stored"),
              [this] { return _transfer->store(*_loaded, _ed_store_name->text()); });
}

std::optional<QString> CompensationWidget::operation_waiting_for() const {
  return _transfer->waiting_for();
}

void CompensationWidget::abandon_operation() { _transfer->abandon(); }

// What both action buttons share: refused in trial mode and without a table, otherwise run with
// the tab's controls guarded, and its end shown in one box, of success or of the failure; nothing
// is undone.
void CompensationWidget::_run_action(const QString& trial_mode_text, const QString& done_title,
                                     const std::function<QString()>& action) {
  if (is_trial_mode(_device)) {
    error_box(trial_mode_text);
    return;
  }
  if (!_loaded) {
    error_box(QString::fromUtf8(kNoTableLoaded));
    return;
  }
  const OperationGuard guard(*this);
  try {
    const QString done = action();
    QMessageBox::information(this, done_title, done);
  } catch (const LutTransfer::Abandoned& abandoned) {
    // The window is gone: nobody would see a box.
    std::cerr << "orta-control-panel: " << abandoned.what() << std::endl;
  } catch (const std::exception& failure) {
    error_box(QString::fromStdString(failure.what()));
  }
}

}  // namespace orta
