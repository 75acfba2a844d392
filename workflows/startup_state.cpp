// The startup state save.
#include "workflows/startup_state.h"

#include <charconv>

#include <korlib/vco.h>

#include "workflows/step_failure.h"

namespace orta {

namespace {

// Stores the drive and bypass values as the device's startup configuration and reports them to the
// operator. save_startup_state builds the configuration from the two value structs, makes the two
// device calls in order, and then composes the text from those same structs. The text therefore
// repeats what was passed in; nothing is read back from the device.
Kor::Compensation compensation_of(bool bypassed) {
  return bypassed ? Kor::Compensation::BYPASS : Kor::Compensation::ACTIVE;
}

// Fixed-point with two decimals whatever the locale (the Qt program sets the user's).
std::string two_decimals(Kor::Percent value) {
  char text[64];
  const auto written =
      std::to_chars(text, text + sizeof text, value.Value(), std::chars_format::fixed, 2);
  // to_chars writes no terminating zero, so the end of the text has to come from written.ptr; a
  // value of 50 gives "50.00".
  return std::string(text, written.ptr);
}

}  // namespace

Kor::StartupConfiguration startup_configuration(const DriveStartupValues& drive,
                                                const BypassStartupValues& bypass) {
  Kor::StartupConfiguration config;
  config.DDSPower = drive.dds;
  config.RFAmplitudeCh1 = drive.w1;
  config.RFAmplitudeCh2 = drive.w2;
  config.AmplitudeControlSource = Kor::AmplitudeControl::INDEPENDENT;
  config.RFGate = drive.amp_en;
  config.ImageUseAmplitudeCompensation = compensation_of(bypass.amp_bypass);
  config.ImageUsePhaseCompensation = compensation_of(bypass.phase_bypass);
  return config;
}

std::string save_startup_state(Kor::SystemFunc& sysf, Kor::VCO& vco,
                               const DriveStartupValues& drive, const BypassStartupValues& bypass) {
  // The configuration is built inside the lambda, so a failure while building it also happens
  // within library_call.
  library_call("StoreStartupConfig",
               [&] { return sysf.StoreStartupConfig(startup_configuration(drive, bypass)); });
  library_call("SaveStartupState", [&] { return vco.SaveStartupState(); });
  return saved_text(drive, bypass);
}

std::string saved_text(const DriveStartupValues& drive, const BypassStartupValues& bypass) {
  // Takes the bypass flag, not an enabled flag: true reads "BYPASSED", in line with
  // compensation_of.
  const auto state = [](bool bypassed) { return bypassed ? "BYPASSED" : "ENABLED"; };
  // Phase comes before amplitude here, although the configuration sets amplitude first.
  return "Saved startup state to device:\n"
         "- VCO settings (frequency, gain, routing, etc.)\n"
         "- DDS: " +
         two_decimals(drive.dds) + "%\n" + "- CH1 (W1): " + two_decimals(drive.w1) + "%\n" +
         "- CH2 (W2): " + two_decimals(drive.w2) + "%\n" +
         "- Amplifier: " + (drive.amp_en ? "ON" : "OFF") + "\n" +
         "- Phase Compensation: " + state(bypass.phase_bypass) + "\n" +
         "- Amplitude Compensation: " + state(bypass.amp_bypass) + "\n";
}

}  // namespace orta
