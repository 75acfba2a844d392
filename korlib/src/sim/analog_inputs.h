// The two analogue inputs of a simulated device: slow deterministic waveforms of elapsed time,
// and the processed values that the VCO's gain and filters make of them.
#pragma once

#include "korlib/types.h"
#include "sim/device_state.h"

namespace Kor::Sim::detail {

// Volts at the inputs at time t seconds after power-on.
double InputAVolts(double t);
double InputBVolts(double t);

// One reading at time t: voltages as percent of the 10 V full scale, processed values in percent.
AnalogDataStr SampleInputs(double t, const VcoState& vco);

}  // namespace Kor::Sim::detail
