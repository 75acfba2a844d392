// The File menu and the Qt side of setups: file dialogs, the question, the controls, the progress
// bar and the summary box. Reading, checking and sending are the setups library's.
#include "app/setup_menu.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>

#include <exception>
#include <string>

#include <korlib/signal_path.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>

#include "app/main_window.h"
#include "app/panel_settings.h"
#include "compensation/compensation_widget.h"
#include "panels/compensation_bypass_widget.h"
#include "panels/constant_widget.h"
#include "panels/filter_widget.h"
#include "panels/gain_widget.h"
#include "panels/range_widget.h"
#include "panels/rf_drive_widget.h"
#include "panels/rf_mute_widget.h"
#include "panels/routing_widget.h"
#include "setups/setting_names.h"
#include "setups/setup_file.h"
#include "text/number_text.h"

namespace orta {

namespace {

// A setup sent in less than this shows no progress bar.
constexpr int kProgressDelayMs = 500;

QString number_text(double value) { return QString::fromStdString(text::NumberText(value)); }

QString file_filter() {
  return QStringLiteral("Orta setups (*%1);;All files (*)")
      .arg(QString::fromUtf8(setups::kFileSuffix.data(),
                             static_cast<qsizetype>(setups::kFileSuffix.size())));
}

// Gives the position of value in choices, which the callers use as a combo box index, a button
// index or a power of two. A value that is not in the list gives 0, the same answer as the first
// choice, so a caller cannot tell the two apart.
template <typename E, std::size_t N>
std::size_t index_of(const std::array<E, N>& choices, E value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (choices[i] == value) return i;
  }
  return 0;
}

// Checks one button of an exclusive group without running any handler.
template <typename Buttons>
void check_quietly(const Buttons& buttons, std::size_t index) {
  // Checking one button of an exclusive group unchecks the one checked before, and that one would
  // emit toggled as well. So the signals of all the buttons are blocked, and the blockers live
  // until the function returns, after the change.
  std::vector<std::unique_ptr<QSignalBlocker>> blockers;
  for (auto* button : buttons) blockers.push_back(std::make_unique<QSignalBlocker>(button));
  buttons[index]->setChecked(true);
}

void set_checked_quietly(QAbstractButton* button, bool checked) {
  const QSignalBlocker blocker(button);
  button->setChecked(checked);
}

// Blocks no signals, unlike its neighbours: QLineEdit::setText emits textChanged but not
// textEdited or editingFinished, so only a handler on textChanged would run.
void set_text_quietly(QLineEdit* field, double value) { field->setText(number_text(value)); }

void set_channel_quietly(QComboBox* channel, const QString& text) {
  const QSignalBlocker blocker(channel);
  channel->setCurrentText(text);
}

// The channel selector's text for ranges given on channel 1, channel 2 or both alike.
template <typename T>
QString channel_text(const std::array<std::optional<T>, setups::kChannels>& values) {
  // "Both" needs both channels present and equal. When they differ, channel 1 wins, and its values
  // are the ones _show_on_controls puts in the fields. "2" is also the answer when neither is
  // present, so callers rule that case out first.
  if (values[0] && values[1] && *values[0] == *values[1]) return QStringLiteral("Both");
  return values[0] ? QStringLiteral("1") : QStringLiteral("2");
}

}  // namespace

// The window becomes the QObject parent and so deletes this menu, which keeps the _window
// reference valid for the menu's life. The recent list starts empty, so its submenu is disabled
// until set_recent or _remember fills it.
SetupMenu::SetupMenu(MainWindow& window, Devices devices)
    : QObject(&window), _window(window), _devices(std::move(devices)) {
  file_menu = window.menuBar()->addMenu(QStringLiteral("&File"));
  open_action =
      file_menu->addAction(QStringLiteral("&Open Setup…"), this, &SetupMenu::choose_and_open);
  open_action->setShortcut(QKeySequence::Open);
  save_action =
      file_menu->addAction(QStringLiteral("&Save Setup…"), this, &SetupMenu::choose_and_save);
  save_action->setShortcut(QKeySequence::Save);
  recent_menu = file_menu->addMenu(QStringLiteral("Open &Recent Setup"));
  file_menu->addSeparator();
  // Quit goes through the window's close(), so closeEvent can still ask about a running table
  // download; quitting the application directly would skip that question.
  quit_action = file_menu->addAction(QStringLiteral("&Quit"), &window, &QWidget::close);
  quit_action->setShortcut(QKeySequence::Quit);
  _fill_recent_menu();
}

void SetupMenu::set_recent(const QStringList& files) {
  // Keeps the first entries, which are the newest: of seven files the last two are dropped.
  _recent = files.mid(0, PanelSettings::kMaxRecentSetups);
  _fill_recent_menu();
}

void SetupMenu::_fill_recent_menu() {
  recent_menu->clear();
  for (const QString& file : _recent) {
    // Each action captures its own copy of the path, so it does not depend on _recent, which
    // open_setup reorders through _remember while the action's handler is still running.
    recent_menu->addAction(QFileInfo(file).fileName(), this, [this, file] { open_setup(file); })
        ->setToolTip(file);
  }
  recent_menu->setEnabled(!_recent.isEmpty());
}

void SetupMenu::_remember(const QString& file) {
  // Entries are compared as text, so the path is made absolute first; otherwise one file could be
  // listed under both a relative and an absolute name. PanelSettings also drops relative paths
  // when it reads the list back. Removing before prepending moves a known file to the front: A, B,
  // C becomes C, A, B when C is opened again.
  const QString absolute = QFileInfo(file).absoluteFilePath();
  _recent.removeAll(absolute);
  _recent.prepend(absolute);
  set_recent(_recent);
}

QString SetupMenu::_folder() const {
  // The dialogs start where the newest recent setup lies, or in the home directory while there is
  // none.
  return _recent.isEmpty() ? QDir::homePath() : QFileInfo(_recent.constFirst()).absolutePath();
}

void SetupMenu::choose_and_open() {
  const QString file = QFileDialog::getOpenFileName(&_window, QStringLiteral("Open Setup"),
                                                    _folder(), file_filter());
  if (!file.isEmpty()) open_setup(file);
}

void SetupMenu::choose_and_save() {
  QString file = QFileDialog::getSaveFileName(&_window, QStringLiteral("Save Setup"), _folder(),
                                              file_filter());
  if (file.isEmpty()) return;
  const QString suffix = QString::fromUtf8(setups::kFileSuffix.data(),
                                           static_cast<qsizetype>(setups::kFileSuffix.size()));
  // The comparison is case-sensitive, so a name ending in the suffix in other letter case gets it
  // appended once more.
  if (!file.endsWith(suffix)) file += suffix;
  save_setup(file);
}

bool SetupMenu::save_setup(const QString& file) {
  setups::Setup setup;
  // Saves the record of what was sent, not what the controls show: a value typed but not yet sent
  // does not reach the file.
  setup.settings = _window.sent_settings;
  try {
    // In trial mode there is no system, and the setup is written without a device entry.
    if (_devices.system) {
      setup.device =
          setups::DeviceInfo{_devices.system->Synth().Model(), _devices.system->ConnPort(),
                             _devices.system->Synth().GetVersion().ToString()};
    }
  } catch (const std::exception&) {
    // The device is named for information only; a device that does not answer now leaves it
    // out, and the settings are still saved.
    setup.device.reset();
  }
  // Only the path of the table is stored, not its contents, so the file must still be there when
  // the setup is opened. The cast gives null if the tab holds another kind of widget, and the
  // table is then left out.
  const auto* compensation = qobject_cast<const CompensationWidget*>(_window.tab_comp);
  if (compensation != nullptr && !compensation->loaded_lut_path().isEmpty()) {
    setup.compensation_table =
        QFileInfo(compensation->loaded_lut_path()).absoluteFilePath().toStdString();
  }
  try {
    // A failed write returns before _remember, so the recent list holds no file that could not be
    // saved.
    setups::WriteSetupFile(QFile::encodeName(file).toStdString(), setup);
  } catch (const std::exception& failure) {
    QMessageBox::critical(&_window, QStringLiteral("Save Setup Failed"),
                          QString::fromStdString(failure.what()));
    return false;
  }
  _remember(file);
  return true;
}

// Reads the whole file before touching anything, so an unreadable setup changes neither controls
// nor device. After the question the order is controls, sending, table, summary; the later steps
// add their outcomes to one report.
void SetupMenu::open_setup(const QString& file, bool confirm) {
  setups::Setup setup;
  try {
    setup = setups::ReadSetupFile(QFile::encodeName(file).toStdString());
  } catch (const std::exception& failure) {
    QMessageBox::critical(&_window, QStringLiteral("Open Setup Failed"),
                          QString::fromStdString(failure.what()));
    return;
  }
  // Done before the question, so a setup that was read but then cancelled still moves to the top
  // of the recent list.
  _remember(file);
  // One missing command object is enough for trial mode, because _send dereferences all three.
  const bool trial = _devices.vco == nullptr || _devices.sp == nullptr || _devices.sysf == nullptr;
  const QString name = QFileInfo(file).fileName();
  if (confirm) {
    // The comparison is with the window's record of sent values, not with a reading from the
    // device. An empty result does not stop the operator from applying the setup again.
    const auto changes = setups::Changes(_window.sent_settings, setup.settings);
    QString text =
        trial ? QStringLiteral("Show %1 on the controls? In trial mode nothing is sent.").arg(name)
              : QStringLiteral("Apply %1 to the device?").arg(name);
    if (changes.empty()) {
      text += QStringLiteral("\n\nIt holds nothing that the panels have not sent already.");
    } else {
      text += QStringLiteral("\n\nIt changes %1 settings from what the panels last sent:\n")
                  .arg(changes.size());
      for (const auto& change : changes) text += QString::fromStdString(change) + u'\n';
    }
    QMessageBox question(QMessageBox::Question, QStringLiteral("Open Setup"), text.trimmed(),
                         QMessageBox::Cancel, &_window);
    QPushButton* apply = question.addButton(
        trial ? QStringLiteral("Show") : QStringLiteral("Apply"), QMessageBox::AcceptRole);
    question.setDefaultButton(apply);
    question.exec();
    // Cancel, Escape and closing the box all end here, before any control has changed.
    if (question.clickedButton() != apply) return;
  }

  _show_on_controls(setup);
  setups::Report report;
  // In trial mode the report stays empty, so the only outcome it can hold below is the one that
  // _load_table adds.
  if (!trial) report = _send(setup.settings);
  _load_table(setup, report);
  if (trial) {
    QString text = QStringLiteral("Trial mode: the controls show %1; nothing was sent.").arg(name);
    for (const auto& outcome : report.outcomes) {
      if (!outcome.applied) {
        text += QStringLiteral("\n\nRefused: %1 = %2: %3")
                    .arg(QString::fromStdString(outcome.key), QString::fromStdString(outcome.value),
                         QString::fromStdString(outcome.failure));
      }
    }
    QMessageBox::information(&_window, QStringLiteral("Setup Opened"), text);
    return;
  }
  _summarise(name, report);
}

// Needs all three command objects; open_setup calls it only outside trial mode.
setups::Report SetupMenu::_send(const setups::Settings& settings) {
  const auto total = static_cast<int>(setups::SendingOrder(settings).size());
  // The null button text leaves the dialog without a cancel button, so the operator cannot stop
  // halfway through the settings.
  QProgressDialog progress(QStringLiteral("Sending the setup to the device…"), QString(), 0, total,
                           &_window);
  progress.setWindowTitle(QStringLiteral("Open Setup"));
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(kProgressDelayMs);
  progress.setAutoClose(true);
  // The dialog is window-modal, so each setValue also processes events, which keeps the bar
  // painted while Apply holds this thread. Apply also gets the address of sent_settings, the
  // record that save_setup and the question in open_setup read.
  return setups::Apply(
      settings, {*_devices.vco, *_devices.sp, *_devices.sysf},
      [&progress](std::size_t done, std::size_t) { progress.setValue(static_cast<int>(done)); },
      &_window.sent_settings);
}

// Adds one outcome when the setup names a table and none otherwise. A table that fails to load
// becomes a refused entry instead of ending the opening, since the settings have been sent by
// then.
void SetupMenu::_load_table(const setups::Setup& setup, setups::Report& report) {
  if (!setup.compensation_table) return;
  auto* compensation = qobject_cast<CompensationWidget*>(_window.tab_comp);
  setups::Outcome outcome{.key = "compensation_table", .value = *setup.compensation_table};
  // Loading shows the table on its tab and sends nothing; the operator downloads it from there.
  try {
    compensation->load_lut_file(QFile::decodeName(setup.compensation_table->c_str()));
    outcome.applied = true;
  } catch (const std::exception& failure) {
    outcome.failure = failure.what();
  }
  report.outcomes.push_back(std::move(outcome));
}

void SetupMenu::_summarise(const QString& name, const setups::Report& report) {
  // The table counts as a setting here: eleven settings and a table with two refusals read "10 of
  // 12 settings applied."
  const std::size_t applied = report.outcomes.size() - report.RefusedCount();
  QString text = QStringLiteral("%1: %2 of %3 settings applied.")
                     .arg(name)
                     .arg(applied)
                     .arg(report.outcomes.size());
  // Builds one section of the text, and adds its heading only if at least one outcome belongs
  // there. Refusals are listed first, each with its reason.
  const auto list = [&](bool applied_ones, const QString& heading) {
    QString lines;
    for (const auto& outcome : report.outcomes) {
      if (outcome.applied != applied_ones) continue;
      lines += QStringLiteral("\n%1 = %2")
                   .arg(QString::fromStdString(outcome.key), QString::fromStdString(outcome.value));
      if (!outcome.applied) lines += QStringLiteral(": ") + QString::fromStdString(outcome.failure);
    }
    if (!lines.isEmpty()) text += QStringLiteral("\n\n") + heading + lines;
  };
  list(false, QStringLiteral("Refused by the device:"));
  list(true, QStringLiteral("Applied:"));
  QMessageBox box(report.AllApplied() ? QMessageBox::Information : QMessageBox::Warning,
                  QStringLiteral("Setup Applied"), text, QMessageBox::Ok, &_window);
  box.exec();
}

// Shows the setup without sending: buttons and combo boxes change with their signals blocked, so
// their handlers do not act on the device. A setting that the setup lacks leaves its control as it
// was.
void SetupMenu::_show_on_controls(const setups::Setup& setup) {
  const setups::Settings& s = setup.settings;
  MainWindow& w = _window;

  for (const auto& [ranges, low, high] :
       {std::tuple{&s.frequency_range, w.ranges->f_min, w.ranges->f_max},
        std::tuple{&s.amplitude_range, w.ranges->a_min, w.ranges->a_max}}) {
    // The fields have room for one range, so channel 1 is shown if present, else channel 2. If the
    // two differ, channel 2's range is not visible here.
    const auto& shown = (*ranges)[0] ? (*ranges)[0] : (*ranges)[1];
    if (!shown) continue;
    set_text_quietly(low, shown->lower);
    set_text_quietly(high, shown->upper);
    // Both ranges share this selector. When a setup has both, the amplitude pass comes second and
    // decides which channel is shown.
    set_channel_quietly(w.ranges->channel, channel_text(*ranges));
  }

  for (std::size_t i = 0; i < setups::kOutputs; ++i) {
    const auto& row = s.routing[i];
    if (!row) continue;
    const RoutingWidget::RowControls& controls = w.routing->rows.at(static_cast<Kor::VCOOutput>(i));
    {
      const QSignalBlocker blocker(controls.input);
      // The index is used as it is, so the combo box must list its inputs in the order of
      // kRoutingInputs. The mode buttons depend on kTrackingModes in the same way.
      controls.input->setCurrentIndex(
          static_cast<int>(index_of(setups::kRoutingInputs, row->input)));
    }
    check_quietly(controls.modes, index_of(setups::kTrackingModes, row->mode));
    // All rows share one frequency field, one amplitude field and one channel selector. With
    // several constants, the last row of each kind stays in its field, and the last row of all
    // sets the channel.
    if (row->constant) {
      const bool frequency = setups::IsFrequencyRow(static_cast<Kor::VCOOutput>(i));
      set_text_quietly(frequency ? w.constant->freq : w.constant->amp, *row->constant);
      set_channel_quietly(w.constant->channel,
                          QString::number(setups::ChannelOf(static_cast<Kor::VCOOutput>(i))));
    }
  }

  for (std::size_t ch = 0; ch < setups::kChannels; ++ch) {
    if (s.rf_mute[ch])
      check_quietly(w.mute->rows.at(ch), index_of(setups::kMuteValues, *s.rf_mute[ch]));
  }

  if (s.compensation_bypass) {
    set_checked_quietly(w.comp_bypass->tgl_bypass_amp, s.compensation_bypass->amplitude);
    set_checked_quietly(w.comp_bypass->tgl_bypass_phase, s.compensation_bypass->phase);
  }
  if (s.amplifier) set_checked_quietly(w.rf_drive->tgl_amp_enable, *s.amplifier);
  if (s.dds_power) w.rf_drive->show_level(w.rf_drive->sld_dds, setups::DriveSteps(*s.dds_power));
  if (s.wipers[0]) w.rf_drive->show_level(w.rf_drive->sld_w1, setups::DriveSteps(*s.wipers[0]));
  if (s.wipers[1]) w.rf_drive->show_level(w.rf_drive->sld_w2, setups::DriveSteps(*s.wipers[1]));
  if (s.sync_wipers) {
    // The button alone: turning synchronisation on from a setup moves no wiper.
    set_checked_quietly(w.rf_drive->btn_sync_wipers, *s.sync_wipers);
    // The blocked button cannot pass its new state on, so the panel's flag and the sent record are
    // set by hand; otherwise they could disagree with the button. This happens in trial mode too.
    w.rf_drive->sync_wipers = *s.sync_wipers;
    w.sent_settings.sync_wipers = *s.sync_wipers;
  }

  // For a filter that is off, the fields keep what they held, and its stored values are not shown.
  if (s.cic_filter && s.cic_filter->enabled) {
    w.filters->cic_len->setText(QString::number(s.cic_filter->length));
  }
  if (s.iir_filter && s.iir_filter->enabled) {
    set_text_quietly(w.filters->iir_cutoff, s.iir_filter->cutoff_khz);
    w.filters->iir_stages->setText(QString::number(s.iir_filter->stages));
  }
  if (s.digital_gain) {
    // The position in kGains is the exponent: position 0 gives factor 1 and position 3 gives
    // factor 8.
    const int factor = 1 << index_of(setups::kGains, *s.digital_gain);
    std::vector<QRadioButton*> buttons;
    for (const auto& [f, button] : w.gain->gains) buttons.push_back(button);
    // The buttons were collected in the iteration order of gains, so the distance from its
    // beginning to the factor's entry is also the button's index. The factor must be a key of
    // gains, because the end position lies past the last button.
    check_quietly(buttons, static_cast<std::size_t>(
                               std::distance(w.gain->gains.begin(), w.gain->gains.find(factor))));
  }
}

}  // namespace orta
