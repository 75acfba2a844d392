// Sending a setup to a simulated Orta: the journal shows each setting's commands in the panels'
// order, a refusal is reported with the library's text and the rest still go out.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <korlib/korlib.h>
#include <korlib/sim.h>

#include "full_setup.h"
#include "setups/setup_apply.h"

namespace {

using orta::setups::Apply;
using orta::setups::Report;
using orta::setups::Settings;

// Sends setups to a simulated device and compares three results: the commands in the simulator's
// journal, the report Apply returns, and the settings it records as sent. The fixture connects one
// simulated system and then clears the journal, so what JournalLines returns begins with the first
// command of the test itself. Faults are injected before Apply runs, and a refused command still
// stands in the journal. The last test compares two settings objects and needs no device.
std::vector<std::string> JournalLines() {
  std::vector<std::string> lines;
  for (const auto& entry : Kor::Sim::Journal()) lines.push_back(entry.ToString());
  return lines;
}

class SetupApply : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at once apart, and the counter keeps tests
    // within one process apart, so no test finds the state directory of another.
    static std::atomic<int> counter{0};
    state_dir = std::filesystem::temp_directory_path() /
                ("setups-apply-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    Kor::Sim::Reset();
    Kor::Sim::SetStateDirectory(state_dir);
    Kor::Sim::SetSystems({Kor::Sim::SystemSpec{}});
    Kor::Sim::SetTiming({.connect = std::chrono::milliseconds(0)});
    Kor::ConnectionList list;
    auto systems = list.Scan();
    // A fatal failure here leaves SetUp before front() is called on an empty list, and GoogleTest
    // then skips the test body but still runs TearDown, which copes with null pointers.
    ASSERT_EQ(systems.size(), 1u);
    system = systems.front();
    system->Connect();
    vco = std::make_unique<Kor::VCO>(system);
    sp = std::make_unique<Kor::SignalPath>(system);
    sysf = std::make_unique<Kor::SystemFunc>(system);
    // Must come last, since the tests compare the whole journal and anything recorded while
    // connecting would shift it.
    Kor::Sim::ClearJournal();
  }
  void TearDown() override {
    // The three command objects were built on the system, so they go before it; the state
    // directory is removed once the simulator has been reset.
    vco.reset();
    sp.reset();
    sysf.reset();
    system.reset();
    Kor::Sim::Reset();
    std::filesystem::remove_all(state_dir);
  }

  // Passes an empty progress callback. Leave `sent` null when the test does not look at what was
  // accepted.
  Report ApplyToDevice(const Settings& settings, Settings* sent = nullptr) {
    return Apply(settings, {*vco, *sp, *sysf}, {}, sent);
  }

  std::filesystem::path state_dir;
  Kor::KORSystem system;
  std::unique_ptr<Kor::VCO> vco;
  std::unique_ptr<Kor::SignalPath> sp;
  std::unique_ptr<Kor::SystemFunc> sysf;
};

// Ranges, routing rows, mute, the constant outputs with their rows, bypass, amplifier, DDS,
// wipers, filters, gain; a constant output sends what "Set Frequency" / "Set Amplitude" sends for
// one channel.
const std::vector<std::string> kFullSetupCommands{
    "VCO.SetFrequencyRange(40, 120, ch1)",
    "VCO.SetFrequencyRange(60.5, 99, ch2)",
    "VCO.SetAmplitudeRange(10, 90, ch1)",
    "VCO.SetAmplitudeRange(0, 100, ch2)",
    "VCO.Route(CH1_AMPLITUDE, A)",
    "VCO.TrackingMode(CH1_AMPLITUDE, HOLD)",
    "VCO.Route(CH2_FREQUENCY, A)",
    "VCO.TrackingMode(CH2_FREQUENCY, PIN_CONTROLLED)",
    "VCO.RFMute(MUTE, ch1)",
    "VCO.RFMute(PIN_CONTROLLED, ch2)",
    "VCO.SetConstantFrequency(80.25, ch1)",
    "VCO.Route(CH1_FREQUENCY, B)",
    "VCO.TrackingMode(CH1_FREQUENCY, CONSTANT)",
    "SignalPath.PhaseResync()",
    "VCO.SetConstantAmplitude(33.5, ch2)",
    "VCO.Route(CH2_AMPLITUDE, B)",
    "VCO.TrackingMode(CH2_AMPLITUDE, CONSTANT)",
    "SignalPath.EnableImagePathCompensation(BYPASS, ACTIVE)",
    "SystemFunc.EnableAmplifier(true)",
    "SignalPath.UpdateDDSPowerLevel(42.5)",
    "SignalPath.UpdateRFAmplitude(WIPER_1, 45.5, ch1)",
    "SignalPath.UpdateRFAmplitude(WIPER_2, 45.5, ch2)",
    "VCO.ConfigureCICFilter(true, 9)",
    "VCO.ConfigureIIRFilter(false, 10, 3)",
    "VCO.ApplyDigitalGain(X4)",
};

TEST_F(SetupApply, SendsEverySettingWithItsHandlersCommandsInThePanelsOrder) {
  const Settings settings = setups_test::FullSetup().settings;
  Settings sent;
  const Report report = ApplyToDevice(settings, &sent);

  EXPECT_EQ(JournalLines(), kFullSetupCommands);
  EXPECT_TRUE(report.AllApplied()) << orta::setups::ReportText(report);
  // Outcomes count settings, not commands: 4 ranges, 4 routing rows, 2 mutes, bypass, amplifier,
  // DDS power, 2 wipers, 2 filters and gain make 18, while the journal holds 25 lines. sync_wipers
  // adds none.
  EXPECT_EQ(report.outcomes.size(), 18u);
  // What the device accepted is what was asked for, but the panel-only wiper synchronisation.
  Settings expected = settings;
  expected.sync_wipers.reset();
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(Kor::Sim::State(system->ConnPort(), "vco.gain"), "X4");
}

TEST_F(SetupApply, ARefusedSettingIsReportedWithTheLibrarysTextAndTheRestGoOn) {
  Kor::Sim::InjectFault("SignalPath.UpdateDDSPowerLevel", {.text = "DDS regulator tripped"});
  // skip = 1 lets the Route of CH1_AMPLITUDE pass and fails the next one, for CH2_FREQUENCY. The
  // Routes of the two constant rows come later and succeed.
  Kor::Sim::InjectFault("VCO.Route", {.kind = Kor::Sim::Fault::Kind::ReturnFalse, .skip = 1});
  Settings sent;
  const Report report = ApplyToDevice(setups_test::FullSetup().settings, &sent);

  // The DDS command was refused, so nothing followed it within its setting, and the wipers,
  // filters and gain went out after it all the same. The second Route answered false, so that
  // row's TrackingMode was not sent.
  std::vector<std::string> expected = kFullSetupCommands;
  // Counted from zero: 0-3 are the ranges, 4-5 the CH1_AMPLITUDE row, 6 the refused Route and 7
  // the command that would have followed it. Reordering the list moves this index.
  expected.erase(expected.begin() + 7);  // TrackingMode(CH2_FREQUENCY, ...)
  EXPECT_EQ(JournalLines(), expected);

  ASSERT_EQ(report.RefusedCount(), 2u) << orta::setups::ReportText(report);
  std::vector<std::string> refused;
  for (const auto& outcome : report.outcomes) {
    if (!outcome.applied) refused.push_back(outcome.key + ": " + outcome.failure);
  }
  // Refusals keep the sending order. A plain false carries no text, so a fixed phrase stands in
  // for the reason.
  EXPECT_EQ(refused, (std::vector<std::string>{
                         "routing.CH2_FREQUENCY: the device declined it (no reason given)",
                         "dds_power: DDS regulator tripped"}));
  // A refused setting stays absent from `sent`; routing[2] is the CH2_FREQUENCY row.
  EXPECT_FALSE(sent.dds_power);
  EXPECT_FALSE(sent.routing[2]);
  EXPECT_EQ(sent.wipers[1], 45.5);
  EXPECT_EQ(sent.digital_gain, Kor::VCOGain::X4);
}

TEST_F(SetupApply, ARefusedRowSwitchInsideAConstantOutputStillResyncsThePhase) {
  Settings settings;
  // A constant row is one setting but four commands. The new frequency is already out when the
  // mode switch is refused, and the resync still follows; the single outcome carries the refusal's
  // text.
  settings.routing[0] =
      orta::setups::RoutingRow{Kor::VCOInput::A, Kor::VCOTracking::CONSTANT, 100.0};
  Kor::Sim::InjectFault("VCO.TrackingMode", {.text = "Tracking locked"});
  const Report report = ApplyToDevice(settings);

  EXPECT_EQ(JournalLines(),
            (std::vector<std::string>{
                "VCO.SetConstantFrequency(100, ch1)", "VCO.Route(CH1_FREQUENCY, A)",
                "VCO.TrackingMode(CH1_FREQUENCY, CONSTANT)", "SignalPath.PhaseResync()"}));
  ASSERT_EQ(report.outcomes.size(), 1u);
  EXPECT_FALSE(report.outcomes[0].applied);
  EXPECT_EQ(report.outcomes[0].failure, "Tracking locked");
}

TEST_F(SetupApply, ProgressCountsEverySettingAndListingSendsNothing) {
  const Settings settings = setups_test::FullSetup().settings;
  const auto listed = orta::setups::SendingOrder(settings);
  EXPECT_TRUE(Kor::Sim::Journal().empty());
  ASSERT_EQ(listed.size(), 18u);
  EXPECT_EQ(listed.front().key, "frequency_range.ch1");
  EXPECT_EQ(listed.front().value, "40 to 120 MHz");
  EXPECT_EQ(listed.back().key, "digital_gain");

  std::vector<std::size_t> seen;
  Apply(settings, {*vco, *sp, *sysf}, [&](std::size_t done, std::size_t total) {
    EXPECT_EQ(total, listed.size());
    seen.push_back(done);
  });
  // The callback runs once with 0 before anything is done and once after each setting, so 18
  // settings give 19 calls, 0 to 18.
  ASSERT_EQ(seen.size(), listed.size() + 1);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
}

TEST(SetupChanges, ListsWhatTheFileSetsDifferentlyAndLeavesTheRestOut) {
  Settings held;
  held.dds_power = 50.0;
  held.amplifier = true;
  held.rf_mute[0] = Kor::VCOMute::MUTE;
  Settings file;
  file.dds_power = 42.5;
  file.amplifier = true;
  file.wipers[1] = 10.0;
  // The amplifier is equal on both sides and the mute is absent from the file, so neither is
  // listed. A value the held settings lack reads "not set".
  EXPECT_EQ(orta::setups::Changes(held, file),
            (std::vector<std::string>{"dds_power: 50 % -> 42.5 %", "wipers.ch2: not set -> 10 %"}));
}

}  // namespace
