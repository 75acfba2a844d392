// The About tab against simulated systems: the firmware rows by the equal/different rule, failed
// reads shown as "-", and the trial-mode layout.
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QTest>

#include <string>

#include <korlib/sim.h>
#include <korlib/version.h>

#include "info/about_widget.h"
#include "support/simulated_bench.h"

using Kor::Sim::Fault;
using Kor::Sim::SystemSpec;
using orta::AboutWidget;
using orta::test::SimulatedBench;

namespace {

// Each test builds a SimulatedBench, constructs an AboutWidget on a connected system or in trial
// mode, and checks the label texts the constructor left behind. The widget is never shown and no
// event loop is run, so whatever the tab displays has to be in place when its constructor returns.
// Specs made here share one port name, which the connection row is later compared with.
SystemSpec orta_with(Kor::FWVersion ctlr, Kor::FWVersion synth, std::string description = {}) {
  SystemSpec spec;
  spec.port = "LAB7";
  spec.controller_fw = ctlr;
  spec.synth_fw = synth;
  spec.description = std::move(description);
  return spec;
}

// Row label texts of a form, visible rows only, in order.
QStringList visible_rows(const QWidget* page) {
  QStringList rows;
  for (const QFormLayout* form : page->findChildren<QFormLayout*>()) {
    for (int row = 0; row < form->rowCount(); ++row) {
      // Every row needs both a label and a field item, and the label must be a QLabel; a row that
      // spans both columns would give a null item here.
      QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
      QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
      auto* label_widget = qobject_cast<QLabel*>(label->widget());
      // isHidden() is true only for widgets hidden themselves, whereas isVisible() would be false
      // for every row because the page is never shown.
      if (!label_widget->isHidden() && !field->widget()->isHidden()) {
        rows.append(label_widget->text());
      }
    }
  }
  return rows;
}

}  // namespace

class TestAboutWidget : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls the _data slot first, then runs firmware_rows once for each row it added.
  void firmware_rows_data();
  void firmware_rows();
  void device_rows_and_failures();
  void trial_mode_shows_the_library_only();
};

void TestAboutWidget::firmware_rows_data() {
  QTest::addColumn<QString>("failing");  // the version read that fails, if any
  QTest::addColumn<Kor::FWVersion>("synth");
  QTest::addColumn<QStringList>("rows");
  QTest::addColumn<QString>("device_fw");
  QTest::addColumn<QString>("ctrl_fw");
  QTest::addColumn<QString>("synth_fw");

  const QStringList common{"Connection:", "Device model:", "Device description:"};
  QTest::newRow("equal versions") << "" << Kor::FWVersion{1, 4, 2}
                                  << (common + QStringList{"Device version:", "SDK version:"})
                                  << "1.4.2"
                                  << "-"
                                  << "-";
  QTest::newRow("different versions")
      << "" << Kor::FWVersion{1, 5, 0}
      << (common + QStringList{"Controller FW version:", "Synth FW version:", "SDK version:"})
      << "-"
      << "1.4.2"
      << "1.5.0";
  // The simulated versions differ (1.4.2 and 1.5.0), yet a single row is expected: the rule
  // compares the texts shown, and "-" equals "-".
  QTest::newRow("both reads fail: equal dashes")
      << "both" << Kor::FWVersion{1, 5, 0}
      << (common + QStringList{"Device version:", "SDK version:"}) << "-"
      << "-"
      << "-";
  // The reverse case: both devices hold 1.4.2, but "1.4.2" against "-" counts as different, so the
  // two separate rows appear.
  QTest::newRow("one read fails") << "Synth.GetVersion" << Kor::FWVersion{1, 4, 2}
                                  << (common + QStringList{"Controller FW version:",
                                                           "Synth FW version:", "SDK version:"})
                                  << "-"
                                  << "1.4.2"
                                  << "-";
}

void TestAboutWidget::firmware_rows() {
  QFETCH(QString, failing);
  QFETCH(Kor::FWVersion, synth);
  QFETCH(QStringList, rows);
  QFETCH(QString, device_fw);
  QFETCH(QString, ctrl_fw);
  QFETCH(QString, synth_fw);
  SimulatedBench bench({orta_with({1, 4, 2}, synth)});
  const Kor::KORSystem system = SimulatedBench::connected_system();
  // Faults go in after connecting, so that they strike the widget's own reads, and before the
  // widget is built, since it reads in its constructor.
  if (failing == "both") {
    Kor::Sim::InjectFault("Ctlr.GetVersion", Fault{});
    Kor::Sim::InjectFault("Synth.GetVersion", Fault{});
  } else if (!failing.isEmpty()) {
    Kor::Sim::InjectFault(failing.toStdString(), Fault{});
  }
  // Drops what connecting logged, leaving only the widget's operations for the loop at the end.
  Kor::Sim::ClearJournal();

  AboutWidget about(system);

  QCOMPARE(visible_rows(&about), rows);
  QCOMPARE(about.lbl_device_fw->text(), device_fw);
  QCOMPARE(about.lbl_ctrl_fw->text(), ctrl_fw);
  QCOMPARE(about.lbl_synth_fw->text(), synth_fw);
  // Only reads: nothing was commanded.
  for (const QString& op : SimulatedBench::ops()) {
    QVERIFY2(op.startsWith("System.ConnPort") || op.startsWith("Ctlr.") || op.startsWith("Synth."),
             qPrintable(op));
  }
}

void TestAboutWidget::device_rows_and_failures() {
  SimulatedBench bench({orta_with({1, 4, 2}, {1, 4, 2})});
  const Kor::KORSystem system = SimulatedBench::connected_system();
  Kor::Sim::InjectFault("Ctlr.Model", Fault{});

  AboutWidget about(system);

  QCOMPARE(about.lbl_conn->text(), "LAB7");
  QCOMPARE(about.lbl_device_model->text(), "-");
  QVERIFY(!about.lbl_device_desc->text().isEmpty());
  QCOMPARE(about.lbl_sdk_ver->text(), QString::fromStdString(Kor::LibVersion::GetVersion()));
  QStringList titles;
  for (const QGroupBox* box : about.findChildren<QGroupBox*>()) {
    titles.append(box->title());
  }
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  QCOMPARE(titles, (QStringList{"Device Versions", "SDK Information"}));
  for (const QLabel* value :
       {about.lbl_conn, about.lbl_device_model, about.lbl_device_desc, about.lbl_device_fw,
        about.lbl_ctrl_fw, about.lbl_synth_fw, about.lbl_sdk_ver}) {
    QVERIFY(value->wordWrap());
    QCOMPARE(value->textInteractionFlags(), Qt::TextSelectableByMouse);
  }
  // An empty text is shown as it is, not as "-".
  QCOMPARE(AboutWidget::_safe_text([] { return std::string(); }), QString());
  // The second argument replaces the default "-" when the read throws. The lambda has to name its
  // return type, as a body that only throws would deduce void.
  QCOMPARE(AboutWidget::_safe_text([]() -> std::string { throw std::runtime_error("x"); }, "?"),
           "?");
}

void TestAboutWidget::trial_mode_shows_the_library_only() {
  SimulatedBench bench;
  AboutWidget about(orta::trial_mode);

  // Trial mode leaves this pointer null, so code that uses the label must allow for that.
  QVERIFY(about.lbl_conn == nullptr);
  QCOMPARE(visible_rows(&about), QStringList{"SDK version:"});
  QCOMPARE(about.lbl_sdk_ver->text(), QString::fromStdString(Kor::LibVersion::GetVersion()));
  // findChild returns the first match, so the notice must stay ahead of the tab's other labels.
  QCOMPARE(about.findChild<QLabel*>()->text(), "Trial mode active.\nNo device connected.");
  QVERIFY(SimulatedBench::ops().isEmpty());
}

QTEST_MAIN(TestAboutWidget)
#include "tst_about_widget.moc"
