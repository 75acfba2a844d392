// Waveforms and input processing of the simulated analogue inputs.
#include "sim/analog_inputs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "korlib/analog_data.h"

namespace Kor::Sim::detail {

namespace {

constexpr double kFullScaleVolts = 10.0;
// A small interference tone on both inputs, which the filters visibly reduce.
constexpr double kRippleHz = 2000.0;
constexpr double kRippleVolts = 0.2;
// Sample rate of the input converter, which sets the CIC filter's response.
constexpr double kSampleRateHz = 20000.0;

double Ripple(double t) { return kRippleVolts * std::sin(2.0 * std::numbers::pi * kRippleHz * t); }

double GainFactor(VCOGain gain) {
  switch (gain) {
    case VCOGain::X1:
      return 1.0;
    case VCOGain::X2:
      return 2.0;
    case VCOGain::X4:
      return 4.0;
    case VCOGain::X8:
      return 8.0;
  }
  return 1.0;
}

// Magnitude of the enabled filters' response at the ripple frequency.
double RippleResponse(const VcoState& vco) {
  double response = 1.0;
  if (vco.cic_enabled && vco.cic_length > 1) {
    const double length = static_cast<double>(vco.cic_length);
    const double x = std::numbers::pi * kRippleHz / kSampleRateHz;
    response *= std::abs(std::sin(length * x) / (length * std::sin(x)));
  }
  if (vco.iir_enabled && vco.iir_cutoff_khz > 0.0) {
    const double ratio = kRippleHz / (vco.iir_cutoff_khz * 1000.0);
    response *= std::pow(1.0 / std::sqrt(1.0 + ratio * ratio), static_cast<double>(vco.iir_stages));
  }
  return response;
}

double Processed(double slow_volts, double ripple_volts, const VcoState& vco) {
  const double volts = slow_volts + ripple_volts * RippleResponse(vco);
  const double percent = 50.0 + 50.0 * GainFactor(vco.gain) * volts / kFullScaleVolts;
  return std::clamp(percent, 0.0, 100.0);
}

}  // namespace

double InputAVolts(double t) { return 6.0 * std::sin(2.0 * std::numbers::pi * 0.25 * t); }

double InputBVolts(double t) {
  // A triangle between -4 V and +4 V with a period of 8 s.
  const double phase = std::fmod(t, 8.0) / 8.0;
  return -4.0 + 8.0 * (phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase);
}

AnalogDataStr SampleInputs(double t, const VcoState& vco) {
  const double ripple = Ripple(t);
  const double a = InputAVolts(t);
  const double b = InputBVolts(t);
  const double to_percent = 100.0 / kFullScaleVolts;
  return {{kVoltageInputChA, Percent((a + ripple) * to_percent)},
          {kVoltageInputChB, Percent((b + ripple) * to_percent)},
          {kProcessedValueChA, Percent(Processed(a, ripple, vco))},
          {kProcessedValueChB, Percent(Processed(b, ripple, vco))}};
}

}  // namespace Kor::Sim::detail
