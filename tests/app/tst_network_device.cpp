// The whole program against a device of a kor-server in another process, found through
// KOR_NET_HOSTS: the device dialog lists it, start-up connects, the Monitoring tab shows readings
// and the Compensation tab downloads and verifies a table, as on the built-in device. The server's
// own trace of device commands shows that they went over the network.
//
// Then the window on a server device does what persists there: "Save Startup State" and storing
// tables by name, checked in the memory that the server's device leaves behind, as the next
// power-up reads it; and a server that dies in the middle of a download.
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <exception>
#include <memory>
#include <stdexcept>

#include <korlib/connection.h>
#include <korlib/sim.h>

#include "app/device_objects.h"
#include "app/device_select_dialog.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "app/startup_warning_dialog.h"
#include "compensation/compensation_widget.h"
#include "monitoring/monitoring_widget.h"
#include "panels/compensation_bypass_widget.h"
#include "panels/gain_widget.h"
#include "panels/rf_drive_widget.h"
#include "support/compensation_parts.h"
#include "support/file_dialog_answer.h"
#include "support/modal_answerer.h"
#include "support/server_process.h"
#include "support/simulated_bench.h"

using orta::test::choose_file;
using orta::test::ModalAnswerer;
using orta::test::ServerProcess;
using orta::test::SimulatedBench;

namespace {

const QString kGlobalLut = QStringLiteral(ORTA_EXAMPLES_DIR "/global_40-120MHz.lut");

// The main window on the first device of a kor-server, with the device objects built as
// start-up builds them (monitoring thread included), past the start-up warning.
struct ServerBench {
  explicit ServerBench(const QString& device_delay = QStringLiteral("5"))
      : server(QStringLiteral("Orta"), /*trace=*/true, device_delay) {
    Kor::ConnectionList list;
    system = list.Find("TCP", (server.address() + "/SIM0").toStdString(),
                       {server.address().toStdString()});
    if (!system) throw std::runtime_error("the server's device was not found");
    objects.set_up(system);
    window = std::make_unique<orta::MainWindow>(system, objects.vco.get(), objects.sp.get(),
                                                objects.sysf.get(), objects.event_bridge.get());
    window->tabs->setEnabled(true);
  }

  // As shutdown does: the window goes, the monitoring thread ends, the system disconnects.
  void close() {
    window.reset();
    objects.stop_monitoring();
    try {
      if (system) system->Disconnect();
    } catch (const std::exception&) {
      // The server may be gone already.
    }
  }
  ~ServerBench() { close(); }

  orta::test::CompensationParts tab() const {
    return orta::test::CompensationParts(*window->findChild<orta::CompensationWidget*>());
  }

  ServerProcess server;
  Kor::KORSystem system;
  orta::DeviceObjects objects;
  std::unique_ptr<orta::MainWindow> window;
};

// What the device of a stopped server holds when it is next powered up, read by starting the
// same device on its memory file in this process: "key=value" for each of `keys`.
QStringList powered_up(const QString& state_dir, const QStringList& keys) {
  SimulatedBench bench;
  Kor::Sim::SetStateDirectory(state_dir.toStdString());
  Kor::Sim::SetSystems({Kor::Sim::SystemSpec{}});  // forgets the bench's devices
  const Kor::KORSystem system = SimulatedBench::connected_system();
  QStringList values;
  for (const QString& key : keys) {
    values << key + "=" +
                  QString::fromStdString(Kor::Sim::State("SIM0", key.toStdString()).value_or("?"));
  }
  system->Disconnect();
  return values;
}

QStringList keys_of(const QStringList& pairs) {
  QStringList keys;
  for (const QString& pair : pairs) keys << pair.section('=', 0, 0);
  return keys;
}

// Another client of the same server, as a second program on the bench would be.
QString ask_server(const QString& address, const QByteArray& commands) {
  QTcpSocket socket;
  socket.connectToHost(address.section(':', 0, 0), address.section(':', 1).toUShort());
  if (!socket.waitForConnected(5000)) return QStringLiteral("cannot connect");
  socket.write(commands);
  // The last command is a query: its answer comes after every command before it has run.
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(5000)) return QStringLiteral("no answer");
  }
  return QString::fromUtf8(socket.readLine()).trimmed();
}

}  // namespace

class TestNetworkDevice : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }
  void panel_runs_on_a_server_device();
  void save_startup_state_data();
  void save_startup_state();
  void store_tables_by_name_data();
  void store_tables_by_name();
  void server_dies_during_a_download_data();
  void server_dies_during_a_download();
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
                    const orta::test::CompensationParts tab(
                        *window->findChild<orta::CompensationWidget*>());
                    tab.btn_load->click();
                    table_kind = tab.lbl_kind->text();
                    tab.btn_download->click();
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

void TestNetworkDevice::save_startup_state_data() {
  QTest::addColumn<bool>("another_client_disconnects");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("memory");  // what the device comes up with next time

  QTest::newRow("saved") << false << "Saved"
                         << "Saved startup state to device:\n"
                            "- VCO settings (frequency, gain, routing, etc.)\n"
                            "- DDS: 12.30%\n"
                            "- CH1 (W1): 100.00%\n"
                            "- CH2 (W2): 40.00%\n"
                            "- Amplifier: ON\n"
                            "- Phase Compensation: ENABLED\n"
                            "- Amplitude Compensation: BYPASSED\n"
                         << QStringList{"nv.startup.dds=12.3",
                                        "nv.startup.ch2=40",
                                        "nv.startup.rf_gate=on",
                                        "nv.startup.amplitude_compensation=BYPASS",
                                        "nv.vco_state=saved",
                                        "sp.dds=12.3",
                                        "sp.wiper2=40",
                                        "sys.amplifier=on",
                                        "sp.compensation.amplitude=BYPASS",
                                        "vco.gain=X4"};
  // Another program on the bench disconnected the device: the device's own refusal reaches the
  // operator, and nothing is kept.
  QTest::newRow("refused") << true << "Save Failed"
                           << "System SIM0 is not connected"
                           << QStringList{"nv.startup=none", "nv.vco_state=none", "sp.dds=50",
                                          "vco.gain=X1"};
}

void TestNetworkDevice::save_startup_state() {
  QFETCH(bool, another_client_disconnects);
  QFETCH(QString, title);
  QFETCH(QString, text);
  QFETCH(QStringList, memory);
  ServerBench bench;
  orta::MainWindow* window = bench.window.get();
  window->rf_drive->sld_dds->setValue(123);
  window->rf_drive->sld_w2->setValue(400);
  window->rf_drive->tgl_amp_enable->click();
  window->comp_bypass->tgl_bypass_amp->click();
  window->findChild<orta::GainWidget*>()->gains.at(4)->click();
  if (another_client_disconnects) {
    QCOMPARE(ask_server(bench.server.address(), "SYST:DISC\n*OPC?\n"), QStringLiteral("1"));
  }
  ModalAnswerer answerer;
  answerer.arm();

  window->btn_save->click();

  QCOMPARE(answerer.titles(), QStringList{title});
  QCOMPARE(answerer.seen().at(0).text, text);
  QCOMPARE(answerer.seen().at(0).parent, window);
  // Leave the device somewhere else before it is switched off: the next power-up must not
  // come back there.
  window->rf_drive->sld_dds->setValue(900);
  window->findChild<orta::GainWidget*>()->gains.at(1)->click();
  bench.close();
  bench.server.stop();
  QCOMPARE(powered_up(bench.server.state_dir(), keys_of(memory)), memory);
}

void TestNetworkDevice::store_tables_by_name_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("downloaded");
  QTest::addColumn<QString>("stored");
  QTest::addColumn<QStringList>("memory");

  QTest::newRow("global") << kGlobalLut << "BENCH_A"
                          << "Global LUT downloaded and verified successfully."
                          << "Stored global LUT in device non-volatile memory as 'BENCH_A'."
                          << QStringList{"nv.tables=1", "nv.table.BENCH_A=201"};
  QTest::newRow("two channels")
      << QStringLiteral(ORTA_EXAMPLES_DIR "/per_channel_2ch.lut") << "PAIR"
      << "Per-channel LUT downloaded and verified successfully: CH1, CH2"
      << "Stored per-channel LUTs in device non-volatile memory as:\n- PAIR_CH1\n- PAIR_CH2"
      << QStringList{"nv.tables=2", "nv.table.PAIR_CH1=256", "nv.table.PAIR_CH2=256"};
  // Four blocks of 384 KiB each way over the link.
  QTest::newRow("four channels of 16384 points")
      << QStringLiteral(ORTA_EXAMPLES_DIR "/per_channel_4ch_16384.lut") << "FULL"
      << "Per-channel LUT downloaded and verified successfully: CH1, CH2, CH3, CH4"
      << "Stored per-channel LUTs in device non-volatile memory as:\n- FULL_CH1\n- FULL_CH2\n"
         "- FULL_CH3\n- FULL_CH4"
      << QStringList{"nv.tables=4", "nv.table.FULL_CH1=16384", "nv.table.FULL_CH4=16384"};
}

void TestNetworkDevice::store_tables_by_name() {
  QFETCH(QString, file);
  QFETCH(QString, name);
  QFETCH(QString, downloaded);
  QFETCH(QString, stored);
  QFETCH(QStringList, memory);
  ServerBench bench;
  const orta::test::CompensationParts tab = bench.tab();
  ModalAnswerer answerer;
  answerer.arm({choose_file(file)});

  tab.btn_load->click();
  tab.btn_download->click();
  tab.ed_store_name->clear();
  QTest::keyClicks(tab.ed_store_name, name);
  tab.btn_store->click();

  QCOMPARE(answerer.titles(), (QStringList{"Select LUT file", "Download complete", "Stored"}));
  QCOMPARE(answerer.seen().at(1).text, downloaded);
  QCOMPARE(answerer.seen().at(2).text, stored);
  bench.close();
  bench.server.stop();
  QCOMPARE(powered_up(bench.server.state_dir(), keys_of(memory)), memory);
}

void TestNetworkDevice::server_dies_during_a_download_data() {
  QTest::addColumn<QString>("device_delay");
  QTest::addColumn<QString>("killed_at");  // the device command after which the server dies
  QTest::addColumn<QString>("text");       // %1: the server's address

  // The link's end stands for the download's failure event.
  QTest::newRow("downloading") << "5,download=60000"
                               << "CompensationTableDownload.StartDownload"
                               << "Download failed for global LUT: download_error";
  // The verification fails the same way; asking the dead server for its error code then fails
  // with the link's own failure.
  QTest::newRow("verifying") << "5,verify=60000"
                             << "CompensationTableDownload.StartVerify"
                             << "Cannot reach %1: Connection refused";
}

void TestNetworkDevice::server_dies_during_a_download() {
  QFETCH(QString, device_delay);
  QFETCH(QString, killed_at);
  QFETCH(QString, text);
  ServerBench bench(device_delay);
  const orta::test::CompensationParts tab = bench.tab();
  ModalAnswerer answerer;
  answerer.arm({choose_file(kGlobalLut)});
  tab.btn_load->click();
  // The tab processes GUI events while it waits for the device: this watch runs then.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (bench.server.trace().contains(killed_at)) {
      watch.stop();
      bench.server.kill();
    }
  });
  watch.start(5);

  tab.btn_download->click();

  QCOMPARE(answerer.titles(), (QStringList{"Select LUT file", "Error"}));
  QCOMPARE(answerer.seen().at(1).text, text.arg(bench.server.address()));
  QVERIFY(!watch.isActive());
  QVERIFY(tab.btn_download->isEnabled());
}

QTEST_MAIN(TestNetworkDevice)
#include "tst_network_device.moc"
