// State changes and limits of a simulated system.
#include "sim/device_model.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "scpi/enum_names.h"
#include "sim/analog_inputs.h"
#include "sim/text_limits.h"

namespace Kor::Sim::detail {

using Kor::detail::NameOf;

namespace {

// Holds the state of one simulated system and applies the limits of its model to what commands and
// stored memory bring in. Setters check values and channels before they assign, so a refused
// command leaves the state as it was. The With... methods do not touch the model: they return
// changed memory contents, which the host hands back through CommitNv, and PowerOn later loads
// them after checking them again. Table transfers run in two steps, a start that returns a ticket
// and a finish that compares it with the current transfer and connection numbers. There is no
// locking here; calls have to be serialised by the host.
double PercentValue(double value, const std::string& what) {
  return InRange(value, limits::kPercent, what, " %");
}

// The bounds are stored as doubles and lose any fraction in the cast; both ends are allowed. With
// a range of 1-8, the values 1 and 8 pass and 9 throws.
std::int64_t IntegerInRange(std::int64_t value, Range range, const std::string& what) {
  const auto low = static_cast<std::int64_t>(range.low);
  const auto high = static_cast<std::int64_t>(range.high);
  if (value < low || value > high) {
    throw Error(what + " " + std::to_string(value) + " is outside the range " +
                std::to_string(low) + "-" + std::to_string(high));
  }
  return value;
}

// Values read back from memory may be anything; these say whether they are in range.
template <typename F>
bool Passes(F&& check) {
  // Reuses the throwing checks of the setters, so stored and commanded values obey the same
  // limits. Only Error means "out of range"; other exceptions, such as running out of memory, pass
  // through.
  try {
    check();
    return true;
  } catch (const Error&) {
    return false;
  }
}

template <typename E>
bool Known(E value) {
  // A value counts as known if its name parses back to an enumerator, so the name table is the
  // single list of valid values.
  return Kor::detail::ParseName<E>(NameOf(value)).has_value();
}

}  // namespace

double InRange(double value, Range range, const std::string& what, const std::string& unit) {
  // Tested first so that NaN and infinity get their own text and never reach the range comparison.
  if (!std::isfinite(value)) throw Error(what + " must be a finite number");
  if (!range.Contains(value)) {
    throw Error(what + " " + NumberText(value) + unit + " is outside the range " +
                NumberText(range.low) + "-" + NumberText(range.high) + unit);
  }
  // The value comes back unchanged, so a caller can check and assign in one expression, as
  // UpdateDDSPowerLevel does.
  return value;
}

// _limits reads _spec.model, not the parameter, which has been moved from by then. That relies on
// _spec being declared before _limits.
DeviceModel::DeviceModel(SystemSpec spec) : _spec(std::move(spec)), _limits(LimitsOf(_spec.model)) {
  // A null pointer ends construction here, so the other methods use _limits without testing it.
  if (!_limits) {
    throw Error("Unknown simulated model '" + Shortened(_spec.model) + "' (expected " +
                KnownModels() + ")");
  }
}

// Resets to defaults first and loads memory afterwards, so a missing or refused record leaves the
// defaults in force. The returned texts name the refused records and are empty when none was.
std::vector<std::string> DeviceModel::PowerOn(const NvContents& nv) {
  std::vector<std::string> ignored;
  _connected = false;
  _port_open = false;
  _vco = VcoState{};
  _signal = SignalState{};
  _latest_reading = {};
  _reads_requested = 0;  // readings are numbered from power-up, like the rest of its RAM
  _compensation_table.reset();
  _verify_error = 0;
  // Transfers under way end as failed, and their tables go.
  for (auto& incoming : _incoming) {
    // The number is raised, not reset to 0: if a download with ticket 3 is under way it becomes 4,
    // so the old ticket no longer matches, and the next download gets 5.
    ++incoming.number;
    incoming.points.reset();
  }
  // Works on a copy, so dropping a bad record below changes only the model's view of the memory
  // and not the caller's contents.
  _nv = nv;
  if (_nv.vco_state) {
    // A record is taken whole or not at all; one bad value discards all of the saved VCO state.
    if (ValidVco(*_nv.vco_state)) {
      _vco = *_nv.vco_state;
    } else {
      ignored.push_back("saved VCO state out of limits");
      _nv.vco_state.reset();
    }
  }
  if (_nv.startup) {
    if (ValidStartup(*_nv.startup)) {
      ApplyStartup(*_nv.startup);
    } else {
      ignored.push_back("startup configuration out of limits");
      _nv.startup.reset();
    }
  }
  return ignored;
}

// Does no checking itself, so ValidStartup has to pass first. The count of phase resyncs is not
// part of the record and keeps its value.
void DeviceModel::ApplyStartup(const StartupRecord& s) {
  _signal.dds_power = s.dds_power;
  // Each stored amplitude goes to its own channel's wiper.
  _signal.wipers = {s.amplitude_ch1, s.amplitude_ch2};
  _signal.amplitude_source = s.amplitude_source;
  _signal.amplifier = s.rf_gate;
  _signal.amplitude_compensation = s.amplitude_compensation;
  _signal.phase_compensation = s.phase_compensation;
  _signal.power_on_resync = s.phase_resync_on_startup;
}

void DeviceModel::CheckReachable() const {
  // A system with Reach::OpenSucceeds answers only after Open() has succeeded; Reachable needs no
  // such step.
  const bool reachable =
      _spec.reach == Reach::Reachable || (_spec.reach == Reach::OpenSucceeds && _port_open);
  if (!reachable) {
    throw Error("No answer from the controller on " + Shortened(_spec.port) + " (timed out)");
  }
}

void DeviceModel::SetConnected(bool connected) {
  // Counts real changes only, so repeating the same state does not disturb a transfer. A drop and
  // reconnect adds 2: a transfer started at connection 1 ends at 3 and is seen as interrupted,
  // although the link is up again.
  if (connected != _connected) ++_connection;
  _connected = connected;
  // The port closes with the link, so an OpenSucceeds system needs a new Open() after a
  // disconnect.
  _port_open = connected;
}

bool DeviceModel::Open() {
  switch (_spec.reach) {
    case Reach::OpenFails:
      // Only this case throws; OpenFalse reports failure through the return value. Neither marks
      // the port as open.
      throw Error("Port " + Shortened(_spec.port) + " cannot be opened: device busy");
    case Reach::OpenFalse:
      return false;
    case Reach::Reachable:
    case Reach::OpenSucceeds:
      break;
  }
  _port_open = true;
  return true;
}

void DeviceModel::RequireConnection() const {
  if (!_connected) throw Error("System " + Shortened(_spec.port) + " is not connected");
}

std::string DeviceModel::Description() const {
  // A description given in the spec wins; an empty one falls back to the text of the model.
  return _spec.description.empty() ? _limits->description : _spec.description;
}

// Turns the command's channel number into array indices. On a two-channel model 0 gives {0, 1}, 2
// gives {1}, and 3 or -1 throws. The list is never empty for a model with at least one channel.
std::vector<std::size_t> DeviceModel::ChannelIndices(int channel) const {
  const int count = _limits->channels;
  if (channel == 0) {
    std::vector<std::size_t> all;
    for (int i = 0; i < count; ++i) all.push_back(static_cast<std::size_t>(i));
    return all;
  }
  if (channel < 1 || channel > count) {
    throw Error(
        "RF channel " + std::to_string(channel) + " does not exist (" +
        (count == 1 ? std::string("channel 1 only") : "channels 1-" + std::to_string(count)) + ")");
  }
  return {static_cast<std::size_t>(channel - 1)};
}

double DeviceModel::Frequency(double value, const std::string& what) const {
  return InRange(value, _limits->frequency_mhz, what, " MHz");
}

bool DeviceModel::SetFrequencyRange(double lower, double upper, int channel) {
  Frequency(lower, "Lower frequency");
  Frequency(upper, "Upper frequency");
  // Looked up before the order test, so a channel that does not exist throws even when the limits
  // are also the wrong way round.
  const auto channels = ChannelIndices(channel);
  // Equal limits are refused too. Nothing has been written yet, so the old range stays.
  if (lower >= upper) return false;
  for (const auto i : channels) {
    _vco.channels[i].freq_lower = lower;
    _vco.channels[i].freq_upper = upper;
  }
  return true;
}

bool DeviceModel::SetAmplitudeRange(double lower, double upper, int channel) {
  PercentValue(lower, "Lower amplitude");
  PercentValue(upper, "Upper amplitude");
  const auto channels = ChannelIndices(channel);
  // The same rule as for frequencies: 40 to 40 answers false and leaves the channels alone.
  if (lower >= upper) return false;
  for (const auto i : channels) {
    _vco.channels[i].amp_lower = lower;
    _vco.channels[i].amp_upper = upper;
  }
  return true;
}

void DeviceModel::SetConstantFrequency(double frequency, int channel) {
  Frequency(frequency, "Constant frequency");
  // The index list is complete before the first assignment, so a wrong channel number changes no
  // channel.
  for (const auto i : ChannelIndices(channel)) _vco.channels[i].constant_freq = frequency;
}

void DeviceModel::SetConstantAmplitude(double amplitude, int channel) {
  PercentValue(amplitude, "Constant amplitude");
  for (const auto i : ChannelIndices(channel)) _vco.channels[i].constant_amp = amplitude;
}

void DeviceModel::ConfigureCic(bool enable, std::int64_t length) {
  // Checked even when the filter is being switched off, because the length is stored either way.
  IntegerInRange(length, _limits->cic_length, "CIC filter length");
  _vco.cic_enabled = enable;
  _vco.cic_length = length;
}

void DeviceModel::ConfigureIir(bool enable, double cutoff_khz, std::int64_t stages) {
  // Both checks come before the three assignments, so a bad stage count cannot leave a new cut-off
  // behind.
  InRange(cutoff_khz, _limits->iir_cutoff_khz, "IIR cut-off frequency", " kHz");
  IntegerInRange(stages, _limits->iir_stages, "IIR stage count");
  _vco.iir_enabled = enable;
  _vco.iir_cutoff_khz = cutoff_khz;
  _vco.iir_stages = stages;
}

void DeviceModel::ApplyDigitalGain(VCOGain gain) { _vco.gain = gain; }

void DeviceModel::Route(VCOOutput output, VCOInput input) {
  // The enumerator's value is the array index, so the outputs have to be numbered from 0 without
  // gaps.
  _vco.route[static_cast<std::size_t>(output)] = input;
}

void DeviceModel::TrackingMode(VCOOutput output, VCOTracking mode) {
  _vco.tracking[static_cast<std::size_t>(output)] = mode;
}

void DeviceModel::RFMute(VCOMute mute, int channel) {
  for (const auto i : ChannelIndices(channel)) _vco.channels[i].mute = mute;
}

// Replaces the previous reading; the current VCO state goes into the sample, and `seconds` counts
// from power-on.
void DeviceModel::TakeReading(double seconds) { _latest_reading = SampleInputs(seconds, _vco); }

void DeviceModel::UpdateDDSPowerLevel(double percent) {
  _signal.dds_power = PercentValue(percent, "DDS power");
}

void DeviceModel::UpdateRFAmplitude(AmplitudeControl source, double percent, int channel) {
  PercentValue(percent, "RF amplitude");
  // Also validates the channel for the two wiper sources, which otherwise make no use of it.
  const auto channels = ChannelIndices(channel);
  switch (source) {
    case AmplitudeControl::WIPER_1:
      _signal.wipers[0] = percent;
      break;
    case AmplitudeControl::WIPER_2:
      // A model with one channel has no second wiper to choose.
      if (_limits->channels < 2) {
        throw Error("Amplitude control source WIPER_2 does not exist on " + _limits->model);
      }
      _signal.wipers[1] = percent;
      break;
    case AmplitudeControl::INDEPENDENT:
      // Here each channel has its own wiper: channel 0 on a two-channel model sets both, channel 2
      // only wipers[1].
      for (const auto i : channels) _signal.wipers[i] = percent;
      break;
  }
  // Set last, so a refused WIPER_2 leaves the earlier source in place.
  _signal.amplitude_source = source;
}

void DeviceModel::EnableImagePathCompensation(Compensation amplitude, Compensation phase) {
  _signal.amplitude_compensation = amplitude;
  _signal.phase_compensation = phase;
}

// Takes the contents by value and changes one record, so the startup record and the tables pass
// through as they came.
NvContents DeviceModel::WithVcoState(NvContents nv) const {
  nv.vco_state = _vco;
  return nv;
}

// Besides building new contents, it serves as a check: callers pass empty contents and discard the
// result. Enumerators are not tested here; ValidStartup does that for records read from memory.
NvContents DeviceModel::WithStartup(NvContents nv, const StartupRecord& record) const {
  PercentValue(record.dds_power, "Startup DDS power");
  PercentValue(record.amplitude_ch1, "Startup CH1 amplitude");
  PercentValue(record.amplitude_ch2, "Startup CH2 amplitude");
  nv.startup = record;
  return nv;
}

NvContents DeviceModel::WithTable(NvContents nv, const std::string& name,
                                  const PointTable& points) const {
  CheckStoredName(name);
  // Only finiteness is tested here, and the point is named by its index from 0. The model's limits
  // are the business of CheckTable.
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    if (!std::isfinite(p.frequency_mhz) || !std::isfinite(p.amplitude) || !std::isfinite(p.phase)) {
      throw Error("Table point " + std::to_string(i) + " is not a finite number");
    }
  }
  // An existing table of the same name is replaced.
  nv.tables[name] = StoredTable{points};
  return nv;
}

void DeviceModel::CheckTable(const PointTable& points) const {
  if (points.empty()) throw Error("Compensation table has no points");
  if (points.size() > kMaxCompensationPoints) {
    throw Error("Compensation table has " + std::to_string(points.size()) +
                " points; the device takes at most " + std::to_string(kMaxCompensationPoints));
  }
  // The refusal's text names the point, so it is built only for a point that fails: building it
  // for every point was half the time of a valid table's download.
  const auto within = [](double value, Range range) {
    return std::isfinite(value) && range.Contains(value);
  };
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    if (within(p.frequency_mhz, _limits->frequency_mhz) && within(p.amplitude, limits::kPercent) &&
        within(p.phase, limits::kPhaseDegrees)) {
      continue;
    }
    const auto where = "Compensation point " + std::to_string(i) + ": ";
    // At least one of these three calls throws, and the first to do so decides the text; a point
    // with a bad frequency and a bad phase is reported for its frequency.
    Frequency(p.frequency_mhz, where + "frequency");
    PercentValue(p.amplitude, where + "amplitude");
    InRange(p.phase, limits::kPhaseDegrees, where + "phase", " degrees");
  }
}

DeviceModel::Transfer DeviceModel::StartTableTransfer(TransferKind kind, const PointTable& points) {
  // Comes before anything is replaced, so a refused table does not disturb the transfer under way.
  CheckTable(points);
  auto& incoming = _incoming[static_cast<std::size_t>(kind)];
  incoming.points = points;
  // Raising the number makes the ticket of an earlier transfer of this kind stale. The ticket also
  // records the connection, which the finish compares.
  return Transfer{.kind = kind, .number = ++incoming.number, .connection = _connection};
}

std::optional<PointTable> DeviceModel::TakeIncoming(const Transfer& transfer) {
  auto& incoming = _incoming[static_cast<std::size_t>(transfer.kind)];
  // The stored points belong to a newer transfer then, so they are left for its own finish.
  if (incoming.number != transfer.number) return std::nullopt;
  // A plain move would leave the optional still holding a value; the exchange empties it, so a
  // ticket yields its table only once.
  return std::exchange(incoming.points, std::nullopt);
}

bool DeviceModel::FinishDownload(const Transfer& transfer, bool fail) {
  // Taken before the other conditions are looked at, so the place is freed even when the download
  // fails.
  auto points = TakeIncoming(transfer);
  // On failure the table the device worked with before stays in use.
  if (!points || fail || !_connected || transfer.connection != _connection) return false;
  _compensation_table = std::move(points);
  return true;
}

int DeviceModel::FinishVerify(const Transfer& transfer, bool fail) {
  const auto points = TakeIncoming(transfer);
  // Overtaken by a newer verification, whose end sets the verify error.
  if (!points) return kVerifyCheckFailed;
  // The order of these tests decides which code is reported: a lost connection hides an injected
  // failure, and that hides any difference between the tables.
  if (!_connected || transfer.connection != _connection) {
    _verify_error = kVerifyConnectionLost;
  } else if (fail) {
    _verify_error = kVerifyCheckFailed;
  } else if (!_compensation_table) {
    _verify_error = kVerifyNoTable;
  } else if (_compensation_table->size() != points->size()) {
    _verify_error = kVerifyPointCount;
  } else if (*_compensation_table != *points) {
    _verify_error = kVerifyPointValues;
  } else {
    _verify_error = kVerifyOk;
  }
  return _verify_error;
}

int DeviceModel::StoredIndex(const std::string& name) const {
  // Inserts the name into a copy and counts the entries before it, leaving the real memory
  // untouched. With no tables stored the answer is 0; a name that is already present adds no
  // entry.
  auto tables = _nv.tables;
  tables[name];
  return static_cast<int>(std::distance(tables.begin(), tables.find(name)));
}

bool DeviceModel::ValidVco(const VcoState& v) const {
  // The texts in these checks stay short because Passes discards them; only pass or fail gets out.
  return Passes([&] {
    // Goes through the whole array and not just the model's channels, so a bad value in an unused
    // entry also refuses the record.
    for (const auto& c : v.channels) {
      Frequency(c.freq_lower, "f");
      Frequency(c.freq_upper, "f");
      PercentValue(c.amp_lower, "a");
      PercentValue(c.amp_upper, "a");
      Frequency(c.constant_freq, "f");
      PercentValue(c.constant_amp, "a");
      if (!Known(c.mute)) throw Error("mute");
    }
    for (std::size_t i = 0; i < kOutputs; ++i) {
      if (!Known(v.route[i]) || !Known(v.tracking[i])) throw Error("output");
    }
    if (!Known(v.gain)) throw Error("gain");
    IntegerInRange(v.cic_length, _limits->cic_length, "l");
    InRange(v.iir_cutoff_khz, _limits->iir_cutoff_khz, "c", "");
    IntegerInRange(v.iir_stages, _limits->iir_stages, "s");
  });
}

bool DeviceModel::ValidStartup(const StartupRecord& s) const {
  return Passes([&] {
    // Called for its range checks alone; the contents it returns are dropped.
    WithStartup({}, s);
    if (!Known(s.amplitude_source) || !Known(s.amplitude_compensation) ||
        !Known(s.phase_compensation)) {
      throw Error("names");
    }
  });
}

std::map<std::string, std::string> DeviceModel::StateMap() const {
  std::map<std::string, std::string> state;
  const auto flag = [](bool value) { return std::string(value ? "on" : "off"); };
  state["connected"] = flag(_connected);
  // Only channels the model has get keys, numbered from 1 as in the commands: index 0 appears as
  // "vco.mute.ch1".
  for (std::size_t i = 0; i < static_cast<std::size_t>(_limits->channels); ++i) {
    const auto& c = _vco.channels[i];
    const auto ch = ".ch" + std::to_string(i + 1);
    state["vco.freq_range" + ch] = NumberText(c.freq_lower) + "," + NumberText(c.freq_upper);
    state["vco.amp_range" + ch] = NumberText(c.amp_lower) + "," + NumberText(c.amp_upper);
    state["vco.constant_freq" + ch] = NumberText(c.constant_freq);
    state["vco.constant_amp" + ch] = NumberText(c.constant_amp);
    state["vco.mute" + ch] = NameOf(c.mute);
  }
  for (std::size_t i = 0; i < kOutputs; ++i) {
    // The index is cast back to an enumerator, the reverse of the indexing in Route.
    const auto output = std::string(NameOf(static_cast<VCOOutput>(i)));
    state["vco.route." + output] = NameOf(_vco.route[i]);
    state["vco.tracking." + output] = NameOf(_vco.tracking[i]);
  }
  state["vco.gain"] = NameOf(_vco.gain);
  state["vco.cic"] = flag(_vco.cic_enabled) + "," + std::to_string(_vco.cic_length);
  state["vco.iir"] = flag(_vco.iir_enabled) + "," + NumberText(_vco.iir_cutoff_khz) + "," +
                     std::to_string(_vco.iir_stages);
  state["sp.dds"] = NumberText(_signal.dds_power);
  state["sp.wiper1"] = NumberText(_signal.wipers[0]);
  // Listed for one-channel models as well, since a startup record sets both wipers.
  state["sp.wiper2"] = NumberText(_signal.wipers[1]);
  state["sp.amplitude_source"] = NameOf(_signal.amplitude_source);
  state["sp.compensation.amplitude"] = NameOf(_signal.amplitude_compensation);
  state["sp.compensation.phase"] = NameOf(_signal.phase_compensation);
  state["sp.phase_resyncs"] = std::to_string(_signal.phase_resyncs);
  state["sp.power_on_resync"] = _signal.power_on_resync ? "yes" : "no";
  state["sys.amplifier"] = flag(_signal.amplifier);
  state["nv.vco_state"] = _nv.vco_state ? "saved" : "none";
  // Without a record there is a single key "nv.startup"; with one, that key is absent and the
  // "nv.startup." keys stand in its place.
  if (_nv.startup) {
    const auto& s = *_nv.startup;
    state["nv.startup.dds"] = NumberText(s.dds_power);
    state["nv.startup.ch1"] = NumberText(s.amplitude_ch1);
    state["nv.startup.ch2"] = NumberText(s.amplitude_ch2);
    state["nv.startup.source"] = NameOf(s.amplitude_source);
    state["nv.startup.rf_gate"] = flag(s.rf_gate);
    state["nv.startup.amplitude_compensation"] = NameOf(s.amplitude_compensation);
    state["nv.startup.phase_compensation"] = NameOf(s.phase_compensation);
    state["nv.startup.phase_resync"] = flag(s.phase_resync_on_startup);
  } else {
    state["nv.startup"] = "none";
  }
  state["nv.tables"] = std::to_string(_nv.tables.size());
  // The value is the number of points in the stored table, not its contents.
  for (const auto& [name, table] : _nv.tables) {
    state["nv.table." + name] = std::to_string(table.points.size());
  }
  // Shows the size of the table in use, which only a finished download sets; storing a table does
  // not change it.
  state["comp.table"] =
      _compensation_table ? std::to_string(_compensation_table->size()) : std::string("none");
  state["comp.verify_error"] = std::to_string(_verify_error);
  return state;
}

}  // namespace Kor::Sim::detail
