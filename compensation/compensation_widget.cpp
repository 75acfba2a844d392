// The Compensation tab: its controls, loading a .lut file through the device library, and the
// two plots of what was loaded.
#include "compensation/compensation_widget.h"

#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "compensation/plot_canvas.h"
#include "panels/error_box.h"

namespace orta {

namespace {

const char kNoAmplitude[] = "No amplitude data";
const char kNoPhase[] = "No phase data";
const char kStoreNamePattern[] = "[A-Za-z0-9_-]{1,24}";
// Channels probed in a per-channel file even when it declares fewer.
constexpr int kMinChannelsProbed = 4;

}  // namespace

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
  layout->addStretch(1);

  connect(btn_load, &QPushButton::clicked, this, &CompensationWidget::load_lut);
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
  XY xy;
  const auto size = static_cast<qsizetype>(table.size());
  xy.x.reserve(size);
  xy.y.reserve(size);
  for (std::size_t i = 0; i < table.size(); ++i) {
    xy.x.append(table.FrequencyAt(i).Value());
    const Kor::CompensationPoint& point = table[i];
    xy.y.append(attribute == Attribute::Amplitude ? point.Amplitude().Value()
                                                  : point.Phase().Value());
  }
  return xy;
}

void CompensationWidget::_plot_series(PlotCanvas* area, const QString& title,
                                      const QString& y_label, const SeriesMap& series) {
  area->clear_area();
  for (const auto& [label, xy] : series) {
    area->add_line(label, xy.x, xy.y);
  }
  area->set_title(title);
  area->set_axis_labels(QStringLiteral("Frequency (MHz)"), y_label);
  area->set_grid(true);
  area->set_legend_shown(!series.empty());
}

void CompensationWidget::_refresh_plots() {
  SeriesMap amplitude;
  SeriesMap phase;
  if (is_global_lut && global_table) {
    amplitude.emplace_back(QStringLiteral("Global"),
                           _table_to_xy(*global_table, Attribute::Amplitude));
    phase.emplace_back(QStringLiteral("Global"), _table_to_xy(*global_table, Attribute::Phase));
  } else {
    for (const auto& [channel, table] : channel_tables) {
      const QString label = QStringLiteral("CH%1").arg(channel);
      amplitude.emplace_back(label, _table_to_xy(table, Attribute::Amplitude));
      phase.emplace_back(label, _table_to_xy(table, Attribute::Phase));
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

}  // namespace orta
