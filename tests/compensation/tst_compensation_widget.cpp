// The Compensation tab on a simulated Orta and in trial mode: loading .lut files through the file
// dialog, what the labels and plots then show, and what a failed load leaves behind.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "compensation/compensation_widget.h"
#include "compensation/plot_canvas.h"
#include "compensation_tab.h"
#include "support/simulated_bench.h"

using orta::PlotCanvas;
using orta::test::SimulatedBench;

namespace {

QString example(const char* name) { return orta::test::example_lut(QLatin1String(name)); }

// The names come in the order in which the graphs were added, so a comparison with this list
// checks the order of the channels as well as which ones are plotted.
QStringList series_labels(const PlotCanvas* canvas) {
  QStringList labels;
  for (int i = 0; i < canvas->graphCount(); ++i) {
    labels.append(canvas->graph(i)->name());
  }
  return labels;
}

// The tab, and what it shows when no table is loaded.
struct Tab : orta::test::CompensationTab {
  using CompensationTab::CompensationTab;

  // A failing QVERIFY or QCOMPARE returns from this helper alone. The test is then marked as
  // failed, but the caller goes on with its next line.
  void expect_no_table() const {
    // No table value: its kind, channel count and tables went with it.
    QVERIFY(widget->loaded_lut() == nullptr);
    QCOMPARE(ui->lbl_kind->text(), QStringLiteral("Type: -"));
    QCOMPARE(ui->lbl_range->text(), QStringLiteral("Range: -"));
    QCOMPARE(ui->lbl_points->text(), QStringLiteral("Points: -"));
    QVERIFY(ui->ed_file->text().isEmpty());
    QCOMPARE(ui->amp_canvas->message(), QStringLiteral("No amplitude data"));
    QCOMPARE(ui->phase_canvas->message(), QStringLiteral("No phase data"));
    QCOMPARE(ui->amp_canvas->graphCount(), 0);
    QVERIFY(!ui->btn_download->isEnabled());
    QVERIFY(!ui->btn_store->isEnabled());
  }
};

}  // namespace

// Each test builds its own Tab, so no loaded table passes from one to the next. The slots ending
// in _data supply the rows for the slots named like them.
class TestCompensationWidget : public QObject {
  Q_OBJECT

 private slots:
  // A desktop's own file dialog cannot be driven from a test; Qt's can.
  void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }
  // Qt Test calls this before each test and each data row. Replacing the pointer deletes the
  // directory before it, with the files in it.
  void init() { _dir = std::make_unique<QTemporaryDir>(); }

  void starts_with_no_table_and_its_controls() {
    Tab tab;
    tab.expect_no_table();
    QVERIFY(tab.ui->btn_load->isEnabled());
    QCOMPARE(tab.ui->ed_file->placeholderText(), QStringLiteral("No LUT loaded"));
    QCOMPARE(tab.ui->ed_store_name->text(), QStringLiteral("LUT1"));
    QCOMPARE(tab.ui->ed_store_name->maxLength(), 24);
    QCOMPARE(tab.ui->ed_store_name->toolTip(),
             QStringLiteral("Allowed: A-Z a-z 0-9 _ -   (max 24 chars)"));
    QCOMPARE(tab.ui->amp_canvas->title_text(), QStringLiteral("Amplitude Compensation"));
    QCOMPARE(tab.ui->phase_canvas->title_text(), QStringLiteral("Phase Compensation"));
    // The axis has no ticks while the canvas shows its message instead of data; loading a table
    // turns them on.
    QVERIFY(!tab.ui->amp_canvas->xAxis->ticks());
    // With a device connected there is no tooltip on the button; trial mode sets one.
    QVERIFY(tab.ui->btn_download->toolTip().isEmpty());
    // Nothing is sent to the device by building the tab.
    QVERIFY(
        SimulatedBench::ops({QStringLiteral("SignalPath.EnableImagePathCompensation")}).isEmpty());
  }

  void store_name_validator_keeps_out_broken_names_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("allowed characters") << "Ab9_-z"
                                        << "Ab9_-z";
    // A refused character is dropped and typing goes on, so the rest of the name is kept: "A B"
    // becomes "AB", not "A".
    QTest::newRow("blank refused") << "A B"
                                   << "AB";
    QTest::newRow("dot refused") << "lut.v2"
                                 << "lutv2";
    QTest::newRow("slash refused") << "../x"
                                   << "x";
    QTest::newRow("cut at 24") << QString(30, QLatin1Char('a')) << QString(24, QLatin1Char('a'));
  }

  void store_name_validator_keeps_out_broken_names() {
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    Tab tab;
    // The field starts with LUT1, which would otherwise stand in front of the typed text and use
    // up 4 of the 24 characters.
    tab.ui->ed_store_name->clear();
    // Real key events are needed here, because setText() would go past the validator.
    QTest::keyClicks(tab.ui->ed_store_name, typed);
    QCOMPARE(tab.ui->ed_store_name->text(), kept);
  }

  void loads_a_file_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("points");
    QTest::addColumn<QStringList>("series");
    QTest::newRow("global") << example("global_40-120MHz.lut") << "Type: Global LUT"
                            << "Range: 40.000 to 120.000 MHz"
                            << "Points: 201" << QStringList{"Global"};
    QTest::newRow("per-channel, 2 channels")
        << example("per_channel_2ch.lut") << "Type: Per-channel LUT (2 channel(s))"
        << "Range: 20.000 to 300.000 MHz"
        << "Points: 256" << QStringList{"CH1", "CH2"};
    // The two counts differ on purpose: the label gives the channels that the file declares, here
    // 2, while the plots show only those that have a table.
    QTest::newRow("only channel 1 filled")
        << example("per_channel_ch1_only.lut") << "Type: Per-channel LUT (2 channel(s))"
        << "Range: 50.000 to 250.000 MHz"
        << "Points: 128" << QStringList{"CH1"};
    QTest::newRow("4 channels of 16384 points")
        << example("per_channel_4ch_16384.lut") << "Type: Per-channel LUT (4 channel(s))"
        << "Range: 1.000 to 500.000 MHz"
        << "Points: 16384" << QStringList{"CH1", "CH2", "CH3", "CH4"};
  }

  void loads_a_file() {
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, range);
    QFETCH(QString, points);
    QFETCH(QStringList, series);
    Tab tab;
    QVERIFY(tab.load(file).size() == 1);  // the file dialog, and no box after it
    QCOMPARE(tab.ui->ed_file->text(), file);
    QCOMPARE(tab.ui->lbl_kind->text(), kind);
    QCOMPARE(tab.ui->lbl_range->text(), range);
    QCOMPARE(tab.ui->lbl_points->text(), points);
    // Amplitude and phase come from the same table, so both canvases must show the same series in
    // the same order.
    for (PlotCanvas* canvas : {tab.ui->amp_canvas, tab.ui->phase_canvas}) {
      QCOMPARE(series_labels(canvas), series);
      QVERIFY(canvas->message().isEmpty());
      QVERIFY(canvas->legend->visible());
      QVERIFY(canvas->xAxis->grid()->visible());
      QVERIFY(canvas->xAxis->ticks());
      QCOMPARE(canvas->xAxis->label(), QStringLiteral("Frequency (MHz)"));
    }
    QCOMPARE(tab.ui->amp_canvas->yAxis->label(), QStringLiteral("Amplitude (%)"));
    QCOMPARE(tab.ui->phase_canvas->yAxis->label(), QStringLiteral("Phase (\u00B0)"));
    QVERIFY(tab.ui->btn_download->isEnabled());
    QVERIFY(tab.ui->btn_store->isEnabled());
  }

  // The plotted points are the table's: frequencies from the range, values from the file.
  void plots_the_tables_points() {
    Tab tab;
    // Channels 1 and 2 are declared but have no points. The one series must still be called CH3,
    // so its name comes from the channel number and not from its place among the graphs.
    tab.load(
        _write("KORLUT 1\nkind per-channel\nchannels 3\nrange 40 120\npoints 3\n"
               "channel 3\n10 -1\n20 -2\n30 -3\n"));
    QCOMPARE(series_labels(tab.ui->amp_canvas), QStringList{"CH3"});
    const auto* amplitude = tab.ui->amp_canvas->graph(0)->data().data();
    const auto* phase = tab.ui->phase_canvas->graph(0)->data().data();
    QCOMPARE(amplitude->size(), 3);
    // The range is divided evenly between its ends: with 3 points from 40 to 120 the step is (120
    // - 40) / 2 = 40, which puts the middle point at 80. Of each line in the file, the first
    // number is the amplitude and the second the phase.
    QCOMPARE(amplitude->at(1)->key, 80.0);
    QCOMPARE(amplitude->at(2)->value, 30.0);
    QCOMPARE(phase->at(0)->key, 40.0);
    QCOMPARE(phase->at(2)->value, -3.0);
  }

  // Channels are probed from 1 to the larger of the declared count and 4.
  void probes_every_declared_channel_and_at_least_four() {
    Tab tab;
    // The file gives channel 6 before channel 2, but the series come out as CH2, CH6, since
    // probing goes upwards by number. With 6 channels declared the probe reaches 6; stopping at 4
    // would lose the last one.
    tab.load(
        _write("KORLUT 1\nkind per-channel\nchannels 6\nrange 40 120\npoints 1\n"
               "channel 6\n50 0\nchannel 2\n60 0\n"));
    QCOMPARE(series_labels(tab.ui->amp_canvas), (QStringList{"CH2", "CH6"}));
    // Checked before the next line uses the pointer: a failing QVERIFY leaves the test here
    // instead of letting it crash.
    QVERIFY(tab.widget->loaded_lut() != nullptr);
    QCOMPARE(tab.widget->loaded_lut()->channel_count(), 6);
    QCOMPARE(tab.ui->lbl_kind->text(), QStringLiteral("Type: Per-channel LUT (6 channel(s))"));
  }

  void global_file_without_points_plots_an_empty_series() {
    Tab tab;
    // A global table with no points counts as loaded and gives one empty graph. A per-channel file
    // with no points is an error instead, as the last row of the failed loads shows.
    tab.load(_write("KORLUT 1\nkind global\nrange 40 120\npoints 0\n"));
    QCOMPARE(series_labels(tab.ui->amp_canvas), QStringList{"Global"});
    QCOMPARE(tab.ui->amp_canvas->graph(0)->dataCount(), 0);
    QVERIFY(tab.ui->amp_canvas->legend->visible());
    QCOMPARE(tab.ui->lbl_points->text(), QStringLiteral("Points: 0"));
  }

  // The box keeps its text; a file that the importer refuses gets the importer's reason, with
  // its line, as the box's details.
  void failed_load_discards_the_earlier_table_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("details");
    QTest::newRow("invalid file") << "KORLUT 1\nkind global\nrange 40 120\npoints 2\n1 0\n"
                                  << "Selected LUT file is not valid."
                                  << "line 5: the file ends after 1 of the 2 declared points";
    // The literal is split because E is a hexadecimal digit: written as one string, the escape
    // would run on into it. In the details the unprintable byte appears as a question mark.
    QTest::newRow("not a LUT at all") << "\x7f"
                                         "ELF garbage"
                                      << "Selected LUT file is not valid."
                                      << "line 1: expected 'KORLUT 1', found '?ELF garbage'";
    // The importer accepts this file, so there is no reason to pass on and the details stay empty.
    // The load fails later, when no channel yields a table.
    QTest::newRow("per-channel without tables")
        << "KORLUT 1\nkind per-channel\nchannels 2\nrange 40 120\npoints 0\n"
        << "Per-channel LUT detected, but no channel tables could be retrieved." << QString();
  }

  void failed_load_discards_the_earlier_table() {
    QFETCH(QString, content);
    QFETCH(QString, text);
    QFETCH(QString, details);
    Tab tab;
    // A good table is loaded first, so that there is something to discard. Without it, the final
    // check would pass even if a failed load left the old table in place.
    tab.load(example("per_channel_2ch.lut"));
    QVERIFY(tab.widget->loaded_lut() != nullptr);

    const auto seen = tab.load(_write(content.toLatin1()));
    // The first entry is the file dialog and the second the error box.
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[1].title, QStringLiteral("Error"));
    QCOMPARE(seen[1].text, text);
    QCOMPARE(seen[1].details, details);
    QVERIFY(seen[1].parent.isNull());
    tab.expect_no_table();
  }

  void cancelling_the_dialog_changes_nothing() {
    Tab tab;
    const QString file = example("global_40-120MHz.lut");
    tab.load(file);
    // An empty path makes the answerer cancel the dialog. The single entry seen is that dialog, so
    // cancelling shows no error box.
    const auto seen = tab.load(QString());
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].title, QStringLiteral("Select LUT file"));
    QCOMPARE(tab.ui->ed_file->text(), file);
    QCOMPARE(tab.ui->lbl_kind->text(), QStringLiteral("Type: Global LUT"));
    QCOMPARE(series_labels(tab.ui->amp_canvas), QStringList{"Global"});
    QVERIFY(tab.ui->btn_download->isEnabled());
  }

  void trial_mode_loads_and_enables_the_buttons() {
    Tab tab(true);
    for (QPushButton* button : {tab.ui->btn_download, tab.ui->btn_store}) {
      QVERIFY(!button->isEnabled());
      QCOMPARE(button->toolTip(), QStringLiteral("Trial mode: no device connected"));
    }
    tab.load(example("per_channel_2ch.lut"));
    QCOMPARE(series_labels(tab.ui->phase_canvas), (QStringList{"CH1", "CH2"}));
    // The tooltip stays after the load although the buttons are now enabled: they can be pressed,
    // but there is still no device behind them.
    for (QPushButton* button : {tab.ui->btn_download, tab.ui->btn_store}) {
      QVERIFY(button->isEnabled());
      QCOMPARE(button->toolTip(), QStringLiteral("Trial mode: no device connected"));
    }
  }

 private:
  QString _write(const QByteArray& content) {
    // The counter gives each file its own name, so a test can write several without overwriting an
    // earlier one.
    const QString path = _dir->filePath(QStringLiteral("table%1.lut").arg(++_files));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
      // The helper returns a value, so it cannot use QVERIFY, which leaves a function by a plain
      // return. A failed write ends the whole program instead.
      qFatal("cannot write %s", qPrintable(path));
    }
    // The file is closed and its data flushed as the function returns, so the caller can load the
    // path at once.
    return path;
  }
  QString _write(const char* content) { return _write(QByteArray(content)); }

  std::unique_ptr<QTemporaryDir> _dir;
  // Not set back by init(). The numbers just run on from test to test, while the directory is new
  // each time.
  int _files = 0;
};

QTEST_MAIN(TestCompensationWidget)
#include "tst_compensation_widget.moc"
