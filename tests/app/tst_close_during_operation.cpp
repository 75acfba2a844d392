// Closing the main window while a table download waits for the device: the operator is asked,
// closing now ends the wait at once and shuts down in the usual order (monitor unsubscribed,
// then the device disconnected) within a second, with the outcome on standard error; waiting
// lets the download finish.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <korlib/sim.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
#include <vector>

#include "app/device_select_dialog.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "app/startup_warning_dialog.h"
#include "compensation/compensation_widget.h"
#include "compensation/download_progress.h"
#include "support/compensation_parts.h"
#include "support/file_dialog_answer.h"
#include "support/guarded_run.h"
#include "support/modal_answerer.h"
#include "support/simulated_bench.h"

using orta::test::ModalAnswerer;
using orta::test::SimulatedBench;

namespace {

const QString kSample = QStringLiteral(ORTA_EXAMPLES_DIR "/per_channel_2ch.lut");

// Keeps what is written on std::cerr while it lives.
class StderrCapture {
 public:
  StderrCapture() : _old(std::cerr.rdbuf(_text.rdbuf())) {}
  ~StderrCapture() { std::cerr.rdbuf(_old); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  QString text() const { return QString::fromStdString(_text.str()); }

 private:
  std::ostringstream _text;
  std::streambuf* _old;
};

// Drives the window once the warning is gone: loads the sample, presses "Download to device" and,
// once the first phase has begun, closes the window as the operator would.
class Operator : public QObject {
 public:
  explicit Operator(QWidget* window)
      : _window(window), _tab(window->findChild<orta::CompensationWidget*>()), _parts(*_tab) {
    connect(&_poll, &QTimer::timeout, this, &Operator::_step);
    _poll.start(20);
    QTimer::singleShot(0, _tab, &orta::CompensationWidget::load_lut);
  }

 private:
  void _step() {
    if (!_pressed && _parts.btn_download->isEnabled()) {
      _pressed = true;
      QTimer::singleShot(0, _parts.btn_download, &QPushButton::click);
    } else if (_pressed && _tab->operation_waiting_for()) {
      _poll.stop();
      QTimer::singleShot(0, _window, [window = _window] { window->close(); });
    }
  }

  QWidget* _window;
  orta::CompensationWidget* _tab;
  orta::test::CompensationParts _parts;
  QTimer _poll;
  bool _pressed = false;
};

ModalAnswerer::Answer press(const QString& text, QElapsedTimer* pressed = nullptr) {
  return [text, pressed](QWidget* modal) {
    for (QAbstractButton* button : static_cast<QMessageBox*>(modal)->buttons()) {
      if (button->text() == text) {
        if (pressed) pressed->start();
        button->click();
        return;
      }
    }
    QFAIL(qPrintable(QStringLiteral("no button ") + text + QStringLiteral(" in ") +
                     modal->windowTitle() + QStringLiteral(": ") + ModalAnswerer::text_of(modal)));
  };
}

int run_guarded() { return orta::test::run_control_panel_guarded(std::chrono::seconds(60)); }

// A download that the simulated device takes the given time over.
void set_download_time(std::chrono::milliseconds time) {
  auto timing = Kor::Sim::CurrentTiming();
  timing.download = time;
  Kor::Sim::SetTiming(timing);
}

// The answers that connect to the device and, once the warning is dismissed, set the operator
// to work on the main window; then the sample file is chosen.
QList<ModalAnswerer::Answer> connect_and_download(std::unique_ptr<Operator>& driver) {
  return {
      [](QWidget* modal) { static_cast<orta::DeviceSelectDialog*>(modal)->btn_connect->click(); },
      [&driver](QWidget* modal) {
        static_cast<orta::StartupWarningDialog*>(modal)->btn->click();
        driver = std::make_unique<Operator>(modal->parentWidget());
      },
      orta::test::choose_file(kSample)};
}

QStringList ops_after(const QString& first) {
  QStringList ops = SimulatedBench::ops();
  return ops.mid(ops.lastIndexOf(first));
}

}  // namespace

class TestCloseDuringOperation : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }
  void closing_now_ends_the_wait_and_shuts_down_at_once();
  void waiting_lets_the_download_finish();
};

void TestCloseDuringOperation::closing_now_ends_the_wait_and_shuts_down_at_once() {
  SimulatedBench bench;
  set_download_time(std::chrono::minutes(1));
  std::unique_ptr<Operator> driver;
  QElapsedTimer since_close;
  ModalAnswerer answerer;
  answerer.arm(connect_and_download(driver) << press(QStringLiteral("Close Now"), &since_close));
  StderrCapture err;

  const int status = run_guarded();
  const qint64 shutdown_ms = since_close.elapsed();
  driver.reset();

  QCOMPARE(status, 0);
  QCOMPARE(answerer.titles(), (QStringList{"Select Orta / Keth Device", "Warning",
                                           "Select LUT file", "Download Running"}));
  QCOMPARE(answerer.seen().last().text,
           QStringLiteral("A table download is running (CH1 LUT: download).\n\nClose now and "
                          "abandon it, or wait until it has finished?"));
  // An ordinary build shuts down within a few hundred milliseconds; the limit tells "at once"
  // from waiting out the phase's 15 s time-out, with room for a sanitizer on a loaded machine.
  QVERIFY2(shutdown_ms < 5000, qPrintable(QString::number(shutdown_ms)));
  // The monitor unsubscribed, then the device was disconnected, as at any shutdown; the
  // verification was never started.
  const QStringList after = ops_after(QStringLiteral("CompensationTableDownload.StartDownload"));
  QVERIFY(!after.isEmpty());
  QVERIFY(!after.contains(QStringLiteral("CompensationTableDownload.StartVerify")));
  QCOMPARE(
      after.mid(after.size() - 3),
      (QStringList{"VCO.VCOEventUnsubscribe", "VCO.VCOEventUnsubscribe", "System.Disconnect"}));
  QCOMPARE(err.text(), QStringLiteral("orta-control-panel: the window was closed during the "
                                      "download of CH1 LUT; it was abandoned and may be "
                                      "incomplete in the device. No table had been downloaded "
                                      "and verified before it.\n"));
}

void TestCloseDuringOperation::waiting_lets_the_download_finish() {
  SimulatedBench bench;
  set_download_time(std::chrono::milliseconds(300));
  std::unique_ptr<Operator> driver;
  ModalAnswerer answerer;
  answerer.arm(connect_and_download(driver) << press(QStringLiteral("Wait")) << [](QWidget* modal) {
    QWidget* window = modal->parentWidget()->window();
    ModalAnswerer::close_modal(modal);
    QTimer::singleShot(0, window, [window] { window->close(); });
  });
  StderrCapture err;

  const int status = run_guarded();
  driver.reset();

  QCOMPARE(status, 0);
  QCOMPARE(answerer.titles(),
           (QStringList{"Select Orta / Keth Device", "Warning", "Select LUT file",
                        "Download Running", "Download complete"}));
  QCOMPARE(SimulatedBench::ops({"CompensationTableDownload.StartDownload",
                                "CompensationTableDownload.StartVerify", "System.Disconnect"}),
           (QStringList{"CompensationTableDownload.StartDownload",
                        "CompensationTableDownload.StartVerify",
                        "CompensationTableDownload.StartDownload",
                        "CompensationTableDownload.StartVerify", "System.Disconnect"}));
  QCOMPARE(err.text(), QString());
}

QTEST_MAIN(TestCloseDuringOperation)
#include "tst_close_during_operation.moc"
