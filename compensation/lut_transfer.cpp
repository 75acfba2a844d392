// Download, verify and store of compensation tables, phase by phase, through the device
// library's events.
#include "compensation/lut_transfer.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <korlib/compensation.h>
#include <korlib/signal_path.h>

#include "compensation/download_progress.h"
#include "compensation/loaded_lut.h"
#include "events/kor_events.h"

namespace orta {

namespace {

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
        // Ignored: a removal that fails must not stop the removals after it, and the waiter,
        // which the subscription held, goes with this phase anyway.
      }
    }
  }
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;

 private:
  Kor::CompensationTableDownload& _download;
  std::shared_ptr<EventWaiter> _waiter;
};

// Says, while it lives, which phase a download waits for.
class WaitingFor {
 public:
  WaitingFor(std::optional<QString>& shown, const QString& phase) : _shown(shown) {
    _shown = phase;
  }
  ~WaitingFor() { _shown.reset(); }
  WaitingFor(const WaitingFor&) = delete;
  WaitingFor& operator=(const WaitingFor&) = delete;

 private:
  std::optional<QString>& _shown;
};

}  // namespace

LutTransfer::LutTransfer(DeviceHandle device, Kor::SignalPath* sp, QObject* parent)
    : QObject(parent), _device(std::move(device)), _sp(sp) {}

QString LutTransfer::download(const LoadedLut& lut, DownloadProgress& progress) {
  _abandoned = false;
  _activate_paths();
  if (lut.is_global()) {
    {
      const DownloadProgress::Shown shown(progress, 2);
      _download_table(lut.global_table(), QStringLiteral("global LUT"), progress);
    }
    return QStringLiteral("Global LUT downloaded and verified successfully.");
  }
  QStringList finished;
  {
    // Two phases per table: download, then verify.
    const DownloadProgress::Shown shown(progress,
                                        2 * static_cast<int>(lut.channel_tables().size()));
    for (const auto& [channel, table] : lut.channel_tables()) {
      try {
        _download_table(table, QStringLiteral("CH%1 LUT").arg(channel), progress);
      } catch (const Abandoned& abandoned) {
        throw Abandoned(abandoned.what() +
                        (finished.isEmpty()
                             ? std::string(" No table had been downloaded and verified before it.")
                             : " Downloaded and verified before it: " +
                                   finished.join(QStringLiteral(" LUT, ")).toStdString() +
                                   " LUT."));
      }
      finished.append(QStringLiteral("CH%1").arg(channel));
    }
  }
  if (finished.isEmpty()) {
    throw failure(QStringLiteral("No channel LUT data was found to download."));
  }
  return QStringLiteral("Per-channel LUT downloaded and verified successfully: ") +
         finished.join(QStringLiteral(", "));
}

// The download goes on whether or not the paths could be switched: a failure here is ignored.
void LutTransfer::_activate_paths() {
  if (_sp == nullptr) {
    return;
  }
  try {
    if (_sp->EnableImagePathCompensation(Kor::Compensation::ACTIVE, Kor::Compensation::ACTIVE)) {
      emit compensation_paths_activated();
    }
  } catch (const std::exception&) {
    // Ignored: the tables are downloaded even when the paths stay as they were.
  }
}

void LutTransfer::_download_table(const Kor::CompensationTable& table, const QString& label,
                                  DownloadProgress& progress) {
  Kor::CompensationTableDownload download(system_of(_device), table);
  progress.begin_phase(label, QStringLiteral("download"));
  const QString downloaded = _wait_for_result(download, Phase::Download, label);
  if (downloaded != QLatin1String("download_finished")) {
    throw failure(QStringLiteral("Download failed for %1: %2").arg(label, downloaded));
  }
  progress.begin_phase(label, QStringLiteral("verify"));
  const QString verified = _wait_for_result(download, Phase::Verify, label);
  if (verified != QLatin1String("verify_success")) {
    const int code = download.GetVerifyError();
    throw failure(
        QStringLiteral("Verify failed for %1: %2 (error=%3)").arg(label, verified).arg(code));
  }
}

// Starts the phase and waits for the event that ends it, keeping the GUI responsive between
// short waits.
QString LutTransfer::_wait_for_result(Kor::CompensationTableDownload& download, Phase phase,
                                      const QString& label) {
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
  const QString action = downloading ? QStringLiteral("download") : QStringLiteral("verify");
  const WaitingFor waiting(_waiting_for, label + QStringLiteral(": ") + action);
  while (std::chrono::duration<double>(Clock::now() - start).count() < _phase_time_limit_s) {
    try {
      return result_name(waiter->wait(kSingleWaitS).message);
    } catch (const EventTimeout&) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // The window was closed meanwhile: a result that is still to come is not waited for.
    if (_abandoned) {
      throw Abandoned(
          QStringLiteral("the window was closed during the %1 of %2; it was "
                         "abandoned and may be incomplete in the device.")
              .arg(downloading ? QStringLiteral("download") : QStringLiteral("verification"), label)
              .toStdString());
    }
  }
  throw failure(
      QStringLiteral("Timed out waiting for %1%2 result")
          .arg(downloading ? QStringLiteral("download ") : QStringLiteral("verify "), label));
}

QString LutTransfer::store(const LoadedLut& lut, const QString& typed_name) {
  const QString base = typed_name.trimmed();
  static const QRegularExpression rule(
      QRegularExpression::anchoredPattern(QString::fromUtf8(kStoreNamePattern)));
  if (!rule.match(base).hasMatch()) {
    throw failure(QStringLiteral(
        "Stored name must be 1-24 characters using only letters, numbers, '_' or '-'."));
  }
  if (lut.is_global()) {
    Kor::CompensationTableDownload download(system_of(_device), lut.global_table());
    download.Store(Kor::FileDefault::NON_DEFAULT, base.toStdString());
    return QStringLiteral("Stored global LUT in device non-volatile memory as '%1'.").arg(base);
  }
  QStringList stored;
  for (const auto& [channel, table] : lut.channel_tables()) {
    const QString name = QStringLiteral("%1_CH%2").arg(base).arg(channel);
    Kor::CompensationTableDownload download(system_of(_device), table);
    download.Store(Kor::FileDefault::NON_DEFAULT, name.toStdString());
    stored.append(name);
  }
  if (stored.isEmpty()) {
    throw failure(QStringLiteral("No channel LUT data was found to store."));
  }
  return QStringLiteral("Stored per-channel LUTs in device non-volatile memory as:\n- ") +
         stored.join(QStringLiteral("\n- "));
}

}  // namespace orta
