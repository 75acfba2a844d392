// What each Tango attribute write and command of an Orta does with the device library: the
// settings the device last accepted, the checks made before anything is sent, and the jobs that
// run on the device's worker thread. Free of Tango.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <korlib/compensation.h>
#include <korlib/types.h>

#include "device_worker.h"
#include "orta_attributes.h"
#include "setups/setup.h"
#include "workflows/initial_values.h"
#include "workflows/loaded_lut.h"

namespace orta::tango_server {

// The device's commands as clients call them, which also name their failures.
namespace command {
inline constexpr char kPhaseResync[] = "PhaseResync";
inline constexpr char kSaveStartupState[] = "SaveStartupState";
inline constexpr char kLoadCompensationTable[] = "LoadCompensationTable";
inline constexpr char kLoadCompensationTableText[] = "LoadCompensationTableText";
inline constexpr char kDownloadCompensationTable[] = "DownloadCompensationTable";
inline constexpr char kStoreCompensationTable[] = "StoreCompensationTable";
inline constexpr char kApplySetup[] = "ApplySetup";
}  // namespace command

// The device property that has the memorized set points sent once the device connects; it
// names their failure.
inline constexpr char kApplyMemorizedAtStart[] = "ApplyMemorizedAtStart";

// A value refused before it reaches the device; what() says why.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One VCO output's routing row, as the panel keeps it: its input and tracking mode, and whether
// the device has accepted the pair.
struct OutputRow {
  Kor::VCOInput input = Kor::VCOInput::A;
  Kor::VCOTracking mode = initial::kTrackingMode;
  bool accepted = false;
};

// The outputs in the panel's row order, and the rows as the panel starts them.
inline constexpr std::array<Kor::VCOOutput, initial::kOutputRows.size()> kOutputs = [] {
  std::array<Kor::VCOOutput, initial::kOutputRows.size()> outputs{};
  for (std::size_t i = 0; i < outputs.size(); ++i) outputs[i] = initial::kOutputRows[i].output;
  return outputs;
}();
inline constexpr std::array<OutputRow, initial::kOutputRows.size()> kInitialRows = [] {
  std::array<OutputRow, initial::kOutputRows.size()> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].input =
        initial::kRoutingInputs.at(static_cast<std::size_t>(initial::kOutputRows[i].default_input));
  }
  return rows;
}();

// What the device last accepted; absent values were never sent through this server. The
// partners of values sent together (a range's ends, a filter's parameters, the two compensation
// paths, a routing row's input and mode) default to the panel's initial values.
struct Accepted {
  std::array<std::optional<Range>, 2> frequency_range;
  std::array<std::optional<Range>, 2> amplitude_range;
  std::array<std::optional<double>, 2> constant_frequency;
  std::array<std::optional<double>, 2> constant_amplitude;
  std::array<std::optional<Kor::VCOMute>, 2> mute;
  std::array<OutputRow, kInitialRows.size()> rows = kInitialRows;
  std::optional<double> dds_power;
  std::array<std::optional<double>, 2> wiper;
  std::optional<bool> amplifier;
  std::optional<Kor::Compensation> amplitude_compensation;
  std::optional<Kor::Compensation> phase_compensation;
  std::optional<Kor::VCOGain> gain;
  std::optional<bool> cic_enabled;
  std::optional<std::int32_t> cic_length;
  std::optional<bool> iir_enabled;
  std::optional<double> iir_cutoff;
  std::optional<std::int32_t> iir_stages;
};

// The set points that Tango keeps of the written settings, by attribute, as numbers (an
// enumeration's index, a boolean's 0 or 1); absent where none is kept. They are memorized: with a
// database, those of a restarted server are the last values written before. A value sent
// together with the one written (the other half of a pair) is the value the device last
// accepted through this server, else its set point, else the panel's initial value.
using SetPoints = std::array<std::optional<double>, kAttributeCount>;

// The loaded .lut file, with what its attributes show.
struct LoadedTables {
  std::string path;
  bool global = false;
  int channels = 0;  // declared by the file
  double lower = 0.0;
  double upper = 0.0;
  std::size_t points = 0;
  LoadedLut lut;
};

// The server's memory of one device, shared by the Tango threads and the worker thread. Each
// call holds the lock only to copy or change values.
class DeviceMemory {
 public:
  Accepted accepted() const;
  std::shared_ptr<const LoadedTables> tables() const;

 private:
  friend class Operations;
  mutable std::mutex _lock;
  Accepted _accepted;
  SetPoints _set_points;
  std::shared_ptr<const LoadedTables> _tables;
};

// The operations of one device: each checks its arguments on the caller's thread (throwing
// Refused) and returns the job that the worker runs. Channels are 1 or 2.
class Operations {
 public:
  explicit Operations(DeviceMemory& memory) : _memory(memory) {}

  // The set points as they are now, for the jobs queued from now on.
  void remember_set_points(const SetPoints& points);

  DeviceWorker::Job set_frequency_range(int channel, Range range);
  DeviceWorker::Job set_amplitude_range(int channel, Range range);
  DeviceWorker::Job set_constant_frequency(int channel, double frequency);
  DeviceWorker::Job set_constant_amplitude(int channel, double amplitude);
  DeviceWorker::Job set_mute(int channel, Kor::VCOMute mute);
  // row: index into kOutputs; either part may be left as it is.
  DeviceWorker::Job set_route(std::size_t row, std::optional<Kor::VCOInput> input,
                              std::optional<Kor::VCOTracking> mode);
  DeviceWorker::Job set_dds_power(double power);
  DeviceWorker::Job set_wiper(int channel, double amplitude);
  DeviceWorker::Job set_amplifier(bool on);
  DeviceWorker::Job set_compensation(std::optional<Kor::Compensation> amplitude,
                                     std::optional<Kor::Compensation> phase);
  DeviceWorker::Job set_gain(Kor::VCOGain gain);
  DeviceWorker::Job set_cic(std::optional<bool> enabled, std::optional<std::int32_t> length);
  DeviceWorker::Job set_iir(std::optional<bool> enabled, std::optional<double> cutoff,
                            std::optional<std::int32_t> stages);

  // Sends the settings that `points` hold as a setup is sent (setups/setup_apply.h: the panels'
  // commands in their order); a refused one is reported (its key and the library's text, all in
  // one failure) while the rest go on, and the sent ones become the accepted values. A routing
  // row takes its other half as a paired write does.
  DeviceWorker::Job apply_set_points(const SetPoints& points);

  DeviceWorker::Job phase_resync();
  // StoreStartupConfig from the accepted values (the set points, then the panel's defaults, where
  // none), then
  // SaveStartupState; the text of the panel's "Saved" box on success.
  DeviceWorker::Job save_startup_state();
  // Needs no device. `path` must lead into `folder` (relative paths are the folder's) once its
  // links are resolved; an empty folder refuses every path.
  DeviceWorker::Job load_compensation_table(const std::string& path, const std::string& folder);
  // The text of a .lut file that a client sent, read by the same importer; needs no device.
  static constexpr std::size_t kMaxTableText = 1u << 20;
  DeviceWorker::Job load_compensation_table_text(std::string text);
  DeviceWorker::Job download_compensation_table();
  DeviceWorker::Job store_compensation_table(const std::string& name);

  // What the device accepted through this server, as a setup document naming `device`. Drive
  // levels are given to the panel's 0.1 % step, as a setup holds them.
  std::string setup_document(const setups::DeviceInfo& device) const;
  // Reads and checks the setup document (Refused with the reader's text, naming the key) and
  // returns the job that sends it as the panel does (setups::Apply); each applied setting becomes
  // the accepted value. The job's text is the report, one line per setting.
  DeviceWorker::Job apply_setup(const std::string& document);

  // How long a caller waits for a download of the loaded tables: two phases per table at their
  // limit, and a little more.
  std::chrono::milliseconds download_limit() const;

 private:
  // The panel's switch of an output row to Constant after a constant setting: the row's input and
  // CONSTANT, unless the row is constant already.
  void make_constant(std::size_t row, Session& session);

  DeviceMemory& _memory;
};

}  // namespace orta::tango_server
