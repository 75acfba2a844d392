// The sending order of a setup's settings, each with the commands of its panel's handler.
#include "setups/setup_apply.h"

#include <exception>
#include <utility>

#include <korlib/signal_path.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>

#include "setups/setting_names.h"
#include "text/number_text.h"

namespace orta::setups {

namespace {

using text::NumberText;

// The library answered false: the device declined without a reason.
constexpr char kDeclined[] = "the device declined it (no reason given)";

// Carries a plain false answer as an exception, so that Apply handles it in the same catch as the
// library's own exceptions and takes the failure text from what().
class Declined : public std::exception {
 public:
  const char* what() const noexcept override { return kDeclined; }
};

// Wraps each command that answers with a bool. The throw leaves the setting's send function at
// once, so the commands after a declined one are not sent.
void Accepted(bool answer) {
  if (!answer) throw Declined();
}

// One setting ready to send: its texts, the commands, and the copy into a Settings once the
// commands went through. Both functions hold their own copies of the values, so a step does not
// depend on the Settings it was built from.
struct Step {
  Listed listed;
  std::function<void(const Devices&)> send;
  std::function<void(Settings&)> record;
};

std::string Key(std::string_view group, std::string_view name) {
  return std::string(group) + "." + std::string(name);
}

// The unit brings its own leading space (" MHz") and is written once, after the upper end.
std::string RangeText(const Range& range, std::string_view unit) {
  return NumberText(range.lower) + " to " + NumberText(range.upper) + std::string(unit);
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

// Changes compares these texts, so the constant has to be part of them: without it, a row whose
// constant alone differs would count as unchanged.
std::string RowText(const RoutingRow& row, Kor::VCOOutput output) {
  std::string text =
      std::string("input ") + Kor::ToString(row.input) + ", " + Kor::ToString(row.mode);
  if (row.constant) {
    text += " " + NumberText(*row.constant) + (IsFrequencyRow(output) ? " MHz" : " %");
  }
  return text;
}

void SendRow(const Devices& d, Kor::VCOOutput output, const RoutingRow& row,
             Kor::VCOTracking mode) {
  Accepted(d.vco.Route(output, row.input));
  Accepted(d.vco.TrackingMode(output, mode));
}

// The constant-output handler for the row's channel alone, the row not yet constant.
void SendConstant(const Devices& d, Kor::VCOOutput output, const RoutingRow& row) {
  const Kor::RFChannel channel(ChannelOf(output));
  const bool frequency = IsFrequencyRow(output);
  // The value goes out before the row is switched to it. A refusal here leaves the function
  // directly: the row is not switched and no resync is sent.
  if (frequency) {
    Accepted(d.vco.SetConstantFrequency(Kor::MHz(*row.constant), channel));
  } else {
    Accepted(d.vco.SetConstantAmplitude(Kor::Percent(*row.constant), channel));
  }
  // The routing panel catches its own failures, so a refused switch of the row does not hold
  // back the resync; it is reported once the resync is done.
  std::exception_ptr row_failure;
  try {
    SendRow(d, output, row, Kor::VCOTracking::CONSTANT);
  } catch (const std::exception&) {
    // Holds the exception itself, so that the rethrow below gives Apply the original text.
    row_failure = std::current_exception();
  }
  // Only a constant frequency is followed by a resync; a constant level ends with the switch of
  // its row.
  if (frequency) d.sp.PhaseResync();
  if (row_failure) std::rethrow_exception(row_failure);
}

// The one place that fixes the sending order: steps go out in the order they are pushed here.
// SendingOrder and Apply both build on it, so the listed order and the sent order cannot drift
// apart. A setting that is not set adds no step. A new setting needs its block here, with a key of
// its own, because Changes matches settings by key.
std::vector<Step> Steps(const Settings& s) {
  std::vector<Step> steps;
  // The loop index starts at 0 and the library's channel at 1, hence the + 1 in each per-channel
  // command: ch 0 sends to channel 1 under the key "frequency_range.ch1".
  for (std::size_t ch = 0; ch < kChannels; ++ch) {
    if (const auto& range = s.frequency_range[ch]) {
      steps.push_back({{Key("frequency_range", ChannelKey(ch)), RangeText(*range, " MHz")},
                       [range = *range, ch](const Devices& d) {
                         Accepted(
                             d.vco.SetFrequencyRange(Kor::MHz(range.lower), Kor::MHz(range.upper),
                                                     Kor::RFChannel(static_cast<int>(ch) + 1)));
                       },
                       [range = *range, ch](Settings& out) { out.frequency_range[ch] = range; }});
    }
  }
  for (std::size_t ch = 0; ch < kChannels; ++ch) {
    if (const auto& range = s.amplitude_range[ch]) {
      steps.push_back(
          {{Key("amplitude_range", ChannelKey(ch)), RangeText(*range, " %")},
           [range = *range, ch](const Devices& d) {
             Accepted(d.vco.SetAmplitudeRange(Kor::Percent(range.lower), Kor::Percent(range.upper),
                                              Kor::RFChannel(static_cast<int>(ch) + 1)));
           },
           [range = *range, ch](Settings& out) { out.amplitude_range[ch] = range; }});
    }
  }
  // Builds the step of one routing row for both passes below. The two kinds share key, text and
  // record and differ only in the send function, which is therefore filled in afterwards.
  const auto row_step = [](std::size_t i, const RoutingRow& row, bool constant) {
    const auto output = static_cast<Kor::VCOOutput>(i);
    Step step{{Key("routing", OutputKey(i)), RowText(row, output)},
              nullptr,
              [row, i](Settings& out) { out.routing[i] = row; }};
    if (constant) {
      step.send = [row, output](const Devices& d) { SendConstant(d, output, row); };
    } else {
      step.send = [row, output](const Devices& d) { SendRow(d, output, row, row.mode); };
    }
    return step;
  };
  // First pass: rows without a constant value. A row in CONSTANT mode that carries no value
  // belongs here too and is merely switched. The two passes test opposite conditions, so a row
  // that is set is sent in exactly one of them.
  for (std::size_t i = 0; i < kOutputs; ++i) {
    if (s.routing[i] && !s.routing[i]->constant) steps.push_back(row_step(i, *s.routing[i], false));
  }
  for (std::size_t ch = 0; ch < kChannels; ++ch) {
    if (const auto& mute = s.rf_mute[ch]) {
      steps.push_back({{Key("rf_mute", ChannelKey(ch)), Kor::ToString(*mute)},
                       [mute = *mute, ch](const Devices& d) {
                         Accepted(d.vco.RFMute(mute, Kor::RFChannel(static_cast<int>(ch) + 1)));
                       },
                       [mute = *mute, ch](Settings& out) { out.rf_mute[ch] = mute; }});
    }
  }
  // Second pass: rows with a constant value, after the mutes. The presence of the value decides,
  // not the mode.
  for (std::size_t i = 0; i < kOutputs; ++i) {
    if (s.routing[i] && s.routing[i]->constant) steps.push_back(row_step(i, *s.routing[i], true));
  }
  if (const auto& bypass = s.compensation_bypass) {
    // The flags say "bypassed", so true maps to BYPASS: amplitude true and phase false send
    // (BYPASS, ACTIVE). The text and the command share this mapping.
    const auto of = [](bool bypassed) {
      return bypassed ? Kor::Compensation::BYPASS : Kor::Compensation::ACTIVE;
    };
    steps.push_back(
        {{"compensation_bypass", std::string("amplitude ") + Kor::ToString(of(bypass->amplitude)) +
                                     ", phase " + Kor::ToString(of(bypass->phase))},
         [b = *bypass, of](const Devices& d) {
           Accepted(d.sp.EnableImagePathCompensation(of(b.amplitude), of(b.phase)));
         },
         [b = *bypass](Settings& out) { out.compensation_bypass = b; }});
  }
  if (const auto& on = s.amplifier) {
    steps.push_back({{"amplifier", OnOff(*on)},
                     [on = *on](const Devices& d) { Accepted(d.sysf.EnableAmplifier(on)); },
                     [on = *on](Settings& out) { out.amplifier = on; }});
  }
  if (const auto& dds = s.dds_power) {
    steps.push_back(
        {{"dds_power", NumberText(*dds) + " %"},
         [dds = *dds](const Devices& d) { Accepted(d.sp.UpdateDDSPowerLevel(Kor::Percent(dds))); },
         [dds = *dds](Settings& out) { out.dds_power = dds; }});
  }
  // Each wiper is tied to the channel of the same number: index 0 sends WIPER_1 with channel 1,
  // index 1 sends WIPER_2 with channel 2.
  for (std::size_t ch = 0; ch < kChannels; ++ch) {
    if (const auto& wiper = s.wipers[ch]) {
      steps.push_back({{Key("wipers", ChannelKey(ch)), NumberText(*wiper) + " %"},
                       [wiper = *wiper, ch](const Devices& d) {
                         const auto source = ch == 0 ? Kor::AmplitudeControl::WIPER_1
                                                     : Kor::AmplitudeControl::WIPER_2;
                         Accepted(d.sp.UpdateRFAmplitude(source, Kor::Percent(wiper),
                                                         Kor::RFChannel(static_cast<int>(ch) + 1)));
                       },
                       [wiper = *wiper, ch](Settings& out) { out.wipers[ch] = wiper; }});
    }
  }
  // The text of a filter that is off leaves out the length, so Changes sees two such filters as
  // equal even if their stored lengths differ.
  if (const auto& cic = s.cic_filter) {
    steps.push_back(
        {{"cic_filter", cic->enabled ? "on, length " + std::to_string(cic->length) : OnOff(false)},
         [cic = *cic](const Devices& d) {
           // Off goes without a length, so that the library's default goes with it.
           Accepted(cic.enabled ? d.vco.ConfigureCICFilter(true, cic.length)
                                : d.vco.ConfigureCICFilter(false));
         },
         [cic = *cic](Settings& out) { out.cic_filter = cic; }});
  }
  // As with the CIC filter, cut-off and stages appear in the text and in the command only while
  // the filter is on.
  if (const auto& iir = s.iir_filter) {
    steps.push_back(
        {{"iir_filter", iir->enabled ? "on, cut-off " + NumberText(iir->cutoff_khz) + " kHz, " +
                                           std::to_string(iir->stages) + " stages"
                                     : OnOff(false)},
         [iir = *iir](const Devices& d) {
           Accepted(iir.enabled ? d.vco.ConfigureIIRFilter(true, iir.cutoff_khz, iir.stages)
                                : d.vco.ConfigureIIRFilter(false));
         },
         [iir = *iir](Settings& out) { out.iir_filter = iir; }});
  }
  if (const auto& gain = s.digital_gain) {
    steps.push_back({{"digital_gain", Kor::ToString(*gain)},
                     [gain = *gain](const Devices& d) { Accepted(d.vco.ApplyDigitalGain(gain)); },
                     [gain = *gain](Settings& out) { out.digital_gain = gain; }});
  }
  return steps;
}

}  // namespace

// A report without outcomes counts as fully applied.
bool Report::AllApplied() const { return RefusedCount() == 0; }

std::size_t Report::RefusedCount() const {
  std::size_t refused = 0;
  for (const auto& outcome : outcomes) refused += outcome.applied ? 0 : 1;
  return refused;
}

// Builds the full steps and keeps only their texts; the send functions are dropped without being
// called, so no device is needed.
std::vector<Listed> SendingOrder(const Settings& settings) {
  std::vector<Listed> listed;
  for (auto& step : Steps(settings)) listed.push_back(std::move(step.listed));
  return listed;
}

// Works on the listed texts, not on the values: going from amplifier off to on gives "amplifier:
// off -> on". Settings without a step, such as sync_wipers, therefore do not show up.
std::vector<std::string> Changes(const Settings& from, const Settings& to) {
  const auto before = SendingOrder(from);
  std::vector<std::string> changes;
  for (const auto& setting : SendingOrder(to)) {
    std::string old_value = "not set";
    for (const auto& held : before) {
      if (held.key == setting.key) old_value = held.value;
    }
    if (old_value != setting.value) {
      changes.push_back(setting.key + ": " + old_value + " -> " + setting.value);
    }
  }
  return changes;
}

// All steps are built, with their values copied, before the first command goes out. From then on
// `settings` is not read again, so `sent` may point to the same object.
Report Apply(const Settings& settings, const Devices& devices, const Progress& progress,
             Settings* sent) {
  const auto steps = Steps(settings);
  Report report;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // With three settings the calls are (0, 3), (1, 3), (2, 3) and, after the loop, (3, 3). With
    // none there is a single call (0, 0), so a callback that divides by the total must allow for
    // zero. The call stands outside the try: an exception from it ends Apply.
    if (progress) progress(i, steps.size());
    Outcome outcome{.key = steps[i].listed.key, .value = steps[i].listed.value};
    // A refusal is the device's answer to one setting: it is reported, and the rest go on.
    try {
      // The record follows only once send has returned, so a refused setting leaves its earlier
      // value in *sent.
      steps[i].send(devices);
      outcome.applied = true;
      if (sent != nullptr) steps[i].record(*sent);
    } catch (const std::exception& failure) {
      outcome.failure = failure.what();
    }
    report.outcomes.push_back(std::move(outcome));
  }
  if (progress) progress(steps.size(), steps.size());
  return report;
}

std::string ReportText(const Report& report) {
  std::string text;
  for (const auto& outcome : report.outcomes) {
    text += (outcome.applied ? "applied  " : "refused  ") + outcome.key + " = " + outcome.value;
    if (!outcome.applied) text += ": " + outcome.failure;
    text += "\n";
  }
  return text;
}

}  // namespace orta::setups
