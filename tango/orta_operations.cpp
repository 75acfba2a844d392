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
void call(Kor::Operation operation, const std::function<bool()>& command) {
  bool ok = false;
  // The handler for a lost connection comes first because the general one would otherwise take
  // that failure and pass on false. The third argument of OperationError carries this difference:
  // true means that the connection is gone, false that only this call failed.
  try {
    ok = command();
  } catch (const Kor::ConnectionLost& failure) {
    throw OperationError(operation_name(operation), failure.what(), true);
  } catch (const std::exception& failure) {
    throw OperationError(operation_name(operation), failure.what(), false);
  }
  // This check stands outside the try block so that its own OperationError cannot land in the
  // handlers above and be wrapped a second time. Once call() returns normally, the command has
  // returned true, which is why the jobs below record a value only after it.
  if (!ok) {
    const std::string name = operation_name(operation);
    throw OperationError(name, name + " returned False", false);
  }
}

// Rejects NaN and both infinities before a range is looked at, so arguments for which the library
// lists no range still get this check.
void require_finite(double value, const std::string& what) {
  if (!std::isfinite(value)) throw Refused(what + " must be a finite number");
}

// Checks a value against the limits and unit of the library's argument `index` of `operation`.
void require_within(double value, Kor::Operation operation, std::size_t index,
                    const std::string& what) {
  // The limits come from the library's own description of the operation, so `index` must be the
  // position of the value in that operation's argument list: a wrong index checks against another
  // argument's range and unit without any error.
  const Kor::Argument& argument = Kor::Info(operation).args[index];
  require_finite(value, what);
  if (argument.range && !argument.range->Contains(value)) {
    // For a unit of % and a range of 0 to 100, a value of 120 named "Wiper 1" gives "Wiper 1 120 %
    // is outside 0 to 100 %". snprintf cuts the message to 159 characters and the terminator, so a
    // long name shortens the text and cannot overrun the buffer.
    const std::string unit(argument.unit);
    char text[160];
    std::snprintf(text, sizeof text, "%s %g %s is outside %g to %g %s", what.c_str(), value,
                  unit.c_str(), argument.range->low, argument.range->high, unit.c_str());
    throw Refused(text);
  }
}

// Channels count from 1 here, while the arrays in Accepted are indexed with `channel - 1`. The
// setters call this first, so their jobs index with 0 or 1.
void require_channel(int channel) {
  if (channel != 1 && channel != 2) throw Refused(kInvalidChannel);
}

// Equal limits are refused too: 80 to 80 fails, 80 to 80.5 passes. The negated comparison would
// also refuse a NaN, though the callers have already ruled that out through require_within.
void require_rising(Range range, const std::string& what, const std::string& unit) {
  if (!(range.lower < range.upper)) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: the lower limit %g %s must be below the upper %g %s",
                  what.c_str(), range.lower, unit.c_str(), range.upper, unit.c_str());
    throw Refused(text);
  }
}

// Counts bytes, not characters, and adds the dots after the cut: a path of 200 bytes comes back as
// 163, one of exactly 160 unchanged.
std::string shortened(const std::string& text) {
  return text.size() <= kQuotedPathLength ? text : text.substr(0, kQuotedPathLength) + "...";
}

// Runs a shared workflow: its failures are reported under the library operation they came from,
// or under the command's own name for the workflow's checks.
template <typename Workflow>
auto run_workflow(const std::string& command, Workflow&& workflow) {
  // Only a StepFailure without an operation is renamed to the command, keeping its connection_lost
  // flag. One that names its operation is rethrown as it is, so the client sees which library call
  // failed; other exception types pass through untouched.
  try {
    return std::forward<Workflow>(workflow)();
  } catch (const StepFailure& failure) {
    if (!failure.operation().empty()) throw;
    throw OperationError(command, failure.what(), failure.connection_lost());
  }
}

// A set point where the value is one its setting can take: finite, within the row's set point
// range, and whole but for a real.
std::optional<double> set_point(const SetPoints& points, AttrId id) {
  // The table is indexed by AttrId. An unusable point counts as absent instead of raising an
  // error, so the caller falls back to its initial value. For a setting that is not a Double, 3.0
  // passes and 3.5 does not, which makes the later casts to int exact.
  const AttrRow& row = row_of(id);
  const std::optional<double>& point = points[static_cast<std::size_t>(id)];
  if (!point || !std::isfinite(*point) || !row.set_point_range().Contains(*point)) {
    return std::nullopt;
  }
  if (row.kind != AttrKind::Double && std::floor(*point) != *point) return std::nullopt;
  return point;
}

// The other half of a pair: the accepted value, else the set point, else the initial value.
template <typename T>
T partner(const std::optional<T>& accepted, const std::optional<double>& point, T initial) {
  // The order is a rule that the paired settings share: what the device accepted wins over what
  // was memorized, and the initial value is used only when both are missing. `point` is cast
  // without a check below, so callers pass it through set_point first.
  if (accepted) return *accepted;
  if (!point) return initial;
  // bool needs its own branch ahead of the next one because it is an integral type as well. The
  // branches are `if constexpr` since a double does not convert implicitly to an enum, so the last
  // return must not be compiled for enum types.
  if constexpr (std::is_same_v<T, bool>) {
    return *point != 0.0;
  } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
    return static_cast<T>(static_cast<int>(*point));
  } else {
    return *point;
  }
}

// The other half of a pair, whose set point is that of the attribute `id`.
template <typename T>
T other_half(const std::optional<T>& accepted, const SetPoints& points, AttrId id, T initial) {
  return partner(accepted, set_point(points, id), initial);
}

// Relies on the input attributes standing next to each other in AttrId, in the order of kOutputs:
// row 2 is InputCh1Frequency + 2. Inserting or reordering enumerators there silently addresses
// another output.
AttrId row_input(std::size_t row) {
  return static_cast<AttrId>(static_cast<std::size_t>(AttrId::InputCh1Frequency) + row);
}

// Needs the same adjacency and order of the tracking attributes as row_input needs of the inputs.
AttrId row_mode(std::size_t row) {
  return static_cast<AttrId>(static_cast<std::size_t>(AttrId::TrackingCh1Frequency) + row);
}

// A row as it stands: accepted, else from the set points of its input and mode, else the panel's
// initial row.
OutputRow current_row(const Accepted& accepted, const SetPoints& points, std::size_t row) {
  // An accepted row is taken whole, so set points cannot mix into it. Otherwise each half is
  // filled in by itself: with only a mode memorized, the input stays that of the initial row. The
  // result then still has `accepted` false, because nothing has been sent to the device.
  const OutputRow& known = accepted.rows[row];
  if (known.accepted) return known;
  OutputRow current = known;
  if (const auto input = set_point(points, row_input(row))) {
    current.input = static_cast<Kor::VCOInput>(static_cast<int>(*input));
  }
  if (const auto mode = set_point(points, row_mode(row))) {
    current.mode = static_cast<Kor::VCOTracking>(static_cast<int>(*mode));
  }
  return current;
}

}  // namespace

// Jobs read these points when they run, not when they are created, so a call here also affects
// jobs that are still waiting.
void Operations::remember_set_points(const SetPoints& points) {
  std::lock_guard guard(_memory._lock);
  _memory._set_points = points;
}

// Returns a copy made under the lock, so callers can work through the values at leisure and see
// one consistent state while jobs go on changing the original.
Accepted DeviceMemory::accepted() const {
  std::lock_guard guard(_lock);
  return _accepted;
}

// Hands out shared ownership: a later load replaces the pointer in the memory, but whoever holds
// the earlier tables keeps them alive and unchanged until done.
std::shared_ptr<const LoadedTables> DeviceMemory::tables() const {
  std::lock_guard guard(_lock);
  return _tables;
}

// The pattern of the setters: arguments are checked here, in the caller, so a bad value is Refused
// before there is a job. The returned job makes the library call without holding the lock and
// records the value afterwards. As call() throws on failure, the memory keeps the previous value
// if the device did not take the new one.
DeviceWorker::Job Operations::set_frequency_range(int channel, Range range) {
  require_channel(channel);
  require_within(range.lower, Kor::Operation::SetFrequencyRange, 0, "Lower frequency");
  require_within(range.upper, Kor::Operation::SetFrequencyRange, 1, "Upper frequency");
  require_rising(range, "Frequency range", "MHz");
  // The job keeps `this`, so the Operations object must outlive it. OrtaDevice declares its worker
  // after its operations, and members are destroyed in reverse order, so the worker goes first;
  // keep that order.
  return [this, channel, range](Session& session) {
    call(Kor::Operation::SetFrequencyRange, [&] {
      return session.vco->SetFrequencyRange(Kor::MHz(range.lower), Kor::MHz(range.upper),
                                            Kor::RFChannel(channel));
    });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.frequency_range[channel - 1] = range;
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_amplitude_range(int channel, Range range) {
  require_channel(channel);
  require_within(range.lower, Kor::Operation::SetAmplitudeRange, 0, "Lower amplitude");
  require_within(range.upper, Kor::Operation::SetAmplitudeRange, 1, "Upper amplitude");
  require_rising(range, "Amplitude range", "%");
  return [this, channel, range](Session& session) {
    call(Kor::Operation::SetAmplitudeRange, [&] {
      return session.vco->SetAmplitudeRange(Kor::Percent(range.lower), Kor::Percent(range.upper),
                                            Kor::RFChannel(channel));
    });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.amplitude_range[channel - 1] = range;
    return Outcome{};
  };
}

// Switches an output row to constant mode after its constant value was set, keeping the input it
// has. It takes the memory's lock itself, so callers must have released it. Rows 0 and 1 are
// frequency and amplitude of channel 1, rows 2 and 3 those of channel 2.
void Operations::make_constant(std::size_t row, Session& session) {
  OutputRow current;
  {
    std::lock_guard guard(_memory._lock);
    current = current_row(_memory._accepted, _memory._set_points, row);
  }
  // A row that already stands at constant needs no routing, so writing a new constant value
  // repeatedly costs no extra Route and TrackingMode calls.
  if (current.mode == Kor::VCOTracking::CONSTANT) return;
  call(Kor::Operation::Route, [&] { return session.vco->Route(kOutputs[row], current.input); });
  call(Kor::Operation::TrackingMode,
       [&] { return session.vco->TrackingMode(kOutputs[row], Kor::VCOTracking::CONSTANT); });
  // Reached only when both calls succeeded; if either fails, the memory still shows the row as it
  // was before.
  std::lock_guard guard(_memory._lock);
  _memory._accepted.rows[row] = {current.input, Kor::VCOTracking::CONSTANT, true};
}

// Runs up to four library calls in a fixed order: the value, then the row's route and mode, then a
// phase resync. The value goes first so that the row already has its new frequency when it turns
// constant. The resync follows even if the row was constant before.
DeviceWorker::Job Operations::set_constant_frequency(int channel, double frequency) {
  require_channel(channel);
  require_within(frequency, Kor::Operation::SetConstantFrequency, 0, "Constant frequency");
  return [this, channel, frequency](Session& session) {
    call(Kor::Operation::SetConstantFrequency, [&] {
      return session.vco->SetConstantFrequency(Kor::MHz(frequency), Kor::RFChannel(channel));
    });
    {
      // Recorded in a scope of its own for two reasons: make_constant takes the same lock, and the
      // device holds this frequency from here on even if one of the following steps fails.
      std::lock_guard guard(_memory._lock);
      _memory._accepted.constant_frequency[channel - 1] = frequency;
    }
    make_constant(channel == 1 ? 0 : 2, session);
    call(Kor::Operation::PhaseResync, [&] { return session.sp->PhaseResync(); });
    return Outcome{};
  };
}

// Works like set_constant_frequency, with the amplitude rows 1 and 3, but ends without a phase
// resync.
DeviceWorker::Job Operations::set_constant_amplitude(int channel, double amplitude) {
  require_channel(channel);
  require_within(amplitude, Kor::Operation::SetConstantAmplitude, 0, "Constant amplitude");
  return [this, channel, amplitude](Session& session) {
    call(Kor::Operation::SetConstantAmplitude, [&] {
      return session.vco->SetConstantAmplitude(Kor::Percent(amplitude), Kor::RFChannel(channel));
    });
    {
      std::lock_guard guard(_memory._lock);
      _memory._accepted.constant_amplitude[channel - 1] = amplitude;
    }
    make_constant(channel == 1 ? 1 : 3, session);
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_mute(int channel, Kor::VCOMute mute) {
  require_channel(channel);
  return [this, channel, mute](Session& session) {
    call(Kor::Operation::RFMute,
         [&] { return session.vco->RFMute(mute, Kor::RFChannel(channel)); });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.mute[channel - 1] = mute;
    return Outcome{};
  };
}

// Input and mode are separate attributes but are sent together, so a write of one gives only that
// half and the other is filled in from current_row. Writing a mode alone, for instance, sends the
// known input again along with the new mode.
DeviceWorker::Job Operations::set_route(std::size_t row, std::optional<Kor::VCOInput> input,
                                        std::optional<Kor::VCOTracking> mode) {
  if (row >= kOutputs.size()) throw Refused("No such output");
  // An empty `input` compares unequal to Both, so a write of the mode alone passes this check.
  if (input == Kor::VCOInput::Both) throw Refused("An output follows Input A or Input B");
  return [this, row, input, mode](Session& session) {
    OutputRow wanted;
    {
      std::lock_guard guard(_memory._lock);
      wanted = current_row(_memory._accepted, _memory._set_points, row);
    }
    // The requested halves are laid over the known row inside the job, so the half not given is
    // the one in force when the job runs, including changes made by jobs before it.
    if (input) wanted.input = *input;
    if (mode) wanted.mode = *mode;
    call(Kor::Operation::Route, [&] { return session.vco->Route(kOutputs[row], wanted.input); });
    call(Kor::Operation::TrackingMode,
         [&] { return session.vco->TrackingMode(kOutputs[row], wanted.mode); });
    // Input and mode are recorded together and only after both calls, and the row now counts as
    // accepted as a whole, including a half that so far came from a set point or the initial row.
    std::lock_guard guard(_memory._lock);
    _memory._accepted.rows[row] = {wanted.input, wanted.mode, true};
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_dds_power(double power) {
  require_within(power, Kor::Operation::UpdateDDSPowerLevel, 0, "DDS power");
  return [this, power](Session& session) {
    call(Kor::Operation::UpdateDDSPowerLevel,
         [&] { return session.sp->UpdateDDSPowerLevel(Kor::Percent(power)); });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.dds_power = power;
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_wiper(int channel, double amplitude) {
  require_channel(channel);
  // The amplitude is the second argument of UpdateRFAmplitude, after the wiper that it applies to,
  // hence index 1 where the other setters of a single value use 0.
  require_within(amplitude, Kor::Operation::UpdateRFAmplitude, 1,
                 "Wiper " + std::to_string(channel));
  return [this, channel, amplitude](Session& session) {
    const auto source =
        channel == 1 ? Kor::AmplitudeControl::WIPER_1 : Kor::AmplitudeControl::WIPER_2;
    call(Kor::Operation::UpdateRFAmplitude, [&] {
      return session.sp->UpdateRFAmplitude(source, Kor::Percent(amplitude),
                                           Kor::RFChannel(channel));
    });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.wiper[channel - 1] = amplitude;
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_amplifier(bool on) {
  return [this, on](Session& session) {
    call(Kor::Operation::EnableAmplifier, [&] { return session.sysf->EnableAmplifier(on); });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.amplifier = on;
    return Outcome{};
  };
}

// One library call sets both paths, so a write of either half has to supply the other. Leaving
// `amplitude` empty means keeping that path as it is, not switching it off; the same holds for
// `phase`.
DeviceWorker::Job Operations::set_compensation(std::optional<Kor::Compensation> amplitude,
                                               std::optional<Kor::Compensation> phase) {
  return [this, amplitude, phase](Session& session) {
    // The partner of a path never sent is as the panel starts it.
    const Kor::StartupConfiguration initially = startup_configuration({}, {});
    Kor::Compensation amplitude_path = initially.ImageUseAmplitudeCompensation;
    Kor::Compensation phase_path = initially.ImageUsePhaseCompensation;
    {
      std::lock_guard guard(_memory._lock);
      const SetPoints& points = _memory._set_points;
      amplitude_path = amplitude.value_or(partner(_memory._accepted.amplitude_compensation,
                                                  set_point(points, AttrId::AmplitudeCompensation),
                                                  amplitude_path));
      phase_path =
          phase.value_or(partner(_memory._accepted.phase_compensation,
                                 set_point(points, AttrId::PhaseCompensation), phase_path));
    }
    call(Kor::Operation::EnableImagePathCompensation,
         [&] { return session.sp->EnableImagePathCompensation(amplitude_path, phase_path); });
    // Both halves are recorded, also the one that was not requested, since the device has now been
    // given both.
    std::lock_guard guard(_memory._lock);
    _memory._accepted.amplitude_compensation = amplitude_path;
    _memory._accepted.phase_compensation = phase_path;
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_gain(Kor::VCOGain gain) {
  return [this, gain](Session& session) {
    call(Kor::Operation::ApplyDigitalGain, [&] { return session.vco->ApplyDigitalGain(gain); });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.gain = gain;
    return Outcome{};
  };
}

DeviceWorker::Job Operations::set_cic(std::optional<bool> enabled,
                                      std::optional<std::int32_t> length) {
  // The length is checked even when the filter is off or being switched off, because it is sent to
  // the library in either case.
  if (length) {
    require_within(*length, Kor::Operation::ConfigureCICFilter, 1, "CIC filter length");
  }
  return [this, enabled, length](Session& session) {
    bool on = false;
    std::int32_t filter_length = initial::kCicLength;
    {
      std::lock_guard guard(_memory._lock);
      const SetPoints& points = _memory._set_points;
      const Accepted& accepted = _memory._accepted;
      // A length written while nothing is known about the switch is sent with the filter off: for
      // a length of 8 the call gets (false, 8). Both values are then accepted, and a later write
      // of true alone sends (true, 8).
      on = enabled.value_or(other_half(accepted.cic_enabled, points, AttrId::CICFilterEnabled, on));
      filter_length = length.value_or(
          other_half(accepted.cic_length, points, AttrId::CICFilterLength, filter_length));
    }
    call(Kor::Operation::ConfigureCICFilter, [&] {
      return session.vco->ConfigureCICFilter(on, static_cast<std::uint32_t>(filter_length));
    });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.cic_enabled = on;
    _memory._accepted.cic_length = filter_length;
    return Outcome{};
  };
}

// Extends the scheme of set_cic to three values in one call: those given are checked here, those
// missing are looked up when the job runs, and all three are recorded after success.
DeviceWorker::Job Operations::set_iir(std::optional<bool> enabled, std::optional<double> cutoff,
                                      std::optional<std::int32_t> stages) {
  if (cutoff) {
    require_within(*cutoff, Kor::Operation::ConfigureIIRFilter, 1, "IIR cut-off");
  }
  if (stages) {
    require_within(*stages, Kor::Operation::ConfigureIIRFilter, 2, "IIR stage count");
  }
  return [this, enabled, cutoff, stages](Session& session) {
    bool on = false;
    double filter_cutoff = initial::kIirCutoffKHz;
    std::int32_t filter_stages = initial::kIirStages;
    {
      std::lock_guard guard(_memory._lock);
      const SetPoints& points = _memory._set_points;
      const Accepted& accepted = _memory._accepted;
      on = enabled.value_or(other_half(accepted.iir_enabled, points, AttrId::IIRFilterEnabled, on));
      filter_cutoff = cutoff.value_or(
          other_half(accepted.iir_cutoff, points, AttrId::IIRFilterCutoff, filter_cutoff));
      filter_stages = stages.value_or(
          other_half(accepted.iir_stages, points, AttrId::IIRFilterStages, filter_stages));
    }
    call(Kor::Operation::ConfigureIIRFilter, [&] {
      return session.vco->ConfigureIIRFilter(on, filter_cutoff,
                                             static_cast<std::uint32_t>(filter_stages));
    });
    std::lock_guard guard(_memory._lock);
    _memory._accepted.iir_enabled = on;
    _memory._accepted.iir_cutoff = filter_cutoff;
    _memory._accepted.iir_stages = filter_stages;
    return Outcome{};
  };
}

// Changes no remembered setting, so the job needs neither the memory nor its lock.
DeviceWorker::Job Operations::phase_resync() {
  return [](Session& session) {
    call(Kor::Operation::PhaseResync, [&] { return session.sp->PhaseResync(); });
    return Outcome{};
  };
}

DeviceWorker::Job Operations::save_startup_state() {
  return [this](Session& session) {
    // Accepted values and set points are copied under one lock so that they belong to the same
    // moment, and the lock is free again before the workflow talks to the device.
    Accepted accepted;
    SetPoints points;
    {
      std::lock_guard guard(_memory._lock);
      accepted = _memory._accepted;
      points = _memory._set_points;
    }
    const auto point = [&](AttrId id) { return set_point(points, id); };
    // The panel's initial values stand for values never sent nor memorized.
    const DriveStartupValues initially;
    const Kor::StartupConfiguration initial_config = startup_configuration(initially, {});
    // Each value is chosen by itself. If wiper 1 was accepted at 40 and wiper 2 was never sent but
    // has a usable set point of 25, then w1 is 40 and w2 is 25, whatever the initial values are.
    const DriveStartupValues drive{
        .dds = Kor::Percent(
            partner(accepted.dds_power, point(AttrId::DDSPower), initially.dds.Value())),
        .w1 =
            Kor::Percent(partner(accepted.wiper[0], point(AttrId::WiperCh1), initially.w1.Value())),
        .w2 =
            Kor::Percent(partner(accepted.wiper[1], point(AttrId::WiperCh2), initially.w2.Value())),
        .amp_en = partner(accepted.amplifier, point(AttrId::Amplifier), initially.amp_en)};
    // The startup state holds bypass flags where the memory holds path states, so the path is
    // chosen first by the usual order and then compared with BYPASS.
    const auto bypassed = [&](const std::optional<Kor::Compensation>& path, AttrId id,
                              Kor::Compensation initial) {
      return partner(path, point(id), initial) == Kor::Compensation::BYPASS;
    };
    const BypassStartupValues bypass{
        .phase_bypass = bypassed(accepted.phase_compensation, AttrId::PhaseCompensation,
                                 initial_config.ImageUsePhaseCompensation),
        .amp_bypass = bypassed(accepted.amplitude_compensation, AttrId::AmplitudeCompensation,
                               initial_config.ImageUseAmplitudeCompensation)};
    return Outcome{std::nullopt, run_workflow(command::kSaveStartupState, [&] {
                     return orta::save_startup_state(*session.sysf, *session.vco, drive, bypass);
                   })};
  };
}

namespace {

// The path of a table that a client names, within `folder`, before its links are resolved; or
// Refused without a folder or for a name that is no .lut file.
std::filesystem::path table_path(const std::string& path, const std::string& folder) {
  // These checks use only the text of the path and run before there is a job; the file system is
  // first touched in the job. The extension must match exactly, so "x.LUT" is refused.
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
  // Compares whole path components, not characters: with the folder /data/lut, the path
  // /data/lut/a.lut is inside, while /data/lut2/a.lut is not, although its text begins the same
  // way. The four-iterator form of mismatch also stops properly when `path` is the shorter one.
  const auto [end, unused] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  (void)unused;
  return end == folder.end();
}

// The tables of a file the importer has read, loaded as the panel loads them; shown under `name`.
std::shared_ptr<LoadedTables> tables_of(const Kor::CompensationTableImporter& importer,
                                        const std::string& name, const std::string& operation) {
  try {
    LoadedLut lut = LoadedLut::from(importer);
    // `lut` must stay the last initializer. The members are initialized in the order written, so
    // the limits, counts and points are read from the table before it is moved away.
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
    // A StepFailure already carries its own details, so it passes unchanged; without this handler
    // the general one below could catch it and replace its operation and connection flag.
    throw;
  } catch (const std::exception& failure) {
    throw OperationError(operation, failure.what(), false);
  }
}

}  // namespace

DeviceWorker::Job Operations::load_compensation_table(const std::string& path,
                                                      const std::string& folder) {
  // With the folder /data/lut, "a/../b.lut" becomes /data/lut/b.lut. An absolute path replaces the
  // folder when the two are joined, so /tmp/b.lut stays as it is here and is turned down in the
  // job by the comparison with the root.
  const std::filesystem::path wanted = table_path(path, folder);
  return [this, path, folder, wanted](Session&) {
    // Links resolved (those of a path not there yet as far as it exists), so that none leads
    // out; a path outside gets the same answer whether or not anything is there, and nothing
    // outside is read.
    std::error_code error;
    // canonical needs the folder to exist and reports an error otherwise. The root has to be
    // resolved as well, because a folder that is itself reached through a link would not match the
    // resolved path of a file in it.
    const std::filesystem::path root = std::filesystem::canonical(folder, error);
    if (error) {
      throw OperationError(
          command::kLoadCompensationTable,
          "The table folder '" + shortened(folder) + "' cannot be opened: " + error.message(),
          false);
    }
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(wanted, error);
    if (error || !inside(resolved, root)) {
      throw OperationError(command::kLoadCompensationTable,
                           "Not inside the table folder: '" + shortened(path) + "'", false);
    }
    // Comes after the containment check on purpose, since this answer tells whether a file exists.
    // A directory whose name ends in .lut is turned down here too.
    if (!std::filesystem::is_regular_file(resolved, error)) {
      throw OperationError(command::kLoadCompensationTable,
                           "No such .lut file in the table folder: '" + shortened(path) + "'",
                           false);
    }
    auto tables = tables_of(Kor::CompensationTableImporter(resolved.string()), resolved.string(),
                            command::kLoadCompensationTable);
    // The lock is taken only once the tables are complete. A failed load therefore leaves the
    // previously loaded tables in place, and readers never meet a half-read one.
    std::lock_guard guard(_memory._lock);
    _memory._tables = std::move(tables);
    return Outcome{};
  };
}

DeviceWorker::Job Operations::load_compensation_table_text(std::string text) {
  // Exactly kMaxTableText bytes are still accepted. The size is checked before the text is moved
  // into the job, so an oversized one is neither queued nor parsed.
  if (text.size() > kMaxTableText) {
    throw Refused("The table text is longer than " + std::to_string(kMaxTableText) + " bytes");
  }
  return [this, text = std::move(text)](Session&) {
    auto tables = tables_of(Kor::CompensationTableImporter::FromText(text), kTextFromClient,
                            command::kLoadCompensationTableText);
    std::lock_guard guard(_memory._lock);
    _memory._tables = std::move(tables);
    return Outcome{};
  };
}

DeviceWorker::Job Operations::download_compensation_table() {
  // The tables are fixed when the command is given: the job holds its own shared pointer, so
  // loading another file while it waits or runs does not change what is downloaded.
  const auto tables = _memory.tables();
  if (!tables) throw Refused(kNoTableLoaded);
  return [this, tables](Session& session) {
    DownloadHooks hooks;
    // The download activates the compensation paths itself, so the memory is brought up to date
    // through this hook; otherwise later paired writes and the setup document would still use the
    // state from before.
    hooks.paths_activated = [this] {
      std::lock_guard guard(_memory._lock);
      _memory._accepted.amplitude_compensation = Kor::Compensation::ACTIVE;
      _memory._accepted.phase_compensation = Kor::Compensation::ACTIVE;
    };
    hooks.activation_failed = [](const std::exception& failure) {
      // A lost connection ends the download at once; other failures are ignored.
      if (dynamic_cast<const Kor::ConnectionLost*>(&failure) != nullptr) {
        throw OperationError(operation_name(Kor::Operation::EnableImagePathCompensation),
                             failure.what(), true);
      }
    };
    return Outcome{std::nullopt, run_workflow(command::kDownloadCompensationTable, [&] {
                     return download_tables(session.system, session.sp.get(), tables->lut, hooks);
                   })};
  };
}

DeviceWorker::Job Operations::store_compensation_table(const std::string& text) {
  const auto tables = _memory.tables();
  if (!tables) throw Refused(kNoTableLoaded);
  std::string base;
  // The name is validated before there is a job. A StepFailure at this point means a bad argument
  // and not a failed device step, so it is reported as Refused.
  try {
    base = validated_store_name(text);
  } catch (const StepFailure& refused) {
    throw Refused(refused.what());
  }
  return [tables, base](Session& session) {
    return Outcome{std::nullopt, run_workflow(command::kStoreCompensationTable, [&] {
                     return store_tables(session.system, tables->lut, base);
                   })};
  };
}

std::chrono::milliseconds Operations::download_limit() const {
  const auto tables = _memory.tables();
  // Two phases count as one table, and the result is at least 1: 4 phases give 2, a single phase
  // gives 1 instead of a limit of zero. Without loaded tables the limit is that for one.
  const std::size_t count =
      !tables ? 1 : static_cast<std::size_t>(std::max(1, download_phase_count(tables->lut) / 2));
  // Each table gets twice the phase limit plus the single wait, and one second on top. If these
  // were 10 s and 5 s, a table would get 31,000 ms and two tables 62,000 ms.
  const auto per_table = std::chrono::milliseconds(
      static_cast<long>(2 * (kPhaseTimeLimitS + kSingleWaitS) * 1000) + 1000);
  return per_table * static_cast<long>(count);
}

namespace {

// A drive level on the panel's slider step.
double on_drive_step(double percent) { return setups::DrivePercent(setups::DriveSteps(percent)); }

// Turns the memory into a setup that holds only what the device accepted; settings never sent stay
// empty instead of showing initial values. Drive levels are put on the slider's steps, so they can
// differ slightly from the value that was sent.
setups::Settings settings_of(const Accepted& accepted) {
  setups::Settings settings;
  for (std::size_t ch = 0; ch < setups::kChannels; ++ch) {
    if (accepted.frequency_range[ch]) {
      settings.frequency_range[ch] =
          setups::Range{accepted.frequency_range[ch]->lower, accepted.frequency_range[ch]->upper};
    }
    if (accepted.amplitude_range[ch]) {
      settings.amplitude_range[ch] =
          setups::Range{accepted.amplitude_range[ch]->lower, accepted.amplitude_range[ch]->upper};
    }
    settings.rf_mute[ch] = accepted.mute[ch];
    if (accepted.wiper[ch]) settings.wipers[ch] = on_drive_step(*accepted.wiper[ch]);
  }
  for (std::size_t i = 0; i < setups::kOutputs; ++i) {
    const OutputRow& row = accepted.rows[i];
    if (!row.accepted) continue;
    std::optional<double> constant;
    // The constant value belongs in the setup only while the row is constant. For other modes it
    // is left out, even if the memory still has one from earlier.
    if (row.mode == Kor::VCOTracking::CONSTANT) {
      const auto ch = static_cast<std::size_t>(setups::ChannelOf(kOutputs[i]) - 1);
      constant = setups::IsFrequencyRow(kOutputs[i]) ? accepted.constant_frequency[ch]
                                                     : accepted.constant_amplitude[ch];
    }
    settings.routing[i] = setups::RoutingRow{row.input, row.mode, constant};
  }
  if (accepted.amplitude_compensation || accepted.phase_compensation) {
    settings.compensation_bypass =
        setups::Bypass{accepted.amplitude_compensation == Kor::Compensation::BYPASS,
                       accepted.phase_compensation == Kor::Compensation::BYPASS};
  }
  settings.amplifier = accepted.amplifier;
  if (accepted.dds_power) settings.dds_power = on_drive_step(*accepted.dds_power);
  settings.digital_gain = accepted.gain;
  // A filter that is on needs its length to be described, so it is left out while that is unknown.
  // One that is off is complete without it and is written with length 0.
  if (accepted.cic_enabled && (!*accepted.cic_enabled || accepted.cic_length)) {
    settings.cic_filter = setups::CicFilter{
        *accepted.cic_enabled,
        *accepted.cic_enabled ? static_cast<std::uint32_t>(*accepted.cic_length) : 0};
  }
  if (accepted.iir_enabled &&
      (!*accepted.iir_enabled || (accepted.iir_cutoff && accepted.iir_stages))) {
    settings.iir_filter = *accepted.iir_enabled
                              ? setups::IirFilter{true, *accepted.iir_cutoff,
                                                  static_cast<std::uint32_t>(*accepted.iir_stages)}
                              : setups::IirFilter{};
  }
  return settings;
}

// The applied settings become what the device accepted.
void accept(const setups::Settings& applied, Accepted& accepted) {
  // Merges instead of replacing: a setting missing from `applied` keeps its remembered value. The
  // function takes no lock, so the caller must hold the memory's lock.
  for (std::size_t ch = 0; ch < setups::kChannels; ++ch) {
    if (const auto& r = applied.frequency_range[ch])
      accepted.frequency_range[ch] = Range{r->lower, r->upper};
    if (const auto& r = applied.amplitude_range[ch])
      accepted.amplitude_range[ch] = Range{r->lower, r->upper};
    if (applied.rf_mute[ch]) accepted.mute[ch] = applied.rf_mute[ch];
    if (applied.wipers[ch]) accepted.wiper[ch] = applied.wipers[ch];
  }
  for (std::size_t i = 0; i < setups::kOutputs; ++i) {
    const auto& row = applied.routing[i];
    if (!row) continue;
    accepted.rows[i] = OutputRow{row->input, row->mode, true};
    if (row->constant) {
      const auto ch = static_cast<std::size_t>(setups::ChannelOf(kOutputs[i]) - 1);
      (setups::IsFrequencyRow(kOutputs[i]) ? accepted.constant_frequency
                                           : accepted.constant_amplitude)[ch] = row->constant;
    }
  }
  if (const auto& bypass = applied.compensation_bypass) {
    accepted.amplitude_compensation =
        bypass->amplitude ? Kor::Compensation::BYPASS : Kor::Compensation::ACTIVE;
    accepted.phase_compensation =
        bypass->phase ? Kor::Compensation::BYPASS : Kor::Compensation::ACTIVE;
  }
  if (applied.amplifier) accepted.amplifier = applied.amplifier;
  if (applied.dds_power) accepted.dds_power = applied.dds_power;
  if (applied.digital_gain) accepted.gain = applied.digital_gain;
  if (const auto& cic = applied.cic_filter) {
    accepted.cic_enabled = cic->enabled;
    // Switching the filter off keeps the remembered length. After a length of 8 and a setup that
    // turns the filter off, a later write of true alone sends 8 again. The IIR cut-off and stages
    // below are kept in the same way.
    if (cic->enabled) accepted.cic_length = static_cast<std::int32_t>(cic->length);
  }
  if (const auto& iir = applied.iir_filter) {
    accepted.iir_enabled = iir->enabled;
    if (iir->enabled) {
      accepted.iir_cutoff = iir->cutoff_khz;
      accepted.iir_stages = static_cast<std::int32_t>(iir->stages);
    }
  }
}

}  // namespace

std::string Operations::setup_document(const setups::DeviceInfo& device) const {
  setups::Setup setup;
  setup.device = device;
  // Works on a copy of the memory and makes no device call, so it needs no job on the worker.
  setup.settings = settings_of(_memory.accepted());
  return setups::SetupText(setup);
}

DeviceWorker::Job Operations::apply_setup(const std::string& document) {
  // The document is parsed in the caller, so one that cannot be read is Refused before any of its
  // settings reaches the device.
  setups::Setup setup;
  try {
    setup = setups::ParseSetup(document);
  } catch (const setups::SetupError& refused) {
    throw Refused(refused.what());
  }
  return [this, settings = std::move(setup.settings)](Session& session) {
    setups::Settings applied;
    const setups::Report report =
        setups::Apply(settings, {*session.vco, *session.sp, *session.sysf}, {}, &applied);
    {
      std::lock_guard guard(_memory._lock);
      // The memory takes over `applied`, what Apply reports as done, and not the requested
      // settings. The job returns the report as its text, also when some settings were not
      // applied.
      accept(applied, _memory._accepted);
    }
    return Outcome{std::nullopt, setups::ReportText(report)};
  };
}

namespace {

// The settings that the set points hold, as a setup holds them: a routing row from its input and
// mode (the other half as a paired write takes it) and, for a constant row, its channel's constant
// value; a pair from either half.
setups::Settings memorized_settings(const SetPoints& points) {
  setups::Settings settings;
  const auto point = [&](AttrId id) { return set_point(points, id); };
  const auto any = [&](std::initializer_list<AttrId> ids) {
    return std::any_of(ids.begin(), ids.end(),
                       [&](AttrId id) { return points[static_cast<std::size_t>(id)]; });
  };
  for (std::size_t row = 0; row < kOutputs.size(); ++row) {
    // A row is skipped only if neither of its halves has a usable set point. In that case a
    // memorized constant value for it is not sent either, because constants travel with their row.
    if (!point(row_input(row)) && !point(row_mode(row))) continue;
    // The empty Accepted forces current_row to build the row from the set points alone, whatever
    // the device has accepted so far.
    const OutputRow current = current_row({}, points, row);
    std::optional<double> constant;
    if (current.mode == Kor::VCOTracking::CONSTANT) {
      const bool frequency = setups::IsFrequencyRow(kOutputs[row]);
      const bool first = setups::ChannelOf(kOutputs[row]) == 1;
      constant = frequency
                     ? point(first ? AttrId::ConstantFrequencyCh1 : AttrId::ConstantFrequencyCh2)
                     : point(first ? AttrId::ConstantAmplitudeCh1 : AttrId::ConstantAmplitudeCh2);
    }
    settings.routing[row] = setups::RoutingRow{current.input, current.mode, constant};
  }
  const std::array<AttrId, 2> mutes{AttrId::RFMuteCh1, AttrId::RFMuteCh2};
  const std::array<AttrId, 2> wipers{AttrId::WiperCh1, AttrId::WiperCh2};
  for (std::size_t ch = 0; ch < 2; ++ch) {
    if (const auto mute = point(mutes[ch])) {
      settings.rf_mute[ch] = static_cast<Kor::VCOMute>(static_cast<int>(*mute));
    }
    settings.wipers[ch] = point(wipers[ch]);
  }
  const auto amplitude = point(AttrId::AmplitudeCompensation);
  const auto phase = point(AttrId::PhaseCompensation);
  // A missing half counts as 0, which means not bypassed: with only the phase memorized as 1, the
  // setup asks for amplitude false and phase true.
  if (amplitude || phase) {
    settings.compensation_bypass =
        setups::Bypass{amplitude.value_or(0) != 0, phase.value_or(0) != 0};
  }
  if (const auto on = point(AttrId::Amplifier)) settings.amplifier = *on != 0;
  settings.dds_power = point(AttrId::DDSPower);
  if (const auto gain = point(AttrId::DigitalGain)) {
    settings.digital_gain = static_cast<Kor::VCOGain>(static_cast<int>(*gain));
  }
  if (any({AttrId::CICFilterEnabled, AttrId::CICFilterLength})) {
    // The type is spelled out because it cannot be deduced from nullopt, which stands here for the
    // absent accepted value. Length and, below, cut-off and stages matter only if the switch is
    // on; otherwise a default filter is used.
    const bool on = partner<bool>(std::nullopt, point(AttrId::CICFilterEnabled), false);
    const auto length =
        partner<std::int32_t>(std::nullopt, point(AttrId::CICFilterLength), initial::kCicLength);
    settings.cic_filter =
        on ? setups::CicFilter{true, static_cast<std::uint32_t>(length)} : setups::CicFilter{};
  }
  if (any({AttrId::IIRFilterEnabled, AttrId::IIRFilterCutoff, AttrId::IIRFilterStages})) {
    const bool on = partner<bool>(std::nullopt, point(AttrId::IIRFilterEnabled), false);
    const double cutoff =
        partner<double>(std::nullopt, point(AttrId::IIRFilterCutoff), initial::kIirCutoffKHz);
    const auto stages =
        partner<std::int32_t>(std::nullopt, point(AttrId::IIRFilterStages), initial::kIirStages);
    settings.iir_filter = on ? setups::IirFilter{true, cutoff, static_cast<std::uint32_t>(stages)}
                             : setups::IirFilter{};
  }
  return settings;
}

}  // namespace

DeviceWorker::Job Operations::apply_set_points(const SetPoints& points) {
  // The settings are built now, from the points passed in, and not from those stored by
  // remember_set_points; later changes there do not affect this job.
  return [this, settings = memorized_settings(points)](Session& session) {
    setups::Settings applied;
    const setups::Report report =
        setups::Apply(settings, {*session.vco, *session.sp, *session.sysf}, {}, &applied);
    {
      std::lock_guard guard(_memory._lock);
      // Recorded before the report is examined, so the settings that did go through are remembered
      // even when others failed.
      accept(applied, _memory._accepted);
    }
    if (report.AllApplied()) return Outcome{};
    std::string refused;
    for (const setups::Outcome& outcome : report.outcomes) {
      if (outcome.applied) continue;
      // Joins the failures into one line, such as "a: x; b: y" for two keys. They are returned as
      // a failed Outcome instead of thrown, after all the settings that could be applied have been
      // recorded.
      refused += (refused.empty() ? "" : "; ") + outcome.key + ": " + outcome.failure;
    }
    return Outcome::Failed(kApplyMemorizedAtStart, refused);
  };
}

}  // namespace orta::tango_server
