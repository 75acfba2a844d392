// The same device behaviour through either transport: the built-in simulated device, and the same
// device model hosted by a kor-server in another process and reached through the network module.
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kor_server_process.h"
#include "sim_fixture.h"

namespace korlib_test {
namespace {

using Kor::CompensationEvents;
using Kor::MessageId;
using Kor::MHz;
using Kor::Percent;
using Kor::RFChannel;
using Kor::VCOEvents;
using Outcome = Kor::Sim::JournalEntry::Outcome;

// A connected system on the transport that Transport() names: "SIM" or "TCP".
class OnTransport : public ConnectedSystemTest {
 protected:
  // Each suite answers from its test parameter, so one test body runs on both transports. Reach
  // takes any answer but "TCP" as the built-in device.
  virtual std::string Transport() const = 0;

  // The server has to be constructed before the scan, because its port is chosen at start and
  // Address() is known only then.
  Kor::KORSystem Reach() override {
    Kor::ConnectionList list;
    if (Transport() == "TCP") {
      server.emplace(ServerProcess::Options{});
      return list.Scan("TCP", {server->Address()});
    }
    return list.Scan("SIM", {});
  }

  std::string ExpectedPort() const {
    return server ? server->Address() + "/SIM0" : std::string("SIM0");
  }

  // Kept in the fixture rather than in Reach, so that the process outlives the scan and serves the
  // whole test. It ends when the fixture is destroyed.
  std::optional<ServerProcess> server;
};

class TransportTest : public OnTransport, public ::testing::WithParamInterface<std::string> {
 protected:
  std::string Transport() const override { return GetParam(); }
};

// Apart from the port, the expected values are the same constants for both transports, which is
// what makes the two devices comparable.
TEST_P(TransportTest, SystemAndUnitsAnswerAlike) {
  EXPECT_EQ(system->ConnPort(), ExpectedPort());
  EXPECT_EQ(system->Ctlr().Model(), "Orta");
  EXPECT_EQ(system->Synth().Model(), "Orta");
  EXPECT_EQ(system->Ctlr().GetVersion(), (Kor::FWVersion{1, 4, 2}));
  EXPECT_TRUE(system->Ctlr().IsValid());
  EXPECT_FALSE(system->Ctlr().Description().empty());
  EXPECT_TRUE(system->Open());
  system->Connect();  // again: succeeds at once
  system->Disconnect();
  EXPECT_FALSE(system->Ctlr().IsValid());
  try {
    Kor::VCO(system).ApplyDigitalGain(Kor::VCOGain::X2);
    // FAIL returns from the test without throwing, so the handler below sees only what the library
    // threw.
    FAIL() << "a disconnected system took a command";
  } catch (const Kor::Error& error) {
    // The text names the system by "SIM0" alone on TCP too, although ConnPort() has the server's
    // address in front.
    EXPECT_EQ(std::string(error.what()), "System SIM0 is not connected");
  }
}

// Covers the three ways a command can end: true when taken, false for an empty range, and a
// Kor::Error with the device's text for a value outside its limits.
TEST_P(TransportTest, CommandsAreTakenOrRefusedWithTheDevicesTexts) {
  Kor::VCO vco(system);
  Kor::SignalPath sp(system);
  Kor::SystemFunc sf(system);
  EXPECT_TRUE(vco.SetFrequencyRange(MHz(40), MHz(120.5), RFChannel(2)));
  EXPECT_TRUE(vco.SetAmplitudeRange(Percent(10), Percent(90), RFChannel()));
  EXPECT_TRUE(vco.Route(Kor::VCOOutput::CH1_AMPLITUDE, Kor::VCOInput::A));
  EXPECT_TRUE(vco.TrackingMode(Kor::VCOOutput::CH2_FREQUENCY, Kor::VCOTracking::CONSTANT));
  EXPECT_TRUE(vco.ConfigureIIRFilter(true, 12.5, 4));
  EXPECT_TRUE(sp.UpdateRFAmplitude(Kor::AmplitudeControl::WIPER_2, Percent(45.5), RFChannel(2)));
  EXPECT_TRUE(sf.EnableAmplifier(true));
  EXPECT_TRUE(vco.SaveStartupState());
  // The device answers false for an empty range, and fails with its text for a value outside.
  EXPECT_FALSE(vco.SetFrequencyRange(MHz(120), MHz(80), RFChannel(1)));
  try {
    vco.SetFrequencyRange(MHz(10), MHz(600), RFChannel(1));
    FAIL() << "expected a failure";
  } catch (const Kor::Error& error) {
    EXPECT_EQ(std::string(error.what()), "Upper frequency 600 MHz is outside the range 1-500 MHz");
  }
  // NaN compares false with both ends of a range, so a plain "below 0 or above 100" check would
  // let it pass. It needs a refusal of its own.
  EXPECT_THROW(sp.UpdateDDSPowerLevel(Percent(std::nan(""))), Kor::Error);
}

// The handler calls back into the library from the thread that delivers the event. If that thread
// held a lock the callback needs, the handler would never finish and WaitFor would fail after five
// seconds.
TEST_P(TransportTest, ReadRaisesItsEventOnALibraryThreadAndAHandlerMayCallBack) {
  Kor::VCO vco(system);
  // A handler that reads the data from inside the event, as the monitor does after it.
  class Reader : public RecordingHandler {
   public:
    explicit Reader(Kor::VCO& vco) : _vco(vco) {}
    std::size_t keys = 0;

   protected:
    void Add(int message, int param) override {
      // Written before the base Add takes the mutex. WaitFor takes the same mutex, so once it has
      // seen both deliveries the test can read `keys` without a race.
      keys = _vco.GetVoltageInputDataStr().size();
      RecordingHandler::Add(message, param);
    }

   private:
    Kor::VCO& _vco;
  };
  auto handler = std::make_shared<Reader>(vco);
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, handler);
  EXPECT_TRUE(vco.ReadVoltageInput());
  EXPECT_TRUE(vco.ReadVoltageInput());
  const auto deliveries = handler->WaitFor(2);
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].message, MessageId(VCOEvents::VCO_UPDATE_AVAILABLE));
  // A strictly greater second parameter shows that the two readings arrived in order and that
  // neither was delivered twice.
  EXPECT_LT(deliveries[0].param, deliveries[1].param);
  EXPECT_NE(deliveries[0].thread, std::this_thread::get_id());
  EXPECT_EQ(handler->keys, 4u);

  // An unsubscribed handler hears no more.
  vco.VCOEventUnsubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, handler);
  // The absence of an event cannot be waited for, so a second handler takes the third reading and
  // marks the moment when it was delivered. The old handler's WaitFor(2) then returns at once,
  // with a third entry if that handler had been called ahead of the barrier.
  auto barrier = std::make_shared<RecordingHandler>();
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, barrier);
  EXPECT_TRUE(vco.ReadVoltageInput());
  barrier->WaitFor(1);
  EXPECT_EQ(handler->WaitFor(2).size(), 2u);
}

// Takes one table through download, verification and storing, each step resting on the one before.
TEST_P(TransportTest, TablesDownloadVerifyAndStoreAlike) {
  std::vector<Kor::CompensationPoint> points;
  // Amplitudes run through 40 to 46 % and phases from 0 to about 222.1 degrees. Unless i is a
  // multiple of 9, i / 9.0 has no short decimal form, so the points need full precision on their
  // way to the device.
  for (int i = 0; i < 2000; ++i) points.emplace_back(Percent(40.0 + i % 7), Kor::Degrees(i / 9.0));
  const Kor::CompensationTable table(MHz(40), MHz(120), points);
  Kor::CompensationTableDownload download(system, table);
  auto handler = std::make_shared<RecordingHandler>();
  // One handler takes all three events, so that their order, and a VERIFY_FAIL in place of a
  // success, shows in a single list.
  for (const auto event : {CompensationEvents::DOWNLOAD_FINISHED,
                           CompensationEvents::VERIFY_SUCCESS, CompensationEvents::VERIFY_FAIL}) {
    download.CompensationTableDownloadEventSubscribe(event, handler);
  }
  EXPECT_TRUE(download.StartDownload());
  // Verification must not start before the download has finished. WaitFor counts from the
  // handler's creation, hence 1 here and 2 after the verification.
  ASSERT_EQ(handler->WaitFor(1).size(), 1u);
  EXPECT_TRUE(download.StartVerify());
  const auto deliveries = handler->WaitFor(2);
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].message, MessageId(CompensationEvents::DOWNLOAD_FINISHED));
  EXPECT_EQ(deliveries[1].message, MessageId(CompensationEvents::VERIFY_SUCCESS));
  EXPECT_EQ(download.GetVerifyError(), 0);
  EXPECT_EQ(download.Store(Kor::FileDefault::NON_DEFAULT, "bench-1"), 0);
  EXPECT_EQ(download.Store(Kor::FileDefault::NON_DEFAULT, "bench-2"), 1);
  // Quotes and commas reach the device as they are; it refuses the length with its text.
  const std::string long_name = "\"quoted\", with commas " + std::string(50, 'x');
  // The name has 22 + 50 = 72 bytes, over the limit of 64.
  try {
    download.Store(Kor::FileDefault::NON_DEFAULT, long_name);
    FAIL() << "expected a failure";
  } catch (const Kor::Error& error) {
    // The 24 characters are 13 of the message's own and the first 11 of the name, enough to take
    // in both quotes and the comma.
    EXPECT_EQ(std::string(error.what()).substr(0, 24), "Stored name '\"quoted\", w")
        << error.what();
    EXPECT_NE(std::string(error.what()).find("is longer than 64 bytes"), std::string::npos);
  }
  // A line end has no wire form. The built-in device has to refuse it as well, or the transports
  // would differ.
  EXPECT_THROW(download.Store(Kor::FileDefault::NON_DEFAULT, "two\nlines"), Kor::Error);
}

// The parameter itself becomes the end of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(BothTransports, TransportTest, ::testing::Values("SIM", "TCP"),
                         [](const auto& test) { return test.param; });

// One call that must be refused. `call` receives both objects and uses the one it needs, so a
// single table serves VCO and SignalPath. `error` is compared with the whole text, not a part of
// it.
struct RefusalCase {
  std::string name;
  std::function<bool(Kor::VCO&, Kor::SignalPath&)> call;
  std::string error;  // empty: the device answers false
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusalCase. Without it a failing test would show the parameter as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each case breaks one rule and keeps its other arguments valid, so the answer can come from that
// rule alone. The names become parts of test names and must be unique.
const RefusalCase kRefusals[] = {
    RefusalCase{"LowerAboveUpper",
                [](Kor::VCO& v, Kor::SignalPath&) {
                  // 120 and 80 MHz are each within 1-500 MHz and only their order is wrong, which
                  // is why false is expected and no text.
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
                  return s.UpdateRFAmplitude(Kor::AmplitudeControl::INDEPENDENT, Percent(10),
                                             RFChannel(3));
                },
                "RF channel 3 does not exist (channels 1-2)"},
    RefusalCase{"DdsNegative",
                [](Kor::VCO&, Kor::SignalPath& s) { return s.UpdateDDSPowerLevel(Percent(-0.1)); },
                "DDS power -0.1 % is outside the range 0-100 %"},
};

// The parameter pairs a transport with a case, so the ten cases make twenty tests.
class RefusalTest : public OnTransport,
                    public ::testing::WithParamInterface<std::tuple<std::string, RefusalCase>> {
 protected:
  std::string Transport() const override { return std::get<0>(GetParam()); }
};

// The same answer or text on either transport; on the built-in device the journal and the state
// show too that the value was refused and changed nothing.
TEST_P(RefusalTest, OutOfLimitValuesAreRefusedAndLeaveStateAlone) {
  Kor::VCO vco(system);
  Kor::SignalPath sp(system);
  // Journal and State look at the simulator inside this process. On TCP the device lives in the
  // server's process, so only the answer can be checked there.
  const bool local = Transport() == "SIM";
  const auto state = [] {
    return std::make_pair(Kor::Sim::State("SIM0", "vco.freq_range.ch1"),
                          Kor::Sim::State("SIM0", "sp.dds"));
  };
  // The empty pair gives `before` the same type on both transports. It is compared only when
  // `local` is true.
  const auto before = local ? state() : decltype(state()){};
  const auto& refusal = std::get<1>(GetParam());
  if (refusal.error.empty()) {
    EXPECT_FALSE(refusal.call(vco, sp));
    if (local) {
      // back() has to be the refused call itself, so no other command may come between the call
      // and this check.
      EXPECT_EQ(Kor::Sim::Journal().back().outcome, Outcome::ReturnedFalse);
    }
  } else {
    try {
      refusal.call(vco, sp);
      FAIL() << "expected a failure";
    } catch (const Kor::Error& error) {
      EXPECT_EQ(std::string(error.what()), refusal.error);
    }
    if (local) {
      EXPECT_EQ(Kor::Sim::Journal().back().outcome, Outcome::Failed);
    }
  }
  if (local) {
    EXPECT_EQ(before, state());
  }
}

INSTANTIATE_TEST_SUITE_P(BothTransports, RefusalTest,
                         ::testing::Combine(::testing::Values("SIM", "TCP"),
                                            ::testing::ValuesIn(kRefusals)),
                         [](const auto& test) {
                           // Gives names such as "SIM_CicLength", which tell the transport and the
                           // case apart in a test filter.
                           return std::get<0>(test.param) + "_" + std::get<1>(test.param).name;
                         });

}  // namespace
}  // namespace korlib_test
