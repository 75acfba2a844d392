// The device library calls behind the Orta device server's attributes and commands.
#include "orta_operations.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include <korlib/compensation.h>
#include <korlib/signal_path.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>

#include "events/kor_events.h"
#include "setups/setting_names.h"
#include "setups/setup_apply.h"
#include "setups/setup_file.h"
#include "workflows/channel_choice.h"
#include "workflows/initial_values.h"
#include "workflows/startup_state.h"
#include "workflows/step_failure.h"
#include "workflows/table_transfer.h"

namespace orta::tango_server {

namespace {

// Paths quoted back in failures are cut to this length.
constexpr std::size_t kQuotedPathLength = 160;

// Runs one library call; its failure becomes an OperationError named after it, and a false
// result a failure "<operation> returned False".
void call(const std::string& operation, const std::function<bool()>& command) {
  bool ok = false;
  try {
    ok = command();
  } catch (const Kor::ConnectionLost& failure) {
    throw OperationError(operation, failure.what(), true);
  } catch (const std::exception& failure) {
    throw OperationError(operation, failure.what(), false);
  }
  if (!ok) throw OperationError(operation, operation + " returned False", false);
}

void require_finite(double value, const std::string& what) {
  if (!std::isfinite(value)) throw Refused(what + " must be a finite number");
}

void require_within(double value, double low, double high, const std::string& what,
                    const std::string& unit) {
  require_finite(value, what);
  if (value < low || value > high) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %g %s is outside %g to %g %s", what.c_str(), value,
                  unit.c_str(), low, high, unit.c_str());
    throw Refused(text);
  }
}

void require_channel(int channel) {
  if (channel != 1 && channel != 2) throw Refused(kInvalidChannel);
}

void require_rising(Range range, const std::string& what, const std::string& unit) {
  if (!(range.lower < range.upper)) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: the lower limit %g %s must be below the upper %g %s",
                  what.c_str(), range.lower, unit.c_str(), range.upper, unit.c_str());
    throw Refused(text);
  }
}

std::string shortened(const std::string& text) {
  return text.size() <= kQuotedPathLength ? text : text.substr(0, kQuotedPathLength) + "...";
}

// Runs a shared workflow: its failures are reported under the library operation they came from,
// or under the command's own name for the workflow's checks.
template <typename Workflow>
auto run_workflow(const std::string& command, Workflow&& workflow) {
  try {
    return std::forward<Workflow>(workflow)();
  } catch (const StepFailure& failure) {
    if (!failure.operation().empty()) throw;
    throw OperationError(command, failure.what(), failure.connection_lost());
  }
}

// A set point where the value is one a setting can take: finite, within [low, high], and whole
// when `whole`.
std::optional<double> point_within(const SetPoints& points, AttrId id, double low, double high,
                                   bool whole) {
  const std::optional<double>& point = points[static_cast<std::size_t>(id)];
  if (!point || !std::isfinite(*point) || *point < low || *point > high) return std::nullopt;
  if (whole && std::floor(*point) != *point) return std::nullopt;
  return point;
}

// The other half of a pair: the accepted value, else the set point, else the initial value.
template <typename T>
T partner(const std::optional<T>& accepted, const std::optional<double>& point, T initial) {
  if (accepted) return *accepted;
  if (!point) return initial;
  if constexpr (std::is_same_v<T, bool>) {
    return *point != 0.0;
  } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
    return static_cast<T>(static_cast<int>(*point));
  } else {
    return *point;
  }
}

// The other half of a pair whose set point must lie within [low, high] (whole but for a real).
template <typename T>
T other_half(const std::optional<T>& accepted, const SetPoints& points, AttrId id, double low,
             double high, T initial) {
  return partner(accepted, point_within(points, id, low, high, !std::is_same_v<T, double>),
                 initial);
}

AttrId row_input(std::size_t row) {
  return static_cast<AttrId>(static_cast<std::size_t>(AttrId::InputCh1Frequency) + row);
}

AttrId row_mode(std::size_t row) {
  return static_cast<AttrId>(static_cast<std::size_t>(AttrId::TrackingCh1Frequency) + row);
}

// A row as it stands: accepted, else from the set points of its input and mode, else the panel's
// initial row.
OutputRow current_row(const Accepted& accepted, const SetPoints& points, std::size_t row) {
  const OutputRow& known = accepted.rows[row];
  if (known.accepted) return known;
  OutputRow current = known;
  if (const auto input = point_within(points, row_input(row), 0, 1, true)) {
    current.input = static_cast<Kor::VCOInput>(static_cast<int>(*input));
  }
  if (const auto mode = point_within(points, row_mode(row), 0, 3, true)) {
    current.mode = static_cast<Kor::VCOTracking>(static_cast<int>(*mode));
  }
  return current;
}

}  // namespace

void Operations::remember_set_points(const SetPoints& points) {
  std::lock_guard guard(_memory._lock);
  _memory._set_points = points;
}

Accepted DeviceMemory::accepted() const {
  std::lock_guard guard(_lock);
  return _accepted;
}

std::shared_ptr<const LoadedTables> DeviceMemory::tables() const {
  std::lock_guard guard(_lock);
  return _tables;
}

DeviceWorker::Job Operations::set_frequency_range(int channel, Range range) {
  require_channel(channel);
  require_within(range.lower, Limits::kMinFrequency, Limits::kMaxFrequency, "Lower frequency",
                 "MHz");
  require_within(range.upper, Limits::kMinFrequency, Limits::kMaxFrequency, "Upper frequency",
                 "MHz");
  require_rising(range, "Frequency range", "MHz");
  return [this, channel, range](Session& s) {
    call("SetFrequencyRange", [&] {
      return s.vco->SetFrequencyRange(Kor::MHz(range.lower), Kor::MHz(range.upper),
                                      Kor::RFChannel(channel));
    });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.frequency_range[channel - 1] = range;
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_amplitude_range(int channel, Range range) {
  require_channel(channel);
  require_within(range.lower, Limits::kMinPercent, Limits::kMaxPercent, "Lower amplitude", "%");
  require_within(range.upper, Limits::kMinPercent, Limits::kMaxPercent, "Upper amplitude", "%");
  require_rising(range, "Amplitude range", "%");
  return [this, channel, range](Session& s) {
    call("SetAmplitudeRange", [&] {
      return s.vco->SetAmplitudeRange(Kor::Percent(range.lower), Kor::Percent(range.upper),
                                      Kor::RFChannel(channel));
    });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.amplitude_range[channel - 1] = range;
    return Outcome{};
  };
}

void Operations::make_constant(std::size_t row, Session& s) {
  OutputRow current;
  {
    std::lock_guard guard(_memory._lock);
    current = current_row(_memory._accepted, _memory._set_points, row);
  }
  if (current.mode == Kor::VCOTracking::CONSTANT) return;
  call("Route", [&] { return s.vco->Route(kOutputs[row], current.input); });
  call("TrackingMode",
       [&] { return s.vco->TrackingMode(kOutputs[row], Kor::VCOTracking::CONSTANT); });
  std::lock_guard guard(_memory._lock);
  _memory._accepted.rows[row] = {current.input, Kor::VCOTracking::CONSTANT, true};
}

DeviceWorker::Job Operations::set_constant_frequency(int channel, double frequency) {
  require_channel(channel);
  require_within(frequency, Limits::kMinFrequency, Limits::kMaxFrequency, "Constant frequency",
                 "MHz");
  return [this, channel, frequency](Session& s) {
    call("SetConstantFrequency",
         [&] { return s.vco->SetConstantFrequency(Kor::MHz(frequency), Kor::RFChannel(channel)); });
    {
      std::lock_guard guard(_memory._lock);
      _memory._accepted.constant_frequency[channel - 1] = frequency;
    }
    make_constant(channel == 1 ? 0 : 2, s);
    call("PhaseResync", [&] { return s.sp->PhaseResync(); });
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_constant_amplitude(int channel, double amplitude) {
  require_channel(channel);
  require_within(amplitude, Limits::kMinPercent, Limits::kMaxPercent, "Constant amplitude", "%");
  return [this, channel, amplitude](Session& s) {
    call("SetConstantAmplitude", [&] {
      return s.vco->SetConstantAmplitude(Kor::Percent(amplitude), Kor::RFChannel(channel));
    });
    {
      std::lock_guard guard(_memory._lock);
      _memory._accepted.constant_amplitude[channel - 1] = amplitude;
    }
    make_constant(channel == 1 ? 1 : 3, s);
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_mute(int channel, Kor::VCOMute mute) {
  require_channel(channel);
  return [this, channel, mute](Session& s) {
    call("RFMute", [&] { return s.vco->RFMute(mute, Kor::RFChannel(channel)); });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.mute[channel - 1] = mute;
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_route(std::size_t row, std::optional<Kor::VCOInput> input,
                                        std::optional<Kor::VCOTracking> mode) {
  if (row >= kOutputs.size()) throw Refused("No such output");
  if (input == Kor::VCOInput::Both) throw Refused("An output follows Input A or Input B");
  return [this, row, input, mode](Session& s) {
    OutputRow wanted;
    {
      std::lock_guard guard(_memory._lock);
      wanted = current_row(_memory._accepted, _memory._set_points, row);
    }
    if (input) wanted.input = *input;
    if (mode) wanted.mode = *mode;
    call("Route", [&] { return s.vco->Route(kOutputs[row], wanted.input); });
    call("TrackingMode", [&] { return s.vco->TrackingMode(kOutputs[row], wanted.mode); });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.rows[row] = {wanted.input, wanted.mode, true};
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_dds_power(double power) {
  require_within(power, Limits::kMinPercent, Limits::kMaxPercent, "DDS power", "%");
  return [this, power](Session& s) {
    call("UpdateDDSPowerLevel", [&] { return s.sp->UpdateDDSPowerLevel(Kor::Percent(power)); });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.dds_power = power;
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_wiper(int channel, double amplitude) {
  require_channel(channel);
  require_within(amplitude, Limits::kMinPercent, Limits::kMaxPercent,
                 "Wiper " + std::to_string(channel), "%");
  return [this, channel, amplitude](Session& s) {
    const auto source =
        channel == 1 ? Kor::AmplitudeControl::WIPER_1 : Kor::AmplitudeControl::WIPER_2;
    call("UpdateRFAmplitude", [&] {
      return s.sp->UpdateRFAmplitude(source, Kor::Percent(amplitude), Kor::RFChannel(channel));
    });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.wiper[channel - 1] = amplitude;
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_amplifier(bool on) {
  return [this, on](Session& s) {
    call("EnableAmplifier", [&] { return s.sysf->EnableAmplifier(on); });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.amplifier = on;
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_compensation(std::optional<Kor::Compensation> amplitude,
                                               std::optional<Kor::Compensation> phase) {
  return [this, amplitude, phase](Session& s) {
    // The partner of a path never sent is as the panel starts it.
    const Kor::StartupConfiguration initially = startup_configuration({}, {});
    Kor::Compensation amp = initially.ImageUseAmplitudeCompensation;
    Kor::Compensation ph = initially.ImageUsePhaseCompensation;
    {
      std::lock_guard guard(_memory._lock);
      const SetPoints& points = _memory._set_points;
      amp = amplitude.value_or(
          partner(_memory._accepted.amplitude_compensation,
                  point_within(points, AttrId::AmplitudeCompensation, 0, 1, true), amp));
      ph = phase.value_or(partner(_memory._accepted.phase_compensation,
                                  point_within(points, AttrId::PhaseCompensation, 0, 1, true), ph));
    }
    call("EnableImagePathCompensation", [&] { return s.sp->EnableImagePathCompensation(amp, ph); });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.amplitude_compensation = amp;
    _memory._accepted.phase_compensation = ph;
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_gain(Kor::VCOGain gain) {
  return [this, gain](Session& s) {
    call("ApplyDigitalGain", [&] { return s.vco->ApplyDigitalGain(gain); });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.gain = gain;
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_cic(std::optional<bool> enabled,
                                      std::optional<std::int32_t> length) {
  if (length) {
    require_within(*length, Limits::kMinCicLength, Limits::kMaxCicLength, "CIC filter length", "");
  }
  return [this, enabled, length](Session& s) {
    bool on = false;
    std::int32_t n = initial::kCicLength;
    {
      std::lock_guard guard(_memory._lock);
      const SetPoints& points = _memory._set_points;
      const Accepted& a = _memory._accepted;
      on = enabled.value_or(other_half(a.cic_enabled, points, AttrId::CICFilterEnabled, 0, 1, on));
      n = length.value_or(other_half(a.cic_length, points, AttrId::CICFilterLength,
                                     Limits::kMinCicLength, Limits::kMaxCicLength, n));
    }
    call("ConfigureCICFilter",
         [&] { return s.vco->ConfigureCICFilter(on, static_cast<std::uint32_t>(n)); });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.cic_enabled = on;
    _memory._accepted.cic_length = n;
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_iir(std::optional<bool> enabled, std::optional<double> cutoff,
                                      std::optional<std::int32_t> stages) {
  if (cutoff) {
    require_within(*cutoff, Limits::kMinIirCutoff, Limits::kMaxIirCutoff, "IIR cut-off", "kHz");
  }
  if (stages) {
    require_within(*stages, Limits::kMinIirStages, Limits::kMaxIirStages, "IIR stage count", "");
  }
  return [this, enabled, cutoff, stages](Session& s) {
    bool on = false;
    double f = initial::kIirCutoffKHz;
    std::int32_t n = initial::kIirStages;
    {
      std::lock_guard guard(_memory._lock);
      const SetPoints& points = _memory._set_points;
      const Accepted& a = _memory._accepted;
      on = enabled.value_or(other_half(a.iir_enabled, points, AttrId::IIRFilterEnabled, 0, 1, on));
      f = cutoff.value_or(other_half(a.iir_cutoff, points, AttrId::IIRFilterCutoff,
                                     Limits::kMinIirCutoff, Limits::kMaxIirCutoff, f));
      n = stages.value_or(other_half(a.iir_stages, points, AttrId::IIRFilterStages,
                                     Limits::kMinIirStages, Limits::kMaxIirStages, n));
    }
    call("ConfigureIIRFilter",
         [&] { return s.vco->ConfigureIIRFilter(on, f, static_cast<std::uint32_t>(n)); });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.iir_enabled = on;
    _memory._accepted.iir_cutoff = f;
    _memory._accepted.iir_stages = n;
    return Outcome{};
  };
}

DeviceWorker::Job Operations::phase_resync() {
  return [](Session& s) {
    call("PhaseResync", [&] { return s.sp->PhaseResync(); });
    return Outcome{};
  };
}

DeviceWorker::Job Operations::save_startup_state() {
  return [this](Session& s) {
    Accepted now;
    SetPoints points;
    {
      std::lock_guard guard(_memory._lock);
      now = _memory._accepted;
      points = _memory._set_points;
    }
    const auto percent = [&](AttrId id) {
      return point_within(points, id, Limits::kMinPercent, Limits::kMaxPercent, false);
    };
    const auto flag = [&](AttrId id) { return point_within(points, id, 0, 1, true); };
    // The panel's initial values stand for values never sent nor memorized.
    const DriveStartupValues initially;
    const Kor::StartupConfiguration initial_config = startup_configuration(initially, {});
    const DriveStartupValues drive{
        .dds =
            Kor::Percent(partner(now.dds_power, percent(AttrId::DDSPower), initially.dds.Value())),
        .w1 = Kor::Percent(partner(now.wiper[0], percent(AttrId::WiperCh1), initially.w1.Value())),
        .w2 = Kor::Percent(partner(now.wiper[1], percent(AttrId::WiperCh2), initially.w2.Value())),
        .amp_en = partner(now.amplifier, flag(AttrId::Amplifier), initially.amp_en)};
    const auto bypassed = [&](const std::optional<Kor::Compensation>& accepted, AttrId id,
                              Kor::Compensation initial) {
      return partner(accepted, flag(id), initial) == Kor::Compensation::BYPASS;
    };
    const BypassStartupValues bypass{
        .phase_bypass = bypassed(now.phase_compensation, AttrId::PhaseCompensation,
                                 initial_config.ImageUsePhaseCompensation),
        .amp_bypass = bypassed(now.amplitude_compensation, AttrId::AmplitudeCompensation,
                               initial_config.ImageUseAmplitudeCompensation)};
    return Outcome{std::nullopt, run_workflow("SaveStartupState", [&] {
                     return orta::save_startup_state(*s.sysf, *s.vco, drive, bypass);
                   })};
  };
}

namespace {

// The path of a table that a client names, within `folder`, before its links are resolved; or
// Refused without a folder or for a name that is no .lut file.
std::filesystem::path table_path(const std::string& path, const std::string& folder) {
  if (folder.empty()) {
    throw Refused(
        "Loading a table by path is off: the device property TableFolder names no folder");
  }
  const std::filesystem::path file(path);
  if (file.extension() != ".lut") {
    throw Refused("Not a .lut file: '" + shortened(path) + "'");
  }
  // Relative paths are the folder's; an absolute one must lead into it.
  return (std::filesystem::path(folder) / file).lexically_normal();
}

// What CompensationTableFile reads for a table sent as text.
const char* const kTextFromClient = "(text sent by a client)";

// Whether `path` is `folder` or lies below it; both normal and absolute.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto [end, unused] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  (void)unused;
  return end == folder.end();
}

// The tables of a file the importer has read, loaded as the panel loads them; shown under `name`.
std::shared_ptr<LoadedTables> tables_of(const Kor::CompensationTableImporter& importer,
                                        const std::string& name, const std::string& operation) {
  try {
    LoadedLut lut = LoadedLut::from(importer);
    return std::make_shared<LoadedTables>(LoadedTables{
        .path = name,
        .global = lut.is_global(),
        .channels = lut.channel_count(),
        .lower = lut.lower_frequency().Value(),
        .upper = lut.upper_frequency().Value(),
        .points = lut.points(),
        .lut = std::move(lut),
    });
  } catch (const LutNotValid& invalid) {
    // A client on another machine needs the importer's reason and line.
    throw OperationError(operation, invalid.reason(), false);
  } catch (const StepFailure&) {
    throw;
  } catch (const std::exception& failure) {
    throw OperationError(operation, failure.what(), false);
  }
}

}  // namespace

DeviceWorker::Job Operations::load_compensation_table(const std::string& path,
                                                      const std::string& folder) {
  const std::filesystem::path wanted = table_path(path, folder);
  return [this, path, folder, wanted](Session&) {
    // Links resolved (those of a path not there yet as far as it exists), so that none leads
    // out; a path outside gets the same answer whether or not anything is there, and nothing
    // outside is read.
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(folder, error);
    if (error) {
      throw OperationError(
          "LoadCompensationTable",
          "The table folder '" + shortened(folder) + "' cannot be opened: " + error.message(),
          false);
    }
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(wanted, error);
    if (error || !inside(resolved, root)) {
      throw OperationError("LoadCompensationTable",
                           "Not inside the table folder: '" + shortened(path) + "'", false);
    }
    if (!std::filesystem::is_regular_file(resolved, error)) {
      throw OperationError("LoadCompensationTable",
                           "No such .lut file in the table folder: '" + shortened(path) + "'",
                           false);
    }
    auto tables = tables_of(Kor::CompensationTableImporter(resolved.string()), resolved.string(),
                            "LoadCompensationTable");
    std::lock_guard guard(_memory._lock);
    _memory._tables = std::move(tables);
    return Outcome{};
  };
}

DeviceWorker::Job Operations::load_compensation_table_text(std::string text) {
  if (text.size() > kMaxTableText) {
    throw Refused("The table text is longer than " + std::to_string(kMaxTableText) + " bytes");
  }
  return [this, text = std::move(text)](Session&) {
    auto tables = tables_of(Kor::CompensationTableImporter::FromText(text), kTextFromClient,
                            "LoadCompensationTableText");
    std::lock_guard guard(_memory._lock);
    _memory._tables = std::move(tables);
    return Outcome{};
  };
}

DeviceWorker::Job Operations::download_compensation_table() {
  const auto tables = _memory.tables();
  if (!tables) throw Refused(kNoTableLoaded);
  return [this, tables](Session& s) {
    DownloadHooks hooks;
    hooks.paths_activated = [this] {
      std::lock_guard guard(_memory._lock);
      _memory._accepted.amplitude_compensation = Kor::Compensation::ACTIVE;
      _memory._accepted.phase_compensation = Kor::Compensation::ACTIVE;
    };
    hooks.activation_failed = [](const std::exception& failure) {
      // A lost connection ends the download at once; other failures are ignored.
      if (dynamic_cast<const Kor::ConnectionLost*>(&failure) != nullptr) {
        throw OperationError("EnableImagePathCompensation", failure.what(), true);
      }
    };
    return Outcome{std::nullopt, run_workflow("DownloadCompensationTable", [&] {
                     return download_tables(s.system, s.sp.get(), tables->lut, hooks);
                   })};
  };
}

DeviceWorker::Job Operations::store_compensation_table(const std::string& text) {
  const auto tables = _memory.tables();
  if (!tables) throw Refused(kNoTableLoaded);
  std::string base;
  try {
    base = validated_store_name(text);
  } catch (const StepFailure& refused) {
    throw Refused(refused.what());
  }
  return [tables, base](Session& s) {
    return Outcome{std::nullopt, run_workflow("StoreCompensationTable", [&] {
                     return store_tables(s.system, tables->lut, base);
                   })};
  };
}

std::chrono::milliseconds Operations::download_limit() const {
  const auto tables = _memory.tables();
  const std::size_t count =
      !tables ? 1 : static_cast<std::size_t>(std::max(1, download_phase_count(tables->lut) / 2));
  const auto per_table = std::chrono::milliseconds(
      static_cast<long>(2 * (kPhaseTimeLimitS + kSingleWaitS) * 1000) + 1000);
  return per_table * static_cast<long>(count);
}

namespace {

// A drive level on the panel's slider step.
double on_drive_step(double percent) { return setups::DrivePercent(setups::DriveSteps(percent)); }

setups::Settings settings_of(const Accepted& a) {
  setups::Settings s;
  for (std::size_t ch = 0; ch < setups::kChannels; ++ch) {
    if (a.frequency_range[ch]) {
      s.frequency_range[ch] =
          setups::Range{a.frequency_range[ch]->lower, a.frequency_range[ch]->upper};
    }
    if (a.amplitude_range[ch]) {
      s.amplitude_range[ch] =
          setups::Range{a.amplitude_range[ch]->lower, a.amplitude_range[ch]->upper};
    }
    s.rf_mute[ch] = a.mute[ch];
    if (a.wiper[ch]) s.wipers[ch] = on_drive_step(*a.wiper[ch]);
  }
  for (std::size_t i = 0; i < setups::kOutputs; ++i) {
    const OutputRow& row = a.rows[i];
    if (!row.accepted) continue;
    std::optional<double> constant;
    if (row.mode == Kor::VCOTracking::CONSTANT) {
      const auto ch = static_cast<std::size_t>(setups::ChannelOf(kOutputs[i]) - 1);
      constant =
          setups::IsFrequencyRow(kOutputs[i]) ? a.constant_frequency[ch] : a.constant_amplitude[ch];
    }
    s.routing[i] = setups::RoutingRow{row.input, row.mode, constant};
  }
  if (a.amplitude_compensation || a.phase_compensation) {
    s.compensation_bypass = setups::Bypass{a.amplitude_compensation == Kor::Compensation::BYPASS,
                                           a.phase_compensation == Kor::Compensation::BYPASS};
  }
  s.amplifier = a.amplifier;
  if (a.dds_power) s.dds_power = on_drive_step(*a.dds_power);
  s.digital_gain = a.gain;
  if (a.cic_enabled && (!*a.cic_enabled || a.cic_length)) {
    s.cic_filter = setups::CicFilter{
        *a.cic_enabled, *a.cic_enabled ? static_cast<std::uint32_t>(*a.cic_length) : 0};
  }
  if (a.iir_enabled && (!*a.iir_enabled || (a.iir_cutoff && a.iir_stages))) {
    s.iir_filter = *a.iir_enabled ? setups::IirFilter{true, *a.iir_cutoff,
                                                      static_cast<std::uint32_t>(*a.iir_stages)}
                                  : setups::IirFilter{};
  }
  return s;
}

// The applied settings become what the device accepted.
void accept(const setups::Settings& applied, Accepted& a) {
  for (std::size_t ch = 0; ch < setups::kChannels; ++ch) {
    if (const auto& r = applied.frequency_range[ch])
      a.frequency_range[ch] = Range{r->lower, r->upper};
    if (const auto& r = applied.amplitude_range[ch])
      a.amplitude_range[ch] = Range{r->lower, r->upper};
    if (applied.rf_mute[ch]) a.mute[ch] = applied.rf_mute[ch];
    if (applied.wipers[ch]) a.wiper[ch] = applied.wipers[ch];
  }
  for (std::size_t i = 0; i < setups::kOutputs; ++i) {
    const auto& row = applied.routing[i];
    if (!row) continue;
    a.rows[i] = OutputRow{row->input, row->mode, true};
    if (row->constant) {
      const auto ch = static_cast<std::size_t>(setups::ChannelOf(kOutputs[i]) - 1);
      (setups::IsFrequencyRow(kOutputs[i]) ? a.constant_frequency : a.constant_amplitude)[ch] =
          row->constant;
    }
  }
  if (const auto& bypass = applied.compensation_bypass) {
    a.amplitude_compensation =
        bypass->amplitude ? Kor::Compensation::BYPASS : Kor::Compensation::ACTIVE;
    a.phase_compensation = bypass->phase ? Kor::Compensation::BYPASS : Kor::Compensation::ACTIVE;
  }
  if (applied.amplifier) a.amplifier = applied.amplifier;
  if (applied.dds_power) a.dds_power = applied.dds_power;
  if (applied.digital_gain) a.gain = applied.digital_gain;
  if (const auto& cic = applied.cic_filter) {
    a.cic_enabled = cic->enabled;
    if (cic->enabled) a.cic_length = static_cast<std::int32_t>(cic->length);
  }
  if (const auto& iir = applied.iir_filter) {
    a.iir_enabled = iir->enabled;
    if (iir->enabled) {
      a.iir_cutoff = iir->cutoff_khz;
      a.iir_stages = static_cast<std::int32_t>(iir->stages);
    }
  }
}

}  // namespace

std::string Operations::setup_document(const setups::DeviceInfo& device) const {
  setups::Setup setup;
  setup.device = device;
  setup.settings = settings_of(_memory.accepted());
  return setups::SetupText(setup);
}

DeviceWorker::Job Operations::apply_setup(const std::string& document) {
  setups::Setup setup;
  try {
    setup = setups::ParseSetup(document);
  } catch (const setups::SetupError& refused) {
    throw Refused(refused.what());
  }
  return [this, settings = std::move(setup.settings)](Session& s) {
    setups::Settings applied;
    const setups::Report report = setups::Apply(settings, {*s.vco, *s.sp, *s.sysf}, {}, &applied);
    {
      std::lock_guard guard(_memory._lock);
      accept(applied, _memory._accepted);
    }
    return Outcome{std::nullopt, setups::ReportText(report)};
  };
}

namespace {

// The settings that the set points hold, as a setup holds them: a routing row from its input and
// mode (the other half as a paired write takes it) and, for a constant row, its channel's constant
// value; a pair from either half.
setups::Settings settings_of(const SetPoints& points) {
  setups::Settings s;
  const auto at = [&](AttrId id) { return points[static_cast<std::size_t>(id)]; };
  const auto whole = [&](AttrId id, double high) {
    return point_within(points, id, 0, high, true);
  };
  const auto percent = [&](AttrId id) {
    return point_within(points, id, Limits::kMinPercent, Limits::kMaxPercent, false);
  };
  for (std::size_t row = 0; row < kOutputs.size(); ++row) {
    if (!whole(row_input(row), 1) && !whole(row_mode(row), 3)) continue;
    const OutputRow current = current_row({}, points, row);
    std::optional<double> constant;
    if (current.mode == Kor::VCOTracking::CONSTANT) {
      const bool frequency = setups::IsFrequencyRow(kOutputs[row]);
      const bool first = setups::ChannelOf(kOutputs[row]) == 1;
      constant =
          frequency
              ? point_within(points,
                             first ? AttrId::ConstantFrequencyCh1 : AttrId::ConstantFrequencyCh2,
                             Limits::kMinFrequency, Limits::kMaxFrequency, false)
              : percent(first ? AttrId::ConstantAmplitudeCh1 : AttrId::ConstantAmplitudeCh2);
    }
    s.routing[row] = setups::RoutingRow{current.input, current.mode, constant};
  }
  const std::array<AttrId, 2> mutes{AttrId::RFMuteCh1, AttrId::RFMuteCh2};
  const std::array<AttrId, 2> wipers{AttrId::WiperCh1, AttrId::WiperCh2};
  for (std::size_t ch = 0; ch < 2; ++ch) {
    if (const auto mute = whole(mutes[ch], 2)) {
      s.rf_mute[ch] = static_cast<Kor::VCOMute>(static_cast<int>(*mute));
    }
    s.wipers[ch] = percent(wipers[ch]);
  }
  const auto amplitude = whole(AttrId::AmplitudeCompensation, 1);
  const auto phase = whole(AttrId::PhaseCompensation, 1);
  if (amplitude || phase) {
    s.compensation_bypass = setups::Bypass{amplitude.value_or(0) != 0, phase.value_or(0) != 0};
  }
  if (const auto on = whole(AttrId::Amplifier, 1)) s.amplifier = *on != 0;
  s.dds_power = percent(AttrId::DDSPower);
  if (const auto gain = whole(AttrId::DigitalGain, 3)) {
    s.digital_gain = static_cast<Kor::VCOGain>(static_cast<int>(*gain));
  }
  if (at(AttrId::CICFilterEnabled) || at(AttrId::CICFilterLength)) {
    const bool on = partner<bool>(std::nullopt, whole(AttrId::CICFilterEnabled, 1), false);
    const auto length =
        partner<std::int32_t>(std::nullopt,
                              point_within(points, AttrId::CICFilterLength, Limits::kMinCicLength,
                                           Limits::kMaxCicLength, true),
                              8);
    s.cic_filter =
        on ? setups::CicFilter{true, static_cast<std::uint32_t>(length)} : setups::CicFilter{};
  }
  if (at(AttrId::IIRFilterEnabled) || at(AttrId::IIRFilterCutoff) || at(AttrId::IIRFilterStages)) {
    const bool on = partner<bool>(std::nullopt, whole(AttrId::IIRFilterEnabled, 1), false);
    const double cutoff =
        partner<double>(std::nullopt,
                        point_within(points, AttrId::IIRFilterCutoff, Limits::kMinIirCutoff,
                                     Limits::kMaxIirCutoff, false),
                        10.0);
    const auto stages =
        partner<std::int32_t>(std::nullopt,
                              point_within(points, AttrId::IIRFilterStages, Limits::kMinIirStages,
                                           Limits::kMaxIirStages, true),
                              2);
    s.iir_filter = on ? setups::IirFilter{true, cutoff, static_cast<std::uint32_t>(stages)}
                      : setups::IirFilter{};
  }
  return s;
}

}  // namespace

DeviceWorker::Job Operations::apply_set_points(const SetPoints& points) {
  return [this, settings = settings_of(points)](Session& s) {
    setups::Settings applied;
    const setups::Report report = setups::Apply(settings, {*s.vco, *s.sp, *s.sysf}, {}, &applied);
    {
      std::lock_guard guard(_memory._lock);
      accept(applied, _memory._accepted);
    }
    if (report.AllApplied()) return Outcome{};
    std::string refused;
    for (const setups::Outcome& outcome : report.outcomes) {
      if (outcome.applied) continue;
      refused += (refused.empty() ? "" : "; ") + outcome.key + ": " + outcome.failure;
    }
    return Outcome::Failed("ApplyMemorizedAtStart", refused);
  };
}

}  // namespace orta::tango_server
