// The whole program against a device of a kor-server in another process, found through
// KOR_NET_HOSTS: the device dialog lists it, start-up connects, the Monitoring tab shows readings
// and the Compensation tab downloads and verifies a table, as on the built-in device. The server's
// own trace of device commands shows that they went over the network.
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/device_select_dialog.h"
#include "app/startup.h"
#include "app/startup_warning_dialog.h"
#include "compensation/compensation_widget.h"
#include "events/monitoring_widget.h"
#include "support/modal_answerer.h"
#include "support/server_process.h"
#include "support/simulated_bench.h"

using orta::test::ModalAnswerer;
using orta::test::ServerProcess;
using orta::test::SimulatedBench;

namespace {

const QString kGlobalLut = QStringLiteral(ORTA_EXAMPLES_DIR "/global_40-120MHz.lut");

}  // namespace

class TestNetworkDevice : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }
  void panel_runs_on_a_server_device();
};

void TestNetworkDevice::panel_runs_on_a_server_device() {
  ServerProcess server(QStringLiteral("Orta"), /*trace=*/true);
  QVERIFY2(server.address().startsWith("127.0.0.1:"), qPrintable(server.address()));
  qputenv("KOR_NET_HOSTS", server.address().toUtf8());
  SimulatedBench bench;  // the built-in device is listed too, first
  const QString port = server.address() + "/SIM0";

  QStringList listed;
  QStringList readings;
  QString table_kind;
  bool readings_arrived = false;
  ModalAnswerer answerer;
  const auto choose_lut = [](QWidget* modal) {
    auto* name = qobject_cast<QFileDialog*>(modal)->findChild<QLineEdit*>("fileNameEdit");
    name->setText(kGlobalLut);
    QTest::keyClick(name, Qt::Key_Return);
  };
  answerer.arm({[&](QWidget* modal) {
                  auto* dialog = static_cast<orta::DeviceSelectDialog*>(modal);
                  for (int i = 0; i < dialog->cmb->count(); ++i) listed << dialog->cmb->itemText(i);
                  dialog->cmb->setCurrentIndex(dialog->cmb->findText(port, Qt::MatchStartsWith));
                  dialog->btn_connect->click();
                },
                [&](QWidget* modal) {
                  QWidget* window = modal->parentWidget();
                  static_cast<orta::StartupWarningDialog*>(modal)->btn->click();
                  QTimer::singleShot(0, window, [&, window] {
                    auto* monitor = window->findChild<orta::MonitoringWidget*>();
                    // The built-in waveforms are never zero for long: a reading has arrived.
                    readings_arrived = QTest::qWaitFor(
                        [&] {
                          return monitor->displays.first()->value() != 0.0 &&
                                 monitor->displays.last()->value() != 0.0;
                        },
                        5000);
                    for (auto* display : monitor->displays) {
                      readings << QString::number(display->value());
                    }
                    auto* tab = window->findChild<orta::CompensationWidget*>();
                    tab->btn_load->click();
                    table_kind = tab->lbl_kind->text();
                    tab->btn_download->click();
                    window->close();
                  });
                },
                choose_lut, ModalAnswerer::close_modal});

  const int status = orta::run_control_panel(*qApp);
  qunsetenv("KOR_NET_HOSTS");

  QCOMPARE(status, 0);
  QCOMPARE(listed.size(), 2);
  QVERIFY2(listed.at(1).startsWith(port), qPrintable(listed.join(" / ")));
  QCOMPARE(answerer.titles(), (QStringList{"Select Orta / Keth Device", "Warning",
                                           "Select LUT file", "Download complete"}));
  QCOMPARE(answerer.seen().at(3).text,
           QStringLiteral("Global LUT downloaded and verified successfully."));
  QVERIFY2(readings_arrived, qPrintable(readings.join(", ")));
  QVERIFY(!table_kind.isEmpty());

  const QString trace = server.trace();
  for (const char* op : {"System.Connect", "SignalPath.PhaseResync", "VCO.ReadVoltageInput",
                         "VCO.GetVoltageInputDataStr", "CompensationTableDownload.StartDownload",
                         "CompensationTableDownload.StartVerify", "System.Disconnect"}) {
    QVERIFY2(trace.contains(op), op);
  }
}

QTEST_MAIN(TestNetworkDevice)
#include "tst_network_device.moc"
