// The table workflows run from the GUI thread: pending GUI events are processed between the
// waits of a phase, and each phase shows on the tab's progress bar.
#include "compensation/lut_transfer.h"

#include <QCoreApplication>

#include <utility>

#include "compensation/download_progress.h"
#include "workflows/loaded_lut.h"

namespace orta {

namespace {

// Says, while it lives, which phase a download waits for.
class WaitingFor {
 public:
  explicit WaitingFor(std::optional<QString>& shown) : _shown(shown) {}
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
  const WaitingFor waiting(_waiting_for);
  DownloadHooks hooks;
  hooks.phase_time_limit_s = _phase_time_limit_s;
  hooks.phase_begun = [&](const std::string& label, TablePhase phase) {
    _waiting_for = QString::fromStdString(label) + QStringLiteral(": ") +
                   QString::fromUtf8(phase_action(phase));
    progress.begin_phase(QString::fromStdString(label), QString::fromUtf8(phase_action(phase)));
  };
  hooks.between_waits = [this](const std::string& label, TablePhase phase) {
    _between_waits(label, phase);
  };
  hooks.paths_activated = [this] { emit compensation_paths_activated(); };
  const DownloadProgress::Shown shown(progress, download_phase_count(lut));
  return QString::fromStdString(download_tables(system_of(_device), _sp, lut, hooks));
}

void LutTransfer::_between_waits(const std::string& label, TablePhase phase) {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // The window was closed meanwhile: a result that is still to come is not waited for.
  if (_abandoned) {
    throw Abandoned("the window was closed during the " +
                    std::string(phase == TablePhase::Download ? "download" : "verification") +
                    " of " + label + "; it was abandoned and may be incomplete in the device.");
  }
}

QString LutTransfer::store(const LoadedLut& lut, const QString& typed_name) {
  const std::string base = validated_store_name(typed_name.toStdString());
  return QString::fromStdString(store_tables(system_of(_device), lut, base));
}

}  // namespace orta
