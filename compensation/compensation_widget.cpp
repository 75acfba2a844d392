// The Compensation tab: its controls, loading a .lut file through the device library, and the
// two plots of what was loaded.
#include "compensation/compensation_widget.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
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

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include <korlib/signal_path.h>

#include "compensation/download_progress.h"
#include "compensation/plot_canvas.h"
#include "events/kor_events.h"
#include "panels/error_box.h"

namespace orta {

namespace {

const char kNoAmplitude[] = "No amplitude data";
const char kNoPhase[] = "No phase data";
const char kStoreNamePattern[] = "[A-Za-z0-9_-]{1,24}";
// Channels probed in a per-channel file even when it declares fewer.
constexpr int kMinChannelsProbed = 4;

// The events that end a phase, with the phase's result name, in this order.
struct PhaseResult {
  Kor::CompensationEvents event;
  const char* name;
};
constexpr std::array<PhaseResult, 4> kResults = {{
    {Kor::CompensationEvents::DOWNLOAD_FINISHED, "download_finished"},
    {Kor::CompensationEvents::DOWNLOAD_ERROR, "download_error"},
    {Kor::CompensationEvents::VERIFY_SUCCESS, "verify_success"},
    {Kor::CompensationEvents::VERIFY_FAIL, "verify_fail"},
}};

QString result_name(int message) {
  for (const PhaseResult& result : kResults) {
    if (Kor::MessageId(result.event) == message) {
      return QString::fromUtf8(result.name);
    }
  }
  return QStringLiteral("unknown:%1").arg(message);
}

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

QVector<double> values_of(const Kor::CompensationTable& table,
                          CompensationWidget::Attribute attribute) {
  QVector<double> values(static_cast<qsizetype>(table.size()));
  double* out = values.data();
  const bool amplitude = attribute == CompensationWidget::Attribute::Amplitude;
  for (const Kor::CompensationPoint& point : table) {
    *out++ = amplitude ? point.Amplitude().Value() : point.Phase().Value();
  }
  return values;
}

std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

// Removes a phase's subscriptions however the phase ends, each on its own: a removal that fails
// is ignored, as the waiter goes right after.
class Subscriptions {
 public:
  Subscriptions(Kor::CompensationTableDownload& download, std::shared_ptr<EventWaiter> waiter)
      : _download(download), _waiter(std::move(waiter)) {}
  ~Subscriptions() {
    for (const PhaseResult& result : kResults) {
      try {
        _download.CompensationTableDownloadEventUnsubscribe(result.event, _waiter);
      } catch (const std::exception&) {
        // Ignored by rule: the next removal is still made.
      }
    }
  }
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;

 private:
  Kor::CompensationTableDownload& _download;
  std::shared_ptr<EventWaiter> _waiter;
};

}  // namespace

// While a download or store runs, the tab's buttons and the name field are disabled: the waits of
// a download process GUI events, and a second press, a new load or a new name must not reach into
// the operation under way. Their states come back as they were.
class CompensationWidget::OperationGuard {
 public:
  explicit OperationGuard(CompensationWidget& tab)
      : _controls{tab.btn_load, tab.btn_download, tab.btn_store, tab.ed_store_name} {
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

CompensationWidget::CompensationWidget(DeviceHandle device_handle, Kor::SignalPath* sp_,
                                       QWidget* parent)
    : QWidget(parent), device(std::move(device_handle)), sp(sp_) {
  _build();
  _set_buttons_enabled(false);
  _clear_meta();
  amp_canvas->clear_plot(QString::fromUtf8(kNoAmplitude));
  phase_canvas->clear_plot(QString::fromUtf8(kNoPhase));
  if (is_trial_mode(device)) {
    for (QPushButton* button : {btn_download, btn_store}) {
      button->setEnabled(false);
      button->setToolTip(QStringLiteral("Trial mode: no device connected"));
    }
  }
}

void CompensationWidget::_build() {
  auto* lut_box = new QGroupBox(QStringLiteral("Compensation LUT"), this);
  auto* lut_grid = new QGridLayout(lut_box);
  ed_file = new QLineEdit(lut_box);
  ed_file->setReadOnly(true);
  ed_file->setPlaceholderText(QStringLiteral("No LUT loaded"));
  btn_load = new QPushButton(QStringLiteral("Load .lut"), lut_box);
  lbl_kind = new QLabel(QStringLiteral("Type: -"), lut_box);
  lbl_range = new QLabel(QStringLiteral("Range: -"), lut_box);
  lbl_points = new QLabel(QStringLiteral("Points: -"), lut_box);
  lut_grid->addWidget(new QLabel(QStringLiteral("File"), lut_box), 0, 0);
  lut_grid->addWidget(ed_file, 0, 1);
  lut_grid->addWidget(btn_load, 0, 2);
  int row = 1;
  for (QLabel* label : {lbl_kind, lbl_range, lbl_points}) {
    label->setWordWrap(true);
    lut_grid->addWidget(label, row++, 0, 1, 3);
  }

  amp_canvas = new PlotCanvas(QStringLiteral("Amplitude Compensation"), this);
  phase_canvas = new PlotCanvas(QStringLiteral("Phase Compensation"), this);
  auto* plots = new QHBoxLayout;
  plots->addWidget(amp_canvas, 1);
  plots->addWidget(phase_canvas, 1);

  auto* store_box = new QGroupBox(QStringLiteral("Device storage"), this);
  auto* store_grid = new QGridLayout(store_box);
  ed_store_name = new QLineEdit(QStringLiteral("LUT1"), store_box);
  ed_store_name->setMaxLength(24);
  ed_store_name->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QString::fromUtf8(kStoreNamePattern)), ed_store_name));
  ed_store_name->setToolTip(QStringLiteral("Allowed: A-Z a-z 0-9 _ -   (max 24 chars)"));
  lbl_store_hint = new QLabel(
      QStringLiteral("Stored name may only contain letters, numbers, '_' or '-'. Maximum 24 "
                     "characters."),
      store_box);
  lbl_store_hint->setWordWrap(true);
  store_grid->addWidget(new QLabel(QStringLiteral("Stored name"), store_box), 0, 0);
  store_grid->addWidget(ed_store_name, 0, 1);
  store_grid->addWidget(lbl_store_hint, 1, 0, 1, 2);

  btn_download = new QPushButton(QStringLiteral("Download to device"), this);
  btn_store = new QPushButton(QStringLiteral("Store to non-volatile memory"), this);
  auto* actions = new QHBoxLayout;
  actions->addStretch();
  actions->addWidget(btn_download);
  actions->addWidget(btn_store);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lut_box);
  layout->addLayout(plots, 1);
  layout->addWidget(store_box);
  layout->addLayout(actions);
  bar_progress = new DownloadProgress(this);
  layout->addWidget(bar_progress);
  // The closing stretch takes only what the plots leave. With a share of its own it would take
  // half of the free height, and a box layout gives an item with a share no more than its minimum
  // height otherwise, so the plots would stay short in the window's opening size.
  layout->addStretch(0);

  connect(btn_load, &QPushButton::clicked, this, &CompensationWidget::load_lut);
  connect(btn_download, &QPushButton::clicked, this, &CompensationWidget::download_loaded_lut);
  connect(btn_store, &QPushButton::clicked, this, &CompensationWidget::store_loaded_lut);
}

void CompensationWidget::_set_buttons_enabled(bool enabled) {
  btn_download->setEnabled(enabled);
  btn_store->setEnabled(enabled);
}

void CompensationWidget::_clear_meta() {
  lbl_kind->setText(QStringLiteral("Type: -"));
  lbl_range->setText(QStringLiteral("Range: -"));
  lbl_points->setText(QStringLiteral("Points: -"));
}

void CompensationWidget::_reset_loaded_lut() {
  importer.reset();
  is_global_lut = false;
  global_table.reset();
  channel_tables.clear();
  channel_count = 0;
  ed_file->clear();
  _clear_meta();
  amp_canvas->clear_plot(QString::fromUtf8(kNoAmplitude));
  phase_canvas->clear_plot(QString::fromUtf8(kNoPhase));
  _set_buttons_enabled(false);
}

void CompensationWidget::load_lut() {
  const QString path = _choose_file();
  if (path.isEmpty()) {
    return;
  }
  try {
    _load_file(path);
  } catch (const std::exception& failure) {
    _reset_loaded_lut();
    error_box(QString::fromStdString(failure.what()));
  }
}

QString CompensationWidget::_choose_file() {
  QFileDialog dialog(this, QStringLiteral("Select LUT file"), QString(),
                     QStringLiteral("LUT files (*.lut);;All files (*)"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return {};
  }
  return dialog.selectedFiles().constFirst();
}

void CompensationWidget::_load_file(const QString& path) {
  Kor::CompensationTableImporter loaded(QFile::encodeName(path).toStdString());
  if (!loaded.IsValid()) {
    throw std::runtime_error("Selected LUT file is not valid.");
  }
  importer = std::move(loaded);
  global_table.reset();
  channel_tables.clear();
  channel_count = importer->Channels();
  is_global_lut = importer->IsGlobal();

  if (is_global_lut) {
    global_table = importer->RetrieveGlobalLUT();
    lbl_kind->setText(QStringLiteral("Type: Global LUT"));
  } else {
    lbl_kind->setText(QStringLiteral("Type: Per-channel LUT (%1 channel(s))").arg(channel_count));
    for (int channel = 1; channel <= std::max(channel_count, kMinChannelsProbed); ++channel) {
      try {
        Kor::CompensationTable table = importer->RetrieveChannelLUT(Kor::RFChannel(channel));
        if (table.size() > 0) {
          channel_tables.emplace(channel, std::move(table));
        }
      } catch (const std::exception&) {
        // A channel whose table cannot be retrieved is skipped silently; the others still load.
      }
    }
    if (channel_tables.empty()) {
      throw std::runtime_error(
          "Per-channel LUT detected, but no channel tables could be retrieved.");
    }
  }

  ed_file->setText(path);
  lbl_range->setText(QStringLiteral("Range: %1 to %2 MHz")
                         .arg(importer->LowerFrequency().Value(), 0, 'f', 3)
                         .arg(importer->UpperFrequency().Value(), 0, 'f', 3));
  lbl_points->setText(QStringLiteral("Points: %1").arg(importer->Size()));
  _refresh_plots();
  _set_buttons_enabled(true);
}

CompensationWidget::XY CompensationWidget::_table_to_xy(const Kor::CompensationTable& table,
                                                        Attribute attribute) {
  return {frequencies_of(table), values_of(table, attribute)};
}

std::pair<CompensationWidget::XY, CompensationWidget::XY> CompensationWidget::_table_to_amp_phase(
    const Kor::CompensationTable& table) {
  const QVector<double> frequencies = frequencies_of(table);
  return {XY{frequencies, values_of(table, Attribute::Amplitude)},
          XY{frequencies, values_of(table, Attribute::Phase)}};
}

void CompensationWidget::_plot_series(PlotCanvas* area, const QString& title,
                                      const QString& y_label, const SeriesMap& series) {
  area->clear_area();
  for (const auto& [label, xy] : series) {
    area->add_line(label, xy.x, xy.y);
  }
  area->fit_data();
  area->set_title(title);
  area->set_axis_labels(QStringLiteral("Frequency (MHz)"), y_label);
  area->set_grid(true);
  area->set_legend_shown(!series.empty());
}

void CompensationWidget::_refresh_plots() {
  SeriesMap amplitude;
  SeriesMap phase;
  const auto add = [&](const QString& label, const Kor::CompensationTable& table) {
    auto [amplitude_xy, phase_xy] = _table_to_amp_phase(table);
    amplitude.emplace_back(label, std::move(amplitude_xy));
    phase.emplace_back(label, std::move(phase_xy));
  };
  if (is_global_lut && global_table) {
    add(QStringLiteral("Global"), *global_table);
  } else {
    for (const auto& [channel, table] : channel_tables) {
      add(QStringLiteral("CH%1").arg(channel), table);
    }
  }

  if (!amplitude.empty()) {
    _plot_series(amp_canvas, QStringLiteral("Amplitude Compensation"),
                 QStringLiteral("Amplitude (%)"), amplitude);
    amp_canvas->request_redraw();
  } else {
    amp_canvas->clear_plot(QString::fromUtf8(kNoAmplitude));
  }
  if (!phase.empty()) {
    _plot_series(phase_canvas, QStringLiteral("Phase Compensation"),
                 QStringLiteral("Phase (\u00B0)"), phase);
    phase_canvas->request_redraw();
  } else {
    phase_canvas->clear_plot(QString::fromUtf8(kNoPhase));
  }
}

void CompensationWidget::download_loaded_lut() {
  _run_action(QStringLiteral("Trial mode: LUT download is unavailable."),
              &CompensationWidget::_download_all);
}

// What both action buttons share: refused in trial mode and without a table, otherwise run with
// the tab's controls guarded, and any failure shown in one error box; nothing is undone.
void CompensationWidget::_run_action(const QString& trial_mode_text,
                                     void (CompensationWidget::*action)()) {
  if (is_trial_mode(device)) {
    error_box(trial_mode_text);
    return;
  }
  if (!importer) {
    error_box(QStringLiteral("Load a LUT file first."));
    return;
  }
  const OperationGuard guard(*this);
  try {
    (this->*action)();
  } catch (const std::exception& failure_) {
    error_box(QString::fromStdString(failure_.what()));
  }
}

void CompensationWidget::_download_all() {
  if (sp != nullptr) {
    try {
      if (sp->EnableImagePathCompensation(Kor::Compensation::ACTIVE, Kor::Compensation::ACTIVE)) {
        emit compensation_paths_activated();
      }
    } catch (const std::exception&) {
      // Ignored by rule: the download goes on whether or not the paths were switched.
    }
  }
  if (is_global_lut && global_table) {
    {
      const DownloadProgress::Shown progress(*bar_progress, 2);
      _download_table(*global_table, QStringLiteral("global LUT"));
    }
    QMessageBox::information(this, QStringLiteral("Download complete"),
                             QStringLiteral("Global LUT downloaded and verified successfully."));
    return;
  }
  QStringList finished;
  {
    // Two phases per table: download, then verify.
    const DownloadProgress::Shown progress(*bar_progress,
                                           2 * static_cast<int>(channel_tables.size()));
    for (const auto& [channel, table] : channel_tables) {
      _download_table(table, QStringLiteral("CH%1 LUT").arg(channel));
      finished.append(QStringLiteral("CH%1").arg(channel));
    }
  }
  if (finished.isEmpty()) {
    throw failure(QStringLiteral("No channel LUT data was found to download."));
  }
  QMessageBox::information(
      this, QStringLiteral("Download complete"),
      QStringLiteral("Per-channel LUT downloaded and verified successfully: ") +
          finished.join(QStringLiteral(", ")));
}

std::unique_ptr<Kor::CompensationTableDownload> CompensationWidget::_download_table(
    const Kor::CompensationTable& table, const QString& label) {
  auto download = std::make_unique<Kor::CompensationTableDownload>(system_of(device), table);
  bar_progress->begin_phase(label, QStringLiteral("download"));
  const QString downloaded =
      _wait_for_comp_event(*download, Phase::Download, label, _phase_time_limit_s);
  if (downloaded != QLatin1String("download_finished")) {
    throw failure(QStringLiteral("Download failed for %1: %2").arg(label, downloaded));
  }
  bar_progress->begin_phase(label, QStringLiteral("verify"));
  const QString verified =
      _wait_for_comp_event(*download, Phase::Verify, label, _phase_time_limit_s);
  if (verified != QLatin1String("verify_success")) {
    const int code = download->GetVerifyError();
    throw failure(
        QStringLiteral("Verify failed for %1: %2 (error=%3)").arg(label, verified).arg(code));
  }
  return download;
}

QString CompensationWidget::_wait_for_comp_event(Kor::CompensationTableDownload& download,
                                                 Phase phase, const QString& label,
                                                 double timeout_s) {
  auto waiter = std::make_shared<EventWaiter>();
  std::vector<int> ids;
  for (const PhaseResult& result : kResults) {
    ids.push_back(Kor::MessageId(result.event));
  }
  waiter->listen_for(ids);
  const Subscriptions subscriptions(download, waiter);
  for (const PhaseResult& result : kResults) {
    download.CompensationTableDownloadEventSubscribe(result.event, waiter);
  }

  const bool downloading = phase == Phase::Download;
  const bool started = downloading ? download.StartDownload() : download.StartVerify();
  if (!started) {
    throw failure(
        QStringLiteral("%1 returned False for %2")
            .arg(downloading ? QStringLiteral("StartDownload") : QStringLiteral("StartVerify"),
                 label));
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < timeout_s) {
    try {
      return result_name(waiter->wait(kSingleWaitS).message);
    } catch (const EventTimeout&) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
  }
  throw failure(
      QStringLiteral("Timed out waiting for %1%2 result")
          .arg(downloading ? QStringLiteral("download ") : QStringLiteral("verify "), label));
}

QString CompensationWidget::_validated_store_name() const {
  const QString name = ed_store_name->text().trimmed();
  static const QRegularExpression rule(
      QRegularExpression::anchoredPattern(QString::fromUtf8(kStoreNamePattern)));
  if (!rule.match(name).hasMatch()) {
    throw failure(QStringLiteral(
        "Stored name must be 1-24 characters using only letters, numbers, '_' or '-'."));
  }
  return name;
}

void CompensationWidget::store_loaded_lut() {
  _run_action(QStringLiteral("Trial mode: LUT storage is unavailable."),
              &CompensationWidget::_store_all);
}

void CompensationWidget::_store_all() {
  const QString base = _validated_store_name();
  if (is_global_lut && global_table) {
    Kor::CompensationTableDownload download(system_of(device), *global_table);
    download.Store(Kor::FileDefault::NON_DEFAULT, base.toStdString());
    QMessageBox::information(
        this, QStringLiteral("Stored"),
        QStringLiteral("Stored global LUT in device non-volatile memory as '%1'.").arg(base));
    return;
  }
  QStringList stored;
  for (const auto& [channel, table] : channel_tables) {
    const QString name = QStringLiteral("%1_CH%2").arg(base).arg(channel);
    Kor::CompensationTableDownload download(system_of(device), table);
    download.Store(Kor::FileDefault::NON_DEFAULT, name.toStdString());
    stored.append(name);
  }
  if (stored.isEmpty()) {
    throw failure(QStringLiteral("No channel LUT data was found to store."));
  }
  QMessageBox::information(this, QStringLiteral("Stored"),
                           QStringLiteral("Stored per-channel LUTs in device non-volatile memory "
                                          "as:\n- ") +
                               stored.join(QStringLiteral("\n- ")));
}

}  // namespace orta
