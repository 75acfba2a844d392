// The progress bar of a table download: hidden until a download runs, then naming each table and
// phase in turn with the share of the whole operation done, and hidden again before the box
// that ends the operation, whether it succeeded or failed.
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <korlib/sim.h>

#include "compensation/compensation_widget.h"
#include "compensation/download_progress.h"
#include "compensation_tab.h"
#include "support/modal_answerer.h"

using Kor::Sim::Fault;
using orta::CompensationWidget;
using orta::DownloadProgress;
using orta::test::ModalAnswerer;

namespace {

// What the operator saw of the bar as each phase began: its text, its fill, whether it showed.
struct Sighting {
  QString text;
  // Phases finished before this one began, so it runs one behind the number in the text: "(3 of
  // 4)" goes with a value of 2.
  int value;
  int maximum;
  bool visible;
  // Compares member by member, which QCOMPARE needs to match two lists of sightings.
  bool operator==(const Sighting&) const = default;
};

}  // namespace

// Lets the list travel through the test table's "seen" column. The macro specialises a Qt
// template, so it stands outside the namespaces.
Q_DECLARE_METATYPE(QList<Sighting>)

namespace QTest {
template <>
char* toString(const Sighting& seen) {
  // QTest frees the returned text with delete[], so it must be a qstrdup copy; the temporary
  // strings are gone once the statement ends.
  return qstrdup(qPrintable(QStringLiteral("{%1, %2/%3, %4}")
                                .arg(seen.text)
                                .arg(seen.value)
                                .arg(seen.maximum)
                                .arg(seen.visible ? "shown" : "hidden")));
}
}  // namespace QTest

class TestDownloadProgress : public QObject {
  Q_OBJECT

 private slots:
  // Qt's own dialogs are widgets that the answerer can find and close; a platform dialog might not
  // be.
  void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }
  void follows_each_table_and_phase_data();
  void follows_each_table_and_phase();
};

void TestDownloadProgress::follows_each_table_and_phase_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("fail_at");  // the phase text before whose start a fault goes in
  QTest::addColumn<QList<Sighting>>("seen");
  QTest::addColumn<QString>("box");

  QTest::newRow("global") << "global_40-120MHz.lut"
                          << ""
                          << QList<Sighting>{{"global LUT: download (1 of 2)", 0, 2, true},
                                             {"global LUT: verify (2 of 2)", 1, 2, true}}
                          << "Download complete";
  // Two tables with two phases apiece make a maximum of 4, where the global file's single table
  // makes 2.
  QTest::newRow("two channels") << "per_channel_2ch.lut"
                                << ""
                                << QList<Sighting>{{"CH1 LUT: download (1 of 4)", 0, 4, true},
                                                   {"CH1 LUT: verify (2 of 4)", 1, 4, true},
                                                   {"CH2 LUT: download (3 of 4)", 2, 4, true},
                                                   {"CH2 LUT: verify (4 of 4)", 3, 4, true}}
                                << "Download complete";
  // The fault meets phase 3, so there is no sighting of channel 2's verify phase.
  QTest::newRow("channel 2 fails") << "per_channel_2ch.lut"
                                   << "CH2 LUT: download (3 of 4)"
                                   << QList<Sighting>{{"CH1 LUT: download (1 of 4)", 0, 4, true},
                                                      {"CH1 LUT: verify (2 of 4)", 1, 4, true},
                                                      {"CH2 LUT: download (3 of 4)", 2, 4, true}}
                                   << "Error";
}

void TestDownloadProgress::follows_each_table_and_phase() {
  QFETCH(QString, file);
  QFETCH(QString, fail_at);
  QFETCH(QList<Sighting>, seen);
  QFETCH(QString, box);

  orta::test::CompensationTab fixture;
  CompensationWidget& tab = *fixture.widget;
  tab.show();
  QVERIFY(QTest::qWaitForWindowExposed(&tab));
  fixture.load(orta::test::example_lut(file));
  ModalAnswerer& answerer = fixture.answerer;
  DownloadProgress* bar = fixture.ui->bar_progress;
  QVERIFY(bar != nullptr);
  QVERIFY(!bar->isVisible());

  QList<Sighting> sightings;
  // Setting the fault from inside the signal, not before the click, lets channel 1 finish both its
  // phases first.
  connect(bar, &DownloadProgress::phase_begun, bar, [&](const QString& text) {
    sightings.append({bar->format(), bar->value(), bar->maximum(), bar->isVisible()});
    // A failure here returns from the lambda alone; the test is marked failed but the download
    // goes on.
    QCOMPARE(text, bar->format());
    if (text == fail_at) {
      Kor::Sim::InjectFault("CompensationTableDownload.StartDownload",
                            {.kind = Fault::Kind::FailEvent});
    }
  });
  // Starts true so that the check below also fails if no box ever opened.
  bool bar_over_box = true;
  answerer.arm({[&](QWidget* modal) {
    // Read before the box is closed, while the operator would still be looking at it.
    bar_over_box = bar->isVisible();
    ModalAnswerer::close_modal(modal);
  }});
  // Nothing waits after this, so the test relies on the download and its closing box being over
  // when click() returns.
  fixture.ui->btn_download->click();
  answerer.disarm();

  QCOMPARE(sightings, seen);
  QCOMPARE(answerer.titles(), QStringList{box});
  QVERIFY(!bar_over_box);
  QVERIFY(!bar->isVisible());
}

QTEST_MAIN(TestDownloadProgress)
#include "tst_download_progress.moc"
