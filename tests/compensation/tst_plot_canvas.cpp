// A compensation plot on screen: its legend clear of the curves, and saving it from its context
// menu (the menu the operator gets on a right-click, the PNG or PDF written, a cancelled dialog,
// and a file that cannot be written).
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <limits>
#include <memory>

#include "compensation/compensation_widget.h"
#include "compensation/plot_canvas.h"
#include "support/compensation_parts.h"
#include "support/file_dialog_answer.h"
#include "support/modal_answerer.h"
#include "support/simulated_bench.h"

using orta::CompensationWidget;
using orta::PlotCanvas;
using orta::test::choose_file;
using orta::test::ModalAnswerer;

namespace {

const QString kExamples = QStringLiteral(ORTA_EXAMPLES_DIR);

// Right-clicks the middle of `canvas`; returns the texts of the menu that opened, after picking
// its first entry with the keyboard, as the operator would (or closing it, when `pick` is false).
QStringList right_click(PlotCanvas* canvas, bool pick = true) {
  QStringList texts;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    watch.stop();
    for (QAction* action : menu->actions()) texts << action->text();
    if (pick) {
      QTest::keyClick(menu, Qt::Key_Down);
      QTest::keyClick(menu, Qt::Key_Return);
    } else {
      menu->close();
    }
  });
  watch.start(10);
  const QPoint middle = canvas->rect().center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, middle, canvas->mapToGlobal(middle));
  QApplication::sendEvent(canvas, &event);
  return texts;
}

}  // namespace

class TestPlotCanvas : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }
  void init();
  void cleanup();

  void fits_the_axes_as_the_plot_library_does_data();
  void fits_the_axes_as_the_plot_library_does();
  void legend_leaves_the_curves_uncovered();
  void right_click_offers_save_image();
  void saves_either_plot_data();
  void saves_either_plot();
  void cancelled_dialog_writes_nothing();
  void unwritable_file_shows_an_error_box();

 private:
  QString _path(const QString& name) const { return _dir->filePath(name); }

  std::unique_ptr<orta::test::SimulatedBench> _bench;
  std::unique_ptr<QTemporaryDir> _dir;
  std::unique_ptr<CompensationWidget> _tab;
  std::unique_ptr<orta::test::CompensationParts> _ui;
  ModalAnswerer _answerer;
};

// The tab in trial mode with the 2-channel sample loaded, as on screen.
void TestPlotCanvas::init() {
  _bench = std::make_unique<orta::test::SimulatedBench>();
  _dir = std::make_unique<QTemporaryDir>();
  _tab = std::make_unique<CompensationWidget>(orta::trial_mode, nullptr);
  _ui = std::make_unique<orta::test::CompensationParts>(*_tab);
  _tab->resize(900, 600);
  _tab->show();
  QVERIFY(QTest::qWaitForWindowExposed(_tab.get()));
  _answerer.arm({choose_file(kExamples + QStringLiteral("/per_channel_2ch.lut"))});
  QTest::mouseClick(_ui->btn_load, Qt::LeftButton);
  _answerer.disarm();
  QCOMPARE(_answerer.titles(), QStringList{"Select LUT file"});
  QCOMPARE(_ui->amp_canvas->graphCount(), 2);
  QApplication::processEvents();
}

void TestPlotCanvas::cleanup() {
  _ui.reset();
  _tab.reset();
  _bench.reset();
}

// The canvas keeps the lines' ranges as they are added, in place of the plot library's search at
// the end; the axes must come out as the library's own rescale sets them, the values' widened by
// a margin of 5 % of their span on each side, so that no point lies on the frame. Data of no
// width keep the library's rule, which centres them.
void TestPlotCanvas::fits_the_axes_as_the_plot_library_does_data() {
  using Lines = QList<QVector<double>>;
  QTest::addColumn<Lines>("keys");
  QTest::addColumn<Lines>("values");
  QTest::addColumn<bool>("spread");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  QTest::newRow("one line") << Lines{{40, 60, 80, 120}} << Lines{{5, -1.5, 9, 3}} << true;
  QTest::newRow("lines over other ranges")
      << Lines{{1, 2, 3}, {0.5, 10}, {2, 2.5}} << Lines{{3, 4, 5}, {-7, 1}, {100, 99}} << true;
  QTest::newRow("all below zero") << Lines{{1, 2, 3}} << Lines{{-0.5, -3, -1}} << true;
  QTest::newRow("one point") << Lines{{40}} << Lines{{7}} << false;
  QTest::newRow("one value throughout") << Lines{{10, 20, 30}} << Lines{{2, 2, 2}} << false;
  QTest::newRow("an empty line beside one") << Lines{{}, {10, 20}} << Lines{{}, {1, 3}} << true;
  QTest::newRow("no points") << Lines{{}} << Lines{{}} << false;
  QTest::newRow("a value that is not a number") << Lines{{1, 2, 3}} << Lines{{nan, 4, 6}} << true;
}

void TestPlotCanvas::fits_the_axes_as_the_plot_library_does() {
  using Lines = QList<QVector<double>>;
  QFETCH(Lines, keys);
  QFETCH(Lines, values);
  QFETCH(bool, spread);
  PlotCanvas canvas(QStringLiteral("Ranges"));
  canvas.clear_area();
  for (qsizetype i = 0; i < keys.size(); ++i) {
    canvas.add_line(QStringLiteral("L%1").arg(i), keys[i], values[i]);
  }
  canvas.fit_data();
  const QCPRange fitted_keys = canvas.xAxis->range();
  const QCPRange fitted_values = canvas.yAxis->range();

  canvas.xAxis->setRange(0.0, 1.0);
  canvas.yAxis->setRange(0.0, 1.0);
  canvas.rescaleAxes();
  QCOMPARE(fitted_keys.lower, canvas.xAxis->range().lower);
  QCOMPARE(fitted_keys.upper, canvas.xAxis->range().upper);
  const QCPRange library = canvas.yAxis->range();
  const double margin = spread ? 0.05 * library.size() : 0.0;
  QCOMPARE(fitted_values.lower, library.lower - margin);
  QCOMPARE(fitted_values.upper, library.upper + margin);
}

void TestPlotCanvas::legend_leaves_the_curves_uncovered() {
  for (PlotCanvas* canvas : {_ui->amp_canvas, _ui->phase_canvas}) {
    canvas->replot(QCustomPlot::rpImmediateRefresh);
    QVERIFY(canvas->legend->visible());
    QCOMPARE(canvas->legend->itemCount(), 2);
    const QRect legend = canvas->legend->outerRect();
    QVERIFY(!legend.isEmpty());
    QVERIFY(canvas->rect().contains(legend));
    QVERIFY2(!legend.intersects(canvas->axisRect()->rect()), qPrintable(canvas->title));
  }
}

void TestPlotCanvas::right_click_offers_save_image() {
  for (PlotCanvas* canvas : {_ui->amp_canvas, _ui->phase_canvas}) {
    QCOMPARE(right_click(canvas, false), QStringList{QStringLiteral("Save Image\u2026")});
  }
}

void TestPlotCanvas::saves_either_plot_data() {
  QTest::addColumn<bool>("amplitude");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("filter");
  QTest::addColumn<QString>("written");
  QTest::newRow("amplitude as PNG") << true << "amp.png"
                                    << ""
                                    << "amp.png";
  QTest::newRow("phase as PDF") << false << "phase.pdf"
                                << ""
                                << "phase.pdf";
  QTest::newRow("no suffix, PDF chosen") << true << "plot"
                                         << "PDF document (*.pdf)"
                                         << "plot.pdf";
  QTest::newRow("no suffix, PNG chosen") << false << "plot"
                                         << "PNG image (*.png)"
                                         << "plot.png";
  QTest::newRow("other suffix gets the chosen one") << true << "plot.jpg"
                                                    << "PNG image (*.png)"
                                                    << "plot.jpg.png";
}

void TestPlotCanvas::saves_either_plot() {
  QFETCH(bool, amplitude);
  QFETCH(QString, typed);
  QFETCH(QString, filter);
  QFETCH(QString, written);
  PlotCanvas* canvas = amplitude ? _ui->amp_canvas : _ui->phase_canvas;

  _answerer.arm({choose_file(_path(typed), filter)});
  right_click(canvas);
  QVERIFY(_answerer.wait_for(1));
  _answerer.disarm();
  QCOMPARE(_answerer.titles(), QStringList{"Save Image"});

  QFile file(_path(written));
  QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(_path(written)));
  if (written.endsWith(".pdf")) {
    QVERIFY(file.read(5) == "%PDF-");
    QVERIFY(file.size() > 1000);
  } else {
    // The plot as the operator saw it: its size on screen, and more than a blank page.
    const QImage image(_path(written));
    QCOMPARE(image.size(), canvas->size());
    QCOMPARE(image, canvas->toPixmap().toImage().convertToFormat(image.format()));
  }
}

void TestPlotCanvas::cancelled_dialog_writes_nothing() {
  _answerer.arm({choose_file(QString())});
  right_click(_ui->amp_canvas);
  QVERIFY(_answerer.wait_for(1));
  _answerer.disarm();
  QCOMPARE(_answerer.titles(), QStringList{"Save Image"});
  QCOMPARE(QDir(_dir->path()).entryList(QDir::Files), QStringList{});
}

void TestPlotCanvas::unwritable_file_shows_an_error_box() {
  // A folder that exists, so that the dialog accepts it, but where nobody may create a file,
  // not even root.
  const QString path = QStringLiteral("/proc/orta-plot.png");
  _answerer.arm({choose_file(path)});
  right_click(_ui->amp_canvas);
  QVERIFY(_answerer.wait_for(2));
  _answerer.disarm();
  QCOMPARE(_answerer.titles(), (QStringList{"Save Image", "Error"}));
  QCOMPARE(_answerer.seen().at(1).text,
           QStringLiteral("Could not save the image to /proc/orta-plot.png."));
  QVERIFY(!QFile::exists(path));
}

QTEST_MAIN(TestPlotCanvas)
#include "tst_plot_canvas.moc"
