// Sending a loaded table file to the device: each table downloaded and then verified, phase by
// phase, through the library's completion events; or each table stored in the device's
// non-volatile memory under a name. Free of any toolkit: a front end takes part through hooks.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include <korlib/compensation.h>

#include "workflows/loaded_lut.h"

namespace Kor {
class SignalPath;
}

namespace orta {

// The time a download or verify phase may take, and the longest single wait within it.
inline constexpr double kPhaseTimeLimitS = 15.0;
inline constexpr double kSingleWaitS = 0.2;

// The names a table may be stored under (channel tables get "_CH<n>" added, unchecked).
inline constexpr char kStoreNamePattern[] = "[A-Za-z0-9_-]{1,24}";
inline constexpr std::size_t kStoreNameMaxLength = 24;

// Refused before anything reaches the device, when no table file is loaded.
inline constexpr char kNoTableLoaded[] = "Load a LUT file first.";

enum class TablePhase { Download, Verify };

// "download" or "verify".
const char* phase_action(TablePhase phase);
// How a table is named in messages: "global LUT", or "CH2 LUT" for channel 2.
std::string global_table_label();
std::string channel_table_label(int channel);
// The phases a download of the file runs: two per table.
int download_phase_count(const LoadedLut& lut);

// What a front end does while a download runs; every hook may be left empty.
struct DownloadHooks {
  // A phase of the table named `label` begins; called before the device is asked to start it.
  std::function<void(const std::string& label, TablePhase phase)> phase_begun;
  // Called between two waits of a phase, after a wait that brought no event (the panel keeps its
  // window alive here). It may throw DownloadAbandoned to give the download up.
  std::function<void(const std::string& label, TablePhase phase)> between_waits;
  // The device accepted making both compensation paths active.
  std::function<void()> paths_activated;
  // Making the paths active failed; the download goes on unless this throws.
  std::function<void(const std::exception& failure)> activation_failed;
  double phase_time_limit_s = kPhaseTimeLimitS;
};

// A download given up from `between_waits`. Passing out of a per-channel download, its text gains
// which tables had been downloaded and verified before it.
class DownloadAbandoned : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One phase of one table: subscribes a fresh waiter to the four result events, starts the phase,
// waits in waits of kSingleWaitS up to the phase's limit and removes the subscriptions however
// it ends. Returns the result's name ("download_finished", ...). Fails (StepFailure) when the
// start answers false or the limit passes.
std::string run_table_phase(Kor::CompensationTableDownload& download, TablePhase phase,
                            const std::string& label, const DownloadHooks& hooks);

// Downloads and then verifies one table. Fails with the operator's text unless the download
// finished and the verification succeeded.
void download_table(const Kor::KORSystem& system, const Kor::CompensationTable& table,
                    const std::string& label, const DownloadHooks& hooks);

// Makes both compensation paths active (when `sp` is given), then downloads and verifies each
// table of the file in turn. Returns the text that tells the operator it is done; fails at the
// first table that fails, leaving the tables before it in the device.
std::string download_tables(const Kor::KORSystem& system, Kor::SignalPath* sp, const LoadedLut& lut,
                            const DownloadHooks& hooks);

// The base name the operator typed, trimmed, or a StepFailure with the operator's text when it
// breaks kStoreNamePattern.
std::string validated_store_name(const std::string& typed);

// Stores each table of the file under the base name (channel tables under "<base>_CH<n>").
// Returns the text that tells the operator the names; fails at the first table that cannot be
// stored, leaving those before it stored.
std::string store_tables(const Kor::KORSystem& system, const LoadedLut& lut,
                         const std::string& base_name);

}  // namespace orta
