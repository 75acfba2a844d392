// What the simulated device does with commands: state, refusals, journal and injected faults.
#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <limits>

#include "device_fixture.h"
#include "sim/device_model.h"

namespace korlib_test {
namespace {

using Kor::MHz;
using Kor::Percent;
using Kor::RFChannel;
using Outcome = Kor::Sim::JournalEntry::Outcome;

using CommandsTest = ConnectedSystemTest;

// Comparisons with NaN are false, so a check written only as "below low or above high" would let
// it through. The cases using it make sure that it is refused by a test of its own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sends one command after another to a connected system, then compares the device's state texts
// and its journal with what was sent.
TEST_F(CommandsTest, AcceptedCommandsChangeStateAndAreJournalledWithArguments) {
  Kor::VCO vco(system);
  Kor::SignalPath sp(system);
  Kor::SystemFunc sf(system);

  EXPECT_TRUE(vco.SetFrequencyRange(MHz(40), MHz(120.5), RFChannel(2)));
  EXPECT_TRUE(vco.SetAmplitudeRange(Percent(10), Percent(90), RFChannel()));
  EXPECT_TRUE(vco.Route(Kor::VCOOutput::CH1_AMPLITUDE, Kor::VCOInput::A));
  EXPECT_TRUE(vco.TrackingMode(Kor::VCOOutput::CH2_FREQUENCY, Kor::VCOTracking::CONSTANT));
  EXPECT_TRUE(vco.RFMute(Kor::VCOMute::MUTE, RFChannel(1)));
  EXPECT_TRUE(vco.ConfigureCICFilter(true, 8));
  // Leaves out the cutoff and stage count, so the defaults 10 and 3 are sent. They show up in both
  // the state and the journal although the filter is off.
  EXPECT_TRUE(vco.ConfigureIIRFilter(false));
  EXPECT_TRUE(vco.ApplyDigitalGain(Kor::VCOGain::X4));
  EXPECT_TRUE(sp.UpdateRFAmplitude(Kor::AmplitudeControl::WIPER_2, Percent(45.5), RFChannel(2)));
  EXPECT_TRUE(sp.EnableImagePathCompensation(Kor::Compensation::BYPASS, Kor::Compensation::ACTIVE));
  EXPECT_TRUE(sp.PhaseResync());
  EXPECT_TRUE(sf.EnableAmplifier(true));
  EXPECT_TRUE(vco.SaveStartupState());

  // Channel 1 keeps its initial range because the command named channel 2 only.
  EXPECT_EQ(State("vco.freq_range.ch1"), "10,400");
  EXPECT_EQ(State("vco.freq_range.ch2"), "40,120.5");
  // The amplitude command named no channel, so both channels have the new range.
  EXPECT_EQ(State("vco.amp_range.ch1"), "10,90");
  EXPECT_EQ(State("vco.amp_range.ch2"), "10,90");
  EXPECT_EQ(State("vco.route.CH1_AMPLITUDE"), "A");
  EXPECT_EQ(State("vco.tracking.CH2_FREQUENCY"), "CONSTANT");
  EXPECT_EQ(State("vco.mute.ch1"), "MUTE");
  // Muting channel 1 must leave channel 2 alone.
  EXPECT_EQ(State("vco.mute.ch2"), "UNMUTE");
  EXPECT_EQ(State("vco.cic"), "on,8");
  EXPECT_EQ(State("vco.iir"), "off,10,3");
  EXPECT_EQ(State("vco.gain"), "X4");
  EXPECT_EQ(State("sp.wiper2"), "45.5");
  EXPECT_EQ(State("sp.compensation.amplitude"), "BYPASS");
  EXPECT_EQ(State("sp.phase_resyncs"), "1");
  EXPECT_EQ(State("sys.amplifier"), "on");
  EXPECT_EQ(State("nv.vco_state"), "saved");

  const auto journal = Journal();
  // One entry for each of the 13 commands above. The State reads in between add none.
  ASSERT_EQ(journal.size(), 13u);
  // Entries stand in call order, so index 6 is the seventh command, the IIR filter. An unnamed
  // channel is written as "all".
  EXPECT_EQ(journal[0].ToString(), "VCO.SetFrequencyRange(40, 120.5, ch2)");
  EXPECT_EQ(journal[1].ToString(), "VCO.SetAmplitudeRange(10, 90, all)");
  EXPECT_EQ(journal[2].ToString(), "VCO.Route(CH1_AMPLITUDE, A)");
  EXPECT_EQ(journal[6].ToString(), "VCO.ConfigureIIRFilter(false, 10, 3)");
  EXPECT_EQ(journal[8].ToString(), "SignalPath.UpdateRFAmplitude(WIPER_2, 45.5, ch2)");
  EXPECT_EQ(journal[8].port, "SIM0");
  EXPECT_EQ(journal[8].outcome, Outcome::Ok);
}

// Covers how long a fault lasts (count), when it starts (skip) and which port it applies to.
TEST_F(CommandsTest, InjectedFaultsThrowOrReturnFalseForTheirCountAndPort) {
  Kor::SignalPath sp(system);
  InjectFault("SignalPath.PhaseResync", {.text = "PLL unlocked", .count = 2});
  // A count of 0 sets no limit: the fault stays until ClearFaults.
  InjectFault("SignalPath.UpdateDDSPowerLevel",
              {.kind = Kor::Sim::Fault::Kind::ReturnFalse, .count = 0});
  // The connected system is on SIM0, so this fault must not touch it.
  InjectFault("SignalPath.EnableImagePathCompensation", {.text = "other"}, "SIM9");

  for (int i = 0; i < 2; ++i) {
    // Caught by hand because EXPECT_THROW would check the type but not the text.
    try {
      sp.PhaseResync();
      FAIL() << "expected the injected failure";
    } catch (const Kor::Error& error) {
      EXPECT_STREQ(error.what(), "PLL unlocked");
    }
  }
  // The count of 2 is used up, so the third call goes through.
  EXPECT_TRUE(sp.PhaseResync());
  EXPECT_FALSE(sp.UpdateDDSPowerLevel(Percent(20)));
  EXPECT_FALSE(sp.UpdateDDSPowerLevel(Percent(30)));
  // Still the initial 50: neither 20 nor 30 was applied when the command answered false.
  EXPECT_EQ(State("sp.dds"), "50");
  EXPECT_TRUE(sp.EnableImagePathCompensation(Kor::Compensation::ACTIVE, Kor::Compensation::ACTIVE));
  // Three calls were made, but the two that threw did not resynchronize.
  EXPECT_EQ(State("sp.phase_resyncs"), "1");

  ClearFaults();
  EXPECT_TRUE(sp.UpdateDDSPowerLevel(Percent(30)));
  EXPECT_EQ(State("sp.dds"), "30");

  // A skipped call is untouched; the fault then takes its count of the calls after it.
  InjectFault("SignalPath.UpdateDDSPowerLevel",
              {.kind = Kor::Sim::Fault::Kind::ReturnFalse, .skip = 1});
  // With a skip of 1 and the default count of 1, 40 is accepted, 45 is answered with false and 60
  // is accepted again.
  EXPECT_TRUE(sp.UpdateDDSPowerLevel(Percent(40)));
  EXPECT_FALSE(sp.UpdateDDSPowerLevel(Percent(45)));
  EXPECT_TRUE(sp.UpdateDDSPowerLevel(Percent(60)));
  EXPECT_EQ(State("sp.dds"), "60");
  // A negative skip is refused when the fault is injected, not when the command runs.
  EXPECT_THROW(InjectFault("SignalPath.PhaseResync", {.skip = -1}), Kor::Error);
}

// One command that the device must refuse, with the way it does so. The call gets both command
// objects and uses the one it needs.
struct RefusalCase {
  std::string name;
  std::function<bool(Kor::VCO&, Kor::SignalPath&)> call;
  std::string error;  // empty: the device answers false
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct. It has to stay in the namespace of the type.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

// Each case breaks one rule and keeps its other arguments acceptable, so the expected text can
// only come from that rule. The values assume the default model with two channels and 1 to 500
// MHz.
const RefusalCase kRefusals[] = {
    RefusalCase{"LowerAboveUpper",
                [](Kor::VCO& v, Kor::SignalPath&) {
                  // Both frequencies are within the limits and only their order is wrong, which
                  // the device answers with false instead of an error.
                  return v.SetFrequencyRange(MHz(120), MHz(80), RFChannel(1));
                },
                ""},
    RefusalCase{"FrequencyTooHigh",
                [](Kor::VCO& v, Kor::SignalPath&) {
                  return v.SetFrequencyRange(MHz(10), MHz(600), RFChannel(1));
                },
                "Upper frequency 600 MHz is outside the range 1-500 MHz"},
    RefusalCase{"FrequencyNotANumber",
                [](Kor::VCO& v, Kor::SignalPath&) {
                  return v.SetConstantFrequency(MHz(kNaN), RFChannel(1));
                },
                "Constant frequency must be a finite number"},
    RefusalCase{"NoSuchChannel",
                [](Kor::VCO& v, Kor::SignalPath&) {
                  return v.SetFrequencyRange(MHz(10), MHz(20), RFChannel(3));
                },
                "RF channel 3 does not exist (channels 1-2)"},
    RefusalCase{"AmplitudeAbove100",
                [](Kor::VCO& v, Kor::SignalPath&) {
                  // No channel is named, so the refusal concerns the value and not a channel.
                  return v.SetConstantAmplitude(Percent(100.5), RFChannel());
                },
                "Constant amplitude 100.5 % is outside the range 0-100 %"},
    RefusalCase{"CicLength",
                [](Kor::VCO& v, Kor::SignalPath&) { return v.ConfigureCICFilter(true, 12); },
                "CIC filter length 12 is outside the range 1-10"},
    RefusalCase{"IirStages",
                [](Kor::VCO& v, Kor::SignalPath&) { return v.ConfigureIIRFilter(true, 10.0, 9); },
                "IIR stage count 9 is outside the range 1-8"},
    RefusalCase{"IirCutoff",
                [](Kor::VCO& v, Kor::SignalPath&) { return v.ConfigureIIRFilter(true, 0.0, 2); },
                "IIR cut-off frequency 0 kHz is outside the range 0.1-500 kHz"},
    RefusalCase{"WiperOfAMissingChannel",
                [](Kor::VCO&, Kor::SignalPath& s) {
                  // The amplitude of 10 % is valid, which leaves the channel as the only reason to
                  // refuse.
                  return s.UpdateRFAmplitude(Kor::AmplitudeControl::INDEPENDENT, Percent(10),
                                             RFChannel(3));
                },
                "RF channel 3 does not exist (channels 1-2)"},
    RefusalCase{"DdsNegative",
                [](Kor::VCO&, Kor::SignalPath& s) { return s.UpdateDDSPowerLevel(Percent(-0.1)); },
                "DDS power -0.1 % is outside the range 0-100 %"},
    RefusalCase{"DdsNotANumber",
                [](Kor::VCO&, Kor::SignalPath& s) { return s.UpdateDDSPowerLevel(Percent(kNaN)); },
                "DDS power must be a finite number"},
};

class RefusalTest : public ConnectedSystemTest,
                    public ::testing::WithParamInterface<RefusalCase> {};

// The device answers false, or fails with its text, and the journal and the state show that the
// value was refused and changed nothing.
TEST_P(RefusalTest, OutOfLimitValuesAreRefusedAndLeaveStateAlone) {
  Kor::VCO vco(system);
  Kor::SignalPath sp(system);
  // Watches one value that the VCO commands change and one that the signal path commands change,
  // so a refused value that was stored in either is noticed.
  const auto state = [&] { return std::make_pair(State("vco.freq_range.ch1"), State("sp.dds")); };
  const auto before = state();
  const auto& refusal = GetParam();
  if (refusal.error.empty()) {
    EXPECT_FALSE(refusal.call(vco, sp));
    // Refused commands are journalled too, so the last entry belongs to the call just made.
    EXPECT_EQ(Journal().back().outcome, Outcome::ReturnedFalse);
  } else {
    try {
      refusal.call(vco, sp);
      // FAIL returns from the test without throwing, so the catch below does not see it.
      FAIL() << "expected a failure";
    } catch (const Kor::Error& error) {
      EXPECT_EQ(std::string(error.what()), refusal.error);
    }
    EXPECT_EQ(Journal().back().outcome, Outcome::Failed);
  }
  EXPECT_EQ(before, state());
}

// The case name becomes part of the test name, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Values, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& test) { return test.param.name; });

// A fault that injection must refuse: the operation, the kind of fault and the exact text of the
// refusal.
struct BadFaultCase {
  std::string name;
  std::string op;
  Kor::Sim::Fault::Kind kind;
  std::string error;
};

void PrintTo(const BadFaultCase& c, std::ostream* out) { *out << c.name; }

class BadFaultTest : public DeviceTest, public ::testing::WithParamInterface<BadFaultCase> {};

// A fault that would silently do nothing, or report a failure as success, is refused at once.
TEST_P(BadFaultTest, IsRefusedWhenInjected) {
  const auto& param = GetParam();
  try {
    InjectFault(param.op, {.kind = param.kind});
    // Faults are kept outside this test object, so one accepted by mistake is removed before the
    // test fails and cannot disturb later tests.
    ClearFaults();
    FAIL() << "accepted";
  } catch (const Kor::Error& error) {
    EXPECT_EQ(std::string(error.what()), param.error);
  }
}

using Kind = Kor::Sim::Fault::Kind;
// The first case has a valid kind and a wrong name. The others have a real operation that cannot
// show the chosen kind of fault, such as ReturnFalse on a command without a true or false answer.
INSTANTIATE_TEST_SUITE_P(
    Faults, BadFaultTest,
    ::testing::Values(
        BadFaultCase{"MisspelledOperation", "VCO.SetFrequencyRnage", Kind::Throw,
                     "Cannot inject Throw: Unknown operation 'VCO.SetFrequencyRnage'"},
        BadFaultCase{"NoEventOnRoute", "VCO.Route", Kind::NoEvent,
                     "Cannot inject NoEvent: VCO.Route raises no event"},
        BadFaultCase{"ReturnFalseOnConnect", "System.Connect", Kind::ReturnFalse,
                     "Cannot inject ReturnFalse: System.Connect does not answer true or false"},
        BadFaultCase{"FailEventOnScan", "ConnectionList.Scan", Kind::FailEvent,
                     "Cannot inject FailEvent: ConnectionList.Scan can only be made to throw"}),
    [](const auto& test) { return test.param.name; });

// Both faults hit the same command but must differ in exception type and in effect: a missed
// deadline leaves the synthesizer valid, a lost connection does not.
TEST_F(CommandsTest, DeadlineAndLostConnectionFailWithTheirOwnKinds) {
  Kor::VCO vco(system);
  InjectFault("VCO.ApplyDigitalGain", {.kind = Kind::Deadline, .text = "no answer"});
  EXPECT_THROW(vco.ApplyDigitalGain(Kor::VCOGain::X2), Kor::DeadlineExceeded);
  EXPECT_TRUE(system->Synth().IsValid());

  InjectFault("VCO.ApplyDigitalGain", {.kind = Kind::ConnectionLost, .text = "cable"});
  EXPECT_THROW(vco.ApplyDigitalGain(Kor::VCOGain::X2), Kor::ConnectionLost);
  EXPECT_FALSE(system->Synth().IsValid());
  // Neither X2 command took effect, so the initial gain remains.
  EXPECT_EQ(State("vco.gain"), "X1");
  const auto journal = Journal();
  // Stops the test before the index below could wrap around on a shorter journal.
  ASSERT_GE(journal.size(), 2u);
  // The failed command is the last entry but one, because losing the connection adds an entry
  // after it.
  EXPECT_EQ(journal[journal.size() - 2].failure, "cable");
}

// Takes a real reading at each gain and computes the expected value from the input in that same
// reading, so the changing input signal does not matter.
TEST_F(CommandsTest, ProcessedValuesFollowTheCommandedGain) {
  Kor::VCO vco(system);
  auto read = [&] {
    // The update event carries one integer, so only that overload completes the promise. The
    // others are there to implement the interface.
    struct Waiter : Kor::IEventHandler {
      std::promise<void> arrived;
      void EventAction(void*, int) override {}
      void EventAction(void*, int, int) override { arrived.set_value(); }
      void EventAction(void*, int, int, int) override {}
      void EventAction(void*, int, double) override {}
      void EventAction(void*, int, int, const std::vector<std::uint8_t>&) override {}
    };
    // A promise can be completed only once, so each reading gets its own waiter.
    auto waiter = std::make_shared<Waiter>();
    // Subscribed before the reading is requested; otherwise the event could arrive while nobody
    // listens and the wait would run out.
    vco.VCOEventSubscribe(Kor::VCOEvents::VCO_UPDATE_AVAILABLE, waiter);
    vco.ReadVoltageInput();
    // The time limit turns a missing event into a failed expectation instead of a test that hangs.
    EXPECT_EQ(waiter->arrived.get_future().wait_for(std::chrono::seconds(5)),
              std::future_status::ready);
    vco.VCOEventUnsubscribe(Kor::VCOEvents::VCO_UPDATE_AVAILABLE, waiter);
    return vco.GetVoltageInputDataStr();
  };
  for (const auto& [gain, factor] :
       {std::pair{Kor::VCOGain::X1, 1.0}, {Kor::VCOGain::X2, 2.0}, {Kor::VCOGain::X8, 8.0}}) {
    vco.ApplyDigitalGain(gain);
    const auto data = read();
    // Unfiltered, the processed value is mid-scale plus the gain times half the input.
    for (const char* ch : {"A", "B"}) {
      const double input = data.at(std::string("Voltage Input Ch ") + ch).Value();
      // An input of 2 % at gain 8 gives 50 + 0.5 * 8 * 2 = 58. An input of 20 % would give 130 and
      // is held at 100.
      const double expected = std::clamp(50.0 + 0.5 * factor * input, 0.0, 100.0);
      EXPECT_NEAR(data.at(std::string("Processed Value Ch ") + ch).Value(), expected, 1e-9)
          << ToString(gain) << " " << ch;
    }
  }
}

// One gain, with or without the IIR filter, and the processed value expected from it.
struct ProcessingCase {
  std::string name;
  Kor::VCOGain gain;
  bool iir;
  double expected_offset;  // processed value minus mid-scale, in percent
};

void PrintTo(const ProcessingCase& c, std::ostream* out) { *out << c.name; }

// Needs no device fixture, because the test builds the model itself and chooses the time of the
// reading.
class ProcessingTest : public ::testing::TestWithParam<ProcessingCase> {};

// At t = 125 us the 2 kHz interference is at its crest (+0.2 V) and input A is almost 0 V, so the
// processed value shows the gain applied to the interference, unless a filter removes it. The
// settings go in through the device model's commands, and the time is its input.
TEST_P(ProcessingTest, ProcessedValueFollowsGainAndFilters) {
  const auto& param = GetParam();
  Kor::Sim::detail::DeviceModel device(Kor::Sim::SystemSpec{.port = "SIM0"});
  device.ApplyDigitalGain(param.gain);
  // The cutoff of 0.1 kHz is a twentieth of the 2 kHz interference, so four stages all but remove
  // it. With the filter off these settings have no effect on the result.
  device.ConfigureIir(param.iir, 0.1, 4);
  // 125 us is a quarter of the 500 us period of a 2 kHz signal, which is where a sine peaks.
  device.TakeReading(125e-6);
  const auto& data = device.LatestReading();
  EXPECT_NEAR(data.at("Processed Value Ch A").Value() - 50.0, param.expected_offset, 0.01);
  EXPECT_NEAR(data.at("Voltage Input Ch A").Value(), 2.0, 0.02);  // 0.2 V of 10 V full scale
}

// The interference of 0.2 V is 2 % of full scale, and half of it gives 1 % at gain 1. The other
// 0.006 comes from input A. At gain 8 the parts are 8 and 0.047, and the filter leaves only the
// second.
INSTANTIATE_TEST_SUITE_P(Gains, ProcessingTest,
                         ::testing::Values(ProcessingCase{"X1", Kor::VCOGain::X1, false, 1.006},
                                           ProcessingCase{"X8", Kor::VCOGain::X8, false, 8.047},
                                           ProcessingCase{"X8Filtered", Kor::VCOGain::X8, true,
                                                          0.047}),
                         [](const auto& test) { return test.param.name; });

// A point with at least one bad value, and the text that must name the first of them.
struct TableCheckCase {
  std::string name;
  Kor::detail::TablePoint bad;
  std::string error;
};

void PrintTo(const TableCheckCase& c, std::ostream* out) { *out << c.name; }

class TableCheckTest : public ::testing::TestWithParam<TableCheckCase> {};

// The device takes a table whose points lie on its limits, and refuses the first point beyond
// them, naming it and its first bad value, wherever in the table it stands.
TEST_P(TableCheckTest, RefusesTheFirstPointBeyondTheDevicesLimits) {
  // The model is const, so checking a table cannot change the device.
  const Kor::Sim::detail::DeviceModel device(Kor::Sim::SystemSpec{.port = "SIM0"});
  // Together these points touch both ends of the frequency, amplitude and phase ranges, which
  // shows that the limits themselves are allowed. There are four of them, so the bad point added
  // next has index 4, counted from zero, as the expected texts say.
  Kor::detail::PointTable points{
      {1.0, 0.0, -360.0}, {500.0, 100.0, 360.0}, {250.0, 50.0, 0.0}, {2.0, 0.5, -0.5}};
  // Accepting the good points first ties the later refusal to the added one.
  EXPECT_NO_THROW(device.CheckTable(points));
  points.push_back(GetParam().bad);
  points.push_back({600.0, -1.0, 400.0});  // beyond too, but later
  try {
    device.CheckTable(points);
    FAIL() << "accepted";
  } catch (const Kor::Error& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().error);
  }
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// NaN and infinity are reported as not finite, not as out of range. The last case has a bad
// amplitude and a bad phase and expects the amplitude, since the values are checked in the order
// frequency, amplitude, phase.
INSTANTIATE_TEST_SUITE_P(
    Points, TableCheckTest,
    ::testing::Values(
        TableCheckCase{"FrequencyBelow",
                       {0.5, 50.0, 0.0},
                       "Compensation point 4: frequency 0.5 MHz is outside the range 1-500 MHz"},
        TableCheckCase{"FrequencyAbove",
                       {500.5, 50.0, 0.0},
                       "Compensation point 4: frequency 500.5 MHz is outside the range 1-500 MHz"},
        TableCheckCase{"FrequencyNaN",
                       {kNaN, 50.0, 0.0},
                       "Compensation point 4: frequency must be a finite number"},
        TableCheckCase{"AmplitudeBelow",
                       {100.0, -0.25, 0.0},
                       "Compensation point 4: amplitude -0.25 % is outside the range 0-100 %"},
        TableCheckCase{"AmplitudeAbove",
                       {100.0, 101.0, 0.0},
                       "Compensation point 4: amplitude 101 % is outside the range 0-100 %"},
        TableCheckCase{"AmplitudeInfinite",
                       {100.0, kInfinity, 0.0},
                       "Compensation point 4: amplitude must be a finite number"},
        TableCheckCase{
            "PhaseAbove",
            {100.0, 50.0, 360.5},
            "Compensation point 4: phase 360.5 degrees is outside the range -360-360 degrees"},
        TableCheckCase{"PhaseNaN",
                       {100.0, 50.0, -kNaN},
                       "Compensation point 4: phase must be a finite number"},
        TableCheckCase{"FirstBadValueNamed",
                       {100.0, 150.0, kNaN},
                       "Compensation point 4: amplitude 150 % is outside the range 0-100 %"}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace korlib_test

namespace korlib_test {
namespace {

// The call returns nothing because each of these refusals is an exception; RefusalCase also has to
// cover an answer of false.
struct KethCase {
  std::string name;
  std::function<void(Kor::VCO&, Kor::SignalPath&)> call;
  std::string error;
};

void PrintTo(const KethCase& c, std::ostream* out) { *out << c.name; }

// Built on DeviceTest because the model must be chosen before a system is connected.
class KethTest : public DeviceTest, public ::testing::WithParamInterface<KethCase> {};

// The single-channel model has limits of its own.
TEST_P(KethTest, RefusesWhatItsModelLacks) {
  // Must come before ConnectedSystem, which connects to a system from this list.
  UseSystems("Keth");
  auto system = ConnectedSystem();
  Kor::VCO vco(system);
  Kor::SignalPath sp(system);
  try {
    GetParam().call(vco, sp);
    FAIL() << "accepted";
  } catch (const Kor::Error& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().error);
  }
}

// Each value would pass on the two-channel model, so the refusals come from the limits of Keth
// itself.
INSTANTIATE_TEST_SUITE_P(
    Limits, KethTest,
    ::testing::Values(KethCase{"SecondChannel",
                               [](Kor::VCO& v, Kor::SignalPath&) {
                                 v.SetFrequencyRange(MHz(10), MHz(20), RFChannel(2));
                               },
                               "RF channel 2 does not exist (channel 1 only)"},
                      KethCase{"SecondWiper",
                               [](Kor::VCO&, Kor::SignalPath& s) {
                                 // Names channel 1, which exists, so that only the second wiper
                                 // can be refused.
                                 s.UpdateRFAmplitude(Kor::AmplitudeControl::WIPER_2, Percent(10),
                                                     RFChannel(1));
                               },
                               "Amplitude control source WIPER_2 does not exist on Keth"},
                      KethCase{"FrequencyAboveItsRange",
                               [](Kor::VCO& v, Kor::SignalPath&) {
                                 // 300 MHz lies within the 1 to 500 MHz of the two-channel model
                                 // but above the 250 MHz of this one.
                                 v.SetConstantFrequency(MHz(300), RFChannel(1));
                               },
                               "Constant frequency 300 MHz is outside the range 5-250 MHz"}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace korlib_test
