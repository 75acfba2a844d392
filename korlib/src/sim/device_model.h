// The behaviour of one simulated system, free of locks, threads and globals: its state, the
// limits of its model and every state change a command makes. Time comes in as an argument.
// The in-process backend hosts it under a lock; a device server can host it the same way.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "korlib/sim.h"
#include "sim/device_state.h"
#include "sim/model_limits.h"
#include "sim/nv_contents.h"
#include "text/number_text.h"

namespace Kor::Sim::detail {

using Kor::detail::PointTable;

class DeviceModel {
 public:
  // Fails for a model that is not simulated.
  explicit DeviceModel(SystemSpec spec);

  const SystemSpec& Spec() const noexcept { return _spec; }
  const ModelLimits& Limits() const noexcept { return *_limits; }

  // Power-up: factory settings, then what the memory holds. A stored record that breaks the
  // model's limits is ignored; the texts say which were.
  std::vector<std::string> PowerOn(const NvContents& nv);
  const NvContents& Nv() const noexcept { return _nv; }
  void CommitNv(NvContents nv) { _nv = std::move(nv); }

  // Connection. CheckReachable fails the way an unreachable controller does.
  void CheckReachable() const;
  void SetConnected(bool connected);
  bool Open();
  bool Connected() const noexcept { return _connected; }
  void RequireConnection() const;
  bool SynthValid() const noexcept { return _connected && _spec.synth_valid; }
  std::string Description() const;

  // VCO. A channel is its number, or 0 for all channels. Range setters answer false when the
  // lower limit is not below the upper one.
  bool SetFrequencyRange(double lower, double upper, int channel);
  bool SetAmplitudeRange(double lower, double upper, int channel);
  void SetConstantFrequency(double frequency, int channel);
  void SetConstantAmplitude(double amplitude, int channel);
  void ConfigureCic(bool enable, std::int64_t length);
  void ConfigureIir(bool enable, double cutoff_khz, std::int64_t stages);
  void ApplyDigitalGain(VCOGain gain);
  void Route(VCOOutput output, VCOInput input);
  void TrackingMode(VCOOutput output, VCOTracking mode);
  void RFMute(VCOMute mute, int channel);
  std::uint64_t NextReadSequence() { return ++_reads_requested; }
  // Samples the inputs `seconds` after power-on; what GetVoltageInputDataStr then returns.
  void TakeReading(double seconds);
  const AnalogDataStr& LatestReading() const noexcept { return _latest_reading; }

  // Signal path and system functions.
  void UpdateDDSPowerLevel(double percent);
  void UpdateRFAmplitude(AmplitudeControl source, double percent, int channel);
  void EnableImagePathCompensation(Compensation amplitude, Compensation phase);
  void PhaseResync() { ++_signal.phase_resyncs; }
  void EnableAmplifier(bool enable) { _signal.amplifier = enable; }

  // Compensation tables. Starting a transfer (a download or a verification) fails for a table
  // the device cannot take; its ticket tells at the end whether the connection held throughout.
  // The device holds the table of one transfer of each kind: a newer one takes the place of the
  // one under way, which then ends as failed (without changing the verify error).
  enum class TransferKind { Download, Verify };
  struct Transfer {
    TransferKind kind = TransferKind::Download;
    std::uint64_t number = 0;
    std::uint64_t connection = 0;
  };
  Transfer StartTableTransfer(TransferKind kind, const PointTable& points);
  // True when the table arrived whole: it is then the table the device works with.
  bool FinishDownload(const Transfer& transfer, bool fail);
  // The verify error code, 0 when the table matches the one the device works with.
  int FinishVerify(const Transfer& transfer, bool fail);
  int VerifyError() const noexcept { return _verify_error; }
  // The index that a table stored under `name` has among the stored tables.
  int StoredIndex(const std::string& name) const;
  void CheckTable(const PointTable& points) const;

  // New memory contents for the commands that store; they fail for values the memory refuses.
  NvContents WithVcoState(NvContents nv) const;
  NvContents WithStartup(NvContents nv, const StartupRecord& record) const;
  NvContents WithTable(NvContents nv, const std::string& name, const PointTable& points) const;

  // A named piece of state for assertions (keys in docs/simulated-device.md).
  std::map<std::string, std::string> StateMap() const;

 private:
  std::vector<std::size_t> ChannelIndices(int channel) const;
  double Frequency(double value, const std::string& what) const;
  bool ValidVco(const VcoState& vco) const;
  bool ValidStartup(const StartupRecord& record) const;
  void ApplyStartup(const StartupRecord& record);

  SystemSpec _spec;
  const ModelLimits* _limits;
  bool _connected = false;
  bool _port_open = false;
  NvContents _nv;
  VcoState _vco;
  SignalState _signal;
  AnalogDataStr _latest_reading;
  std::uint64_t _reads_requested = 0;
  // Counts connections, so that a transfer can tell whether the link dropped while it ran.
  std::uint64_t _connection = 0;
  std::optional<PointTable> _compensation_table;
  int _verify_error = 0;
  // The table of the transfer of each kind under way, and that transfer's number.
  struct Incoming {
    std::uint64_t number = 0;
    std::optional<PointTable> points;
  };
  std::array<Incoming, 2> _incoming;
  // The table of `transfer` if it is still the latest of its kind; the place is free after.
  std::optional<PointTable> TakeIncoming(const Transfer& transfer);
};

using orta::text::NumberText;
// Fails unless the value is finite and within the range: "<what> 600 MHz is outside ...".
double InRange(double value, Range range, const std::string& what, const std::string& unit);

}  // namespace Kor::Sim::detail
