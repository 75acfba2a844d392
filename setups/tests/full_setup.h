// A setup with every setting set, each to a value other than the panels' initial one.
#pragma once

#include "setups/setup.h"

namespace setups_test {

// Builds one fixed setup that the sending tests pass to the simulator and the document tests write
// and read back. Changing a value here also means changing the command list and the listing texts
// those tests expect.
inline orta::setups::Setup FullSetup() {
  using namespace orta::setups;
  Setup setup;
  setup.device = DeviceInfo{"Orta", "SIM1", "1.4.2"};
  setup.compensation_table = "/bench/tables/global_40-120MHz.lut";
  Settings& s = setup.settings;
  s.frequency_range = {Range{40.0, 120.0}, Range{60.5, 99.0}};
  s.amplitude_range = {Range{10.0, 90.0}, Range{0.0, 100.0}};
  s.routing[0] = RoutingRow{Kor::VCOInput::B, Kor::VCOTracking::CONSTANT, 80.25};
  s.routing[1] = RoutingRow{Kor::VCOInput::A, Kor::VCOTracking::HOLD, std::nullopt};
  s.routing[2] = RoutingRow{Kor::VCOInput::A, Kor::VCOTracking::PIN_CONTROLLED, std::nullopt};
  s.routing[3] = RoutingRow{Kor::VCOInput::B, Kor::VCOTracking::CONSTANT, 33.5};
  s.rf_mute = {Kor::VCOMute::MUTE, Kor::VCOMute::PIN_CONTROLLED};
  s.compensation_bypass = Bypass{true, false};
  s.amplifier = true;
  s.dds_power = 42.5;
  s.wipers = {45.5, 45.5};
  s.sync_wipers = true;
  s.cic_filter = CicFilter{true, 9};
  // A filter that is off is written without its parameters, so cutoff and stages stay zero here;
  // other numbers would be lost on the way through the document.
  s.iir_filter = IirFilter{false, 0.0, 0};
  s.digital_gain = Kor::VCOGain::X4;
  return setup;
}

}  // namespace setups_test
