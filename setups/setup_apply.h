// Sending a setup to a device: every setting with the commands, and in the order, that the
// panels' own handlers send for its control; a refused setting does not stop the rest.
//
// The order, over the panels as the main window lays them out: Ranges (frequency ch1, ch2, then
// amplitude ch1, ch2), the routing rows (CH1_FREQUENCY, CH1_AMPLITUDE, CH2_FREQUENCY,
// CH2_AMPLITUDE; a row in CONSTANT mode that carries a constant value is sent later, with it),
// RF mute (ch1, ch2), the constant outputs (those rows again, in the same order), compensation
// bypass, amplifier, DDS power, wiper 1, wiper 2, CIC filter, IIR filter, digital gain.
//
// The commands of each setting:
//   frequency_range.chN   VCO.SetFrequencyRange(lower, upper, channel N)
//   amplitude_range.chN   VCO.SetAmplitudeRange(lower, upper, channel N)
//   routing.ROW           VCO.Route(row, input), VCO.TrackingMode(row, mode)
//   routing.ROW constant  VCO.SetConstantFrequency(value, channel of the row) (or
//                         SetConstantAmplitude for a level row), VCO.Route(row, input),
//                         VCO.TrackingMode(row, CONSTANT), and SignalPath.PhaseResync() after a
//                         constant frequency: the "Set Frequency" / "Set Amplitude" handler for
//                         one channel, with the row not yet constant
//   rf_mute.chN           VCO.RFMute(value, channel N)
//   compensation_bypass   SignalPath.EnableImagePathCompensation(amplitude, phase)
//   amplifier             SystemFunc.EnableAmplifier(on)
//   dds_power             SignalPath.UpdateDDSPowerLevel(percent)
//   wipers.chN            SignalPath.UpdateRFAmplitude(WIPER_N, percent, channel N)
//   cic_filter            VCO.ConfigureCICFilter(true, length), or (false) with the library's
//                         default length
//   iir_filter            VCO.ConfigureIIRFilter(true, cutoff, stages), or (false) with the
//                         library's defaults
//   digital_gain          VCO.ApplyDigitalGain(gain)
// sync_wipers and compensation_table belong to the panel's controls and send nothing here.
//
// Within a setting the first refused command ends it, as in the handlers; only the routing
// commands inside a constant output do not end it (the routing panel catches its own failures),
// so the phase resync still follows.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "setups/setup.h"

namespace Kor {
class SignalPath;
class SystemFunc;
class VCO;
}  // namespace Kor

namespace orta::setups {

// The device objects of one connected system; not owned.
struct Devices {
  Kor::VCO& vco;
  Kor::SignalPath& sp;
  Kor::SystemFunc& sysf;
};

// One setting as the sending order lists it: its key in the document ("wipers.ch1") and its
// value as a reader sees it ("45.5 %").
struct Listed {
  std::string key;
  std::string value;
};

struct Outcome {
  std::string key;
  std::string value;
  bool applied = false;
  // The library's text of the refusal, or a text saying the device answered false.
  std::string failure;
};

struct Report {
  std::vector<Outcome> outcomes;  // in the sending order
  bool AllApplied() const;
  std::size_t RefusedCount() const;
};

// The settings that Apply sends, in its order, without sending anything.
std::vector<Listed> SendingOrder(const Settings& settings);

// Texts "key: old -> new" for each setting that `to` sets and `from` does not hold alike (a
// setting `from` lacks shows "not set"). Settings that `to` lacks stay as they are.
std::vector<std::string> Changes(const Settings& from, const Settings& to);

// Called before each setting is sent, with the number sent so far and the total.
using Progress = std::function<void(std::size_t done, std::size_t total)>;

// Sends every setting of `settings`. When `sent` is given, each applied setting is copied into
// it, so that it keeps what the device last accepted. Safe to call from any one thread at a time
// per device; blocks for as long as the device takes.
Report Apply(const Settings& settings, const Devices& devices, const Progress& progress = {},
             Settings* sent = nullptr);

// One line per outcome: "applied  key = value" or "refused  key = value: failure".
std::string ReportText(const Report& report);

}  // namespace orta::setups
