// The Compensation tab's work with the device, over the shared table workflows: downloading a
// loaded table file and verifying each table while the window stays alive, and storing its
// tables in the device's non-volatile memory.
#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include "device/device_handle.h"
#include "workflows/table_transfer.h"

namespace Kor {
class SignalPath;
}

namespace orta {

class DownloadProgress;
class LoadedLut;

class LutTransfer : public QObject {
  Q_OBJECT

 public:
  // `device` must be a connected system; `sp` is not owned, may be null and must outlive this.
  LutTransfer(DeviceHandle device, Kor::SignalPath* sp, QObject* parent = nullptr);

  // A download ended by abandon(): what was abandoned and what had been finished before it.
  using Abandoned = DownloadAbandoned;

  // Tests shorten the time a phase may take; the program keeps kPhaseTimeLimitS.
  void set_phase_time_limit(double seconds) { _phase_time_limit_s = seconds; }

  // While a download waits for the device: the phase it waits for, as "CH2 LUT: verify".
  std::optional<QString> waiting_for() const { return _waiting_for; }
  // Ends the download's wait as soon as control comes back to it (it processes GUI events
  // between its waits, and this is called from one of them): it fails with Abandoned.
  void abandon() { _abandoned = true; }

  // Switches both compensation paths to active, then downloads and verifies each table in turn,
  // showing each phase on `progress`. Returns the text that tells the operator it is done; fails
  // with the operator's text at the first table that fails, leaving the tables before it in
  // the device.
  QString download(const LoadedLut& lut, DownloadProgress& progress);
  // Stores each table under `typed_name` (trimmed; per channel with "_CH<n>" added). Returns the
  // text that tells the operator the names; fails at a name that breaks kStoreNamePattern or at
  // the first table that cannot be stored.
  QString store(const LoadedLut& lut, const QString& typed_name);

 signals:
  // A download has switched both compensation paths of the device to active.
  void compensation_paths_activated();

 private:
  void _between_waits(const std::string& label, TablePhase phase);

  DeviceHandle _device;
  Kor::SignalPath* _sp = nullptr;
  double _phase_time_limit_s = kPhaseTimeLimitS;
  std::optional<QString> _waiting_for;
  bool _abandoned = false;
};

}  // namespace orta
