// Saving the panels' RF drive and compensation bypass settings as the device's power-on state:
// the configuration stored, the order of the two device calls and the text that tells the
// operator what was saved.
#pragma once

#include <string>

#include <korlib/system_func.h>
#include <korlib/types.h>

#include "workflows/initial_values.h"

namespace Kor {
class VCO;
}

namespace orta {

// What the RF drive panel shows.
struct DriveStartupValues {
  Kor::Percent dds = initial::slider_percent(initial::kDdsSlider);
  Kor::Percent w1 = initial::slider_percent(initial::kWiperSlider);
  Kor::Percent w2 = initial::slider_percent(initial::kWiperSlider);
  bool amp_en = initial::kAmplifierOn;
};

// What the compensation bypass panel shows.
struct BypassStartupValues {
  bool phase_bypass = initial::kPhaseBypassed;
  bool amp_bypass = initial::kAmplitudeBypassed;
};

// The configuration the device applies at its next power-up. The wipers are always stored
// independent: keeping them equal is a convenience of the panel, not a mode of the device.
Kor::StartupConfiguration startup_configuration(const DriveStartupValues& drive,
                                                const BypassStartupValues& bypass);

// Stores the configuration, then has the VCO save its own state; returns the text that tells the
// operator what was saved. Fails with the library's text, or "<call> returned False" when either
// call answers false (a false SaveStartupState too: the device did not keep its VCO state, and
// "Saved" would tell the operator the opposite). SaveStartupState is not called when the store
// failed; nothing is undone.
std::string save_startup_state(Kor::SystemFunc& sysf, Kor::VCO& vco,
                               const DriveStartupValues& drive, const BypassStartupValues& bypass);

// The "Saved" box's text: eight lines, each ended by a line feed.
std::string saved_text(const DriveStartupValues& drive, const BypassStartupValues& bypass);

}  // namespace orta
