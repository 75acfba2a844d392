// Discovery, system selection and the connect/open behaviour of simulated systems.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "connection_module.h"

#include "device_fixture.h"
#include "sim_fixture.h"

namespace korlib_test {
namespace {

using Kor::Sim::SystemSpec;

// Keeps discovery order, so comparing the result also checks the order in which systems are
// listed. Each entry is dereferenced, so the list must hold no null system.
std::vector<std::string> Ports(const std::vector<Kor::KORSystem>& systems) {
  std::vector<std::string> ports;
  for (const auto& system : systems) ports.push_back(system->ConnPort());
  return ports;
}

class ConnectionTest : public SimTest {};

TEST_F(ConnectionTest, DefaultIsOneOrtaFromTheEnvironmentOrBuiltIn) {
  Kor::Sim::Reset();
  ::unsetenv("KOR_SIM_SYSTEMS");
  Kor::ConnectionList list;
  auto systems = list.Scan();
  ASSERT_EQ(systems.size(), 1u);
  EXPECT_EQ(systems[0]->ConnPort(), "SIM0");
  EXPECT_EQ(systems[0]->Synth().Model(), "Orta");

  ::setenv("KOR_SIM_SYSTEMS", "Keth;Orta:port=LAB7", 1);
  // The same list object sees the changed variable, so a scan reads the environment afresh. A
  // system without a port is named after its position: Keth at position 0 becomes SIM0, while the
  // second keeps its own LAB7.
  EXPECT_EQ(Ports(list.Scan()), (std::vector<std::string>{"SIM0", "LAB7"}));
  ::setenv("KOR_SIM_SYSTEMS", "", 1);
  EXPECT_TRUE(list.Scan().empty());
  ::setenv("KOR_SIM_SYSTEMS", "Orta;Zeta", 1);
  // One unknown model fails the whole scan; the valid Orta before it is not returned alone.
  EXPECT_THROW(list.Scan(), Kor::Error);
  ::unsetenv("KOR_SIM_SYSTEMS");
}

TEST_F(ConnectionTest, SettingsChooseTheSystemsOfOneList) {
  Kor::ConnectionList configured;
  configured.Settings("SIM", Kor::SimulatorSettings("Orta:port=A;Orta:port=B"));
  EXPECT_EQ(Ports(configured.Scan()), (std::vector<std::string>{"A", "B"}));
  // Settings belong to the list they were given to: a second list still finds the default system.
  EXPECT_EQ(Ports(Kor::ConnectionList().Scan()), (std::vector<std::string>{"SIM0"}));

  struct OtherSettings : Kor::IConnectionSettings {};
  EXPECT_THROW(configured.Settings("SIM", OtherSettings{}), Kor::Error);
  // Here the settings are of the right type, so it is the unknown interface name that is refused.
  EXPECT_THROW(configured.Settings("USB", Kor::SimulatorSettings("Orta")), Kor::Error);
}

TEST_F(ConnectionTest, ScanOfOneInterfaceAndFindHonourHints) {
  Kor::Sim::SetSystems(
      {SystemSpec{.port = "LAB1"}, SystemSpec{.port = "LAB2"}, SystemSpec{.port = "BENCH"}});
  Kor::ConnectionList list;
  EXPECT_EQ(list.Scan("SIM", {})->ConnPort(), "LAB1");
  EXPECT_EQ(list.Scan("SIM", {"BENCH"})->ConnPort(), "BENCH");
  // The pattern fits both LAB1 and LAB2; the first in system order is returned.
  EXPECT_EQ(list.Scan("SIM", {"LAB*"})->ConnPort(), "LAB1");
  EXPECT_EQ(list.Scan("SIM", {"NOPE"}), nullptr);
  EXPECT_EQ(list.Find("SIM", "LAB2", {})->ConnPort(), "LAB2");
  // Hints narrow a search by port too: LAB2 exists, but the hint leaves only BENCH to look at. A
  // port that is not found gives null, whereas an unknown interface throws.
  EXPECT_EQ(list.Find("SIM", "LAB2", {"BENCH"}), nullptr);
  EXPECT_EQ(list.Find("SIM", "LAB9", {}), nullptr);
  EXPECT_THROW(list.Scan("USB", {}), Kor::Error);
}

TEST_F(ConnectionTest, ScanFailureCanBeInjected) {
  Kor::Sim::InjectFault("ConnectionList.Scan", {.text = "USB bus error"});
  Kor::ConnectionList list;
  try {
    list.Scan();
    FAIL() << "scan should fail";
  } catch (const Kor::Error& error) {
    EXPECT_STREQ(error.what(), "USB bus error");
  }
  // The injected fault is used up by the first scan, so the same list works again without clearing
  // anything.
  EXPECT_EQ(list.Scan().size(), 1u);
}

// What a system and its units answer, on either transport.
class SystemTest : public DeviceTest {
 protected:
  // Turns plain device ports into what the current transport reports; over TCP each gets the
  // server's address in front. That address is read from the shared server, so call Scan() first,
  // which starts it.
  std::vector<std::string> ConnPorts(const std::vector<std::string>& ports) const {
    std::vector<std::string> shown;
    for (const auto& port : ports) shown.push_back(ConnPort(port));
    return shown;
  }
};

TEST_F(SystemTest, ScanListsSystemsInOrderWithTheirModels) {
  UseSystems("Keth;Orta;Orta:port=USB3");
  const auto systems = Scan();
  ASSERT_EQ(Ports(systems), ConnPorts({"SIM0", "SIM1", "USB3"}));
  EXPECT_EQ(systems[0]->Synth().Model(), "Keth");
  EXPECT_EQ(systems[1]->Synth().Model(), "Orta");
  EXPECT_EQ(systems[1]->Ctlr().Model(), "Orta");
  EXPECT_FALSE(systems[1]->Ctlr().Description().empty());
}

TEST_F(SystemTest, VersionsAreReportedPerUnit) {
  // The two units get different versions so that an answer taken from the wrong unit would show.
  UseSystems("Orta:ctlr_fw=2.0.1:synth_fw=1.9.0");
  auto system = Scan().at(0);
  EXPECT_EQ(system->Ctlr().GetVersion().ToString(), "2.0.1");
  EXPECT_EQ(system->Synth().GetVersion().ToString(), "1.9.0");
  EXPECT_FALSE(Kor::LibVersion::GetVersion().empty());
}

TEST_F(SystemTest, AConnectedSystemAnswersAndADisconnectedOneRefusesCommands) {
  auto system = ConnectedSystem();
  EXPECT_EQ(system->ConnPort(), ConnPort("SIM0"));
  EXPECT_EQ(system->Ctlr().Model(), "Orta");
  EXPECT_EQ(system->Synth().Model(), "Orta");
  EXPECT_EQ(system->Ctlr().GetVersion(), (Kor::FWVersion{1, 4, 2}));
  EXPECT_TRUE(system->Ctlr().IsValid());
  EXPECT_FALSE(system->Ctlr().Description().empty());
  EXPECT_TRUE(system->Open());
  system->Connect();  // again: succeeds at once
  system->Disconnect();
  EXPECT_FALSE(system->Ctlr().IsValid());
  // A try block rather than EXPECT_THROW, because the message matters too. It names the device as
  // plain SIM0 on both transports, without the server address that ConnPort() adds over TCP.
  try {
    Kor::VCO(system).ApplyDigitalGain(Kor::VCOGain::X2);
    FAIL() << "a disconnected system took a command";
  } catch (const Kor::Error& error) {
    EXPECT_EQ(std::string(error.what()), "System SIM0 is not connected");
  }
}

TEST_F(SystemTest, DeviceIsTheSameAcrossScans) {
  // The handle from this scan is dropped at the end of the statement. The second scan's handle is
  // valid without a Connect() of its own, so the connection belongs to the device and not to the
  // handle.
  Scan().at(0)->Connect();
  EXPECT_TRUE(Scan().at(0)->Synth().IsValid());
}

TEST_F(SystemTest, InvalidSynthesiserAndDisconnect) {
  // Only the synthesiser is marked invalid: connecting still succeeds and the controller stays
  // valid until the disconnect.
  UseSystems("Orta:valid=0");
  auto system = ConnectedSystem();
  EXPECT_TRUE(system->Ctlr().IsValid());
  EXPECT_FALSE(system->Synth().IsValid());
  system->Disconnect();
  EXPECT_FALSE(system->Ctlr().IsValid());
  // Building the VCO on a disconnected system is allowed; only the command sent through it throws.
  Kor::VCO vco(system);
  EXPECT_THROW(vco.ApplyDigitalGain(Kor::VCOGain::X2), Kor::Error);
}

// One way a system can be reached, with the expected result of Connect(), Open() and a second
// Connect(), called in that order on the same system.
struct ReachCase {
  std::string reach;  // as the systems text writes it
  bool connect_ok;
  // Three outcomes, because Open() can report failure either by throwing or by returning false.
  enum { Throws, False, True } open;
  bool second_connect_ok;
};

// GoogleTest finds this overload through the type's namespace and uses it to show the case in
// failure output.
void PrintTo(const ReachCase& c, std::ostream* out) { *out << c.reach; }

class ReachTest : public DeviceTest, public ::testing::WithParamInterface<ReachCase> {};

// The order of calls is what is tested. For "open-succeeds" the first Connect() throws, Open()
// returns true, and only then does Connect() succeed; for "open-false" the second Connect() fails
// as well.
TEST_P(ReachTest, ConnectOpenFallbacks) {
  const auto param = GetParam();
  UseSystems("Orta:reach=" + param.reach);
  auto system = Scan().at(0);

  if (param.connect_ok) {
    EXPECT_NO_THROW(system->Connect());
  } else {
    EXPECT_THROW(system->Connect(), Kor::Error);
    EXPECT_FALSE(system->Synth().IsValid());
  }
  switch (param.open) {
    case ReachCase::Throws:
      EXPECT_THROW(system->Open(), Kor::Error);
      break;
    case ReachCase::False:
      EXPECT_FALSE(system->Open());
      break;
    case ReachCase::True:
      EXPECT_TRUE(system->Open());
      break;
  }
  if (param.second_connect_ok) {
    EXPECT_NO_THROW(system->Connect());
    EXPECT_TRUE(system->Synth().IsValid());
  } else {
    EXPECT_THROW(system->Connect(), Kor::Error);
  }
}

INSTANTIATE_TEST_SUITE_P(AllReaches, ReachTest,
                         ::testing::Values(ReachCase{"reachable", true, ReachCase::True, true},
                                           ReachCase{"open-fails", false, ReachCase::Throws, false},
                                           ReachCase{"open-false", false, ReachCase::False, false},
                                           ReachCase{"open-succeeds", false, ReachCase::True,
                                                     true}),
                         [](const auto& test) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so "open-fails" becomes "openfails".
                           auto name = test.param.reach;
                           std::erase(name, '-');
                           return name;
                         });

struct ParseCase {
  std::string text;
  // Compared only when the text parses; the zeros in the failing cases are never looked at.
  std::size_t count;
  std::string error;  // empty: parses
};

// Cut to 80 characters because some cases hold texts of over 5000.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << '"' << c.text.substr(0, 80) << '"'; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, SystemListText) {
  const auto& param = GetParam();
  if (param.error.empty()) {
    EXPECT_EQ(Kor::Sim::ParseSystems(param.text).size(), param.count);
    return;
  }
  // Outside text is quoted shortened.
  EXPECT_LT(param.error.size(), 200u);
  try {
    Kor::Sim::ParseSystems(param.text);
    FAIL() << "should not parse: " << param.text;
  } catch (const Kor::Error& error) {
    // A substring match, so a case may give just the telling part of the message, such as "Bad
    // firmware version".
    EXPECT_NE(std::string(error.what()).find(param.error), std::string::npos) << error.what();
  }
}

// Ports must be unique after defaults are filled in: in "Orta:port=SIM1;Orta" the second system
// sits at position 1, gets SIM1 and clashes. A trailing semicolon counts as one more system with
// an empty model name. A port of 5000 characters is accepted, but an unknown option that long is
// quoted cut short, ending in "...".
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTest,
    ::testing::Values(ParseCase{"Orta", 1, ""}, ParseCase{" none ", 0, ""},
                      ParseCase{"Orta;Keth", 2, ""},
                      ParseCase{"Orta:ctlr_fw=1.2.3:synth_fw=1.2.4:reach=open-false:valid=0", 1,
                                ""},
                      ParseCase{"Orta:description=Bench unit:port=B1", 1, ""},
                      ParseCase{"orta", 0, "Unknown simulated model 'orta'"},
                      ParseCase{"Orta;", 0, "Unknown simulated model ''"},
                      ParseCase{"Orta:fw=1.2", 0, "Bad firmware version '1.2'"},
                      ParseCase{"Orta:fw=1.x.3", 0, "Bad firmware version"},
                      ParseCase{"Orta:reach=maybe", 0, "Bad reach 'maybe'"},
                      ParseCase{"Orta:colour=red", 0, "Unknown simulated system option 'colour'"},
                      ParseCase{"Orta:valid", 0, "Bad simulated system option 'valid'"},
                      ParseCase{"Orta:port=SIM1;Orta", 0, "Duplicate port 'SIM1'"},
                      ParseCase{"Orta:port=A;Keth:port=A", 0, "Duplicate port 'A'"},
                      ParseCase{"Orta:port=" + std::string(5000, 'x'), 1, ""},
                      ParseCase{"Orta:" + std::string(5000, 'x') + "=1", 0,
                                "Unknown simulated system option 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'"}));

}  // namespace
}  // namespace korlib_test

namespace korlib_test {
namespace {

TEST_F(ConnectionTest, DuplicatePortsAreRefused) {
  // The clash is found here as well when systems are given as specs: the unnamed second one takes
  // SIM1 from its position.
  EXPECT_THROW(Kor::Sim::SetSystems({SystemSpec{.port = "SIM1"}, SystemSpec{}}), Kor::Error);
  Kor::ConnectionList list;
  EXPECT_THROW(list.Settings("SIM", Kor::SimulatorSettings("Orta:port=SIM1;Orta")), Kor::Error);
}

// While enabled, finds a system only a second after the deadline; otherwise nothing, at once.
std::atomic<bool> g_slow_module_enabled{false};

class SlowModule : public Kor::detail::ConnectionModule {
 public:
  std::string Name() const override { return "SLOWTEST"; }
  void Configure(const Kor::IConnectionSettings&) override {}
  std::vector<Kor::KORSystem> Discover(Clock::time_point deadline,
                                       const std::vector<std::string>&) override {
    // The module is registered for the whole process, so while disabled it must answer at once or
    // it would slow the scans of other tests.
    if (!g_slow_module_enabled) return {};
    std::this_thread::sleep_until(deadline + std::chrono::seconds(1));
    // One null entry, not an empty list, so that a late answer wrongly accepted would change the
    // scan's result.
    return {nullptr};
  }
};

TEST_F(ConnectionTest, ModulesScanAtOnceAndALateOneCostsNoMoreThanTheTimeout) {
  // A static initialiser runs once per process, so repeating the test does not register a second
  // module.
  static const bool registered = [] {
    Kor::detail::RegisterModule([] { return std::make_shared<SlowModule>(); });
    return true;
  }();
  ASSERT_TRUE(registered);
  g_slow_module_enabled = true;
  // A time-out long enough for the simulator to answer on a loaded machine: the slow module has
  // not answered by then, and adds nothing.
  Kor::ConnectionList list(std::chrono::seconds(2));
  EXPECT_EQ(Ports(list.Scan()), (std::vector<std::string>{"SIM0"}));
  EXPECT_EQ(list.Scan("SLOWTEST", {}), nullptr);
  g_slow_module_enabled = false;
}

TEST_F(ConnectionTest, SimulatorThatAnswersAfterTheTimeoutFindsNothing) {
  // Starts from the current timing so that only the scan delay changes.
  auto timing = Kor::Sim::CurrentTiming();
  timing.scan = std::chrono::seconds(30);
  Kor::Sim::SetTiming(timing);
  // The simulator needs 30 seconds against a limit of 20 milliseconds; the scan then returns an
  // empty list and does not throw.
  EXPECT_TRUE(Kor::ConnectionList(std::chrono::milliseconds(20)).Scan().empty());
  timing.scan = std::chrono::milliseconds(0);
  Kor::Sim::SetTiming(timing);
  // A scan ends as soon as every module has answered, so a long time-out costs nothing here and
  // keeps a slow, loaded machine (or a sanitizer) from missing the simulator.
  EXPECT_EQ(Kor::ConnectionList(std::chrono::seconds(10)).Scan().size(), 1u);
}

TEST_F(ConnectionTest, SettingsAndScanOnTwoThreads) {
  Kor::ConnectionList list;
  std::thread configuring([&] {
    for (int i = 0; i < 200; ++i) {
      // Even rounds configure two systems and odd rounds one. A scan that runs before the first
      // change finds the single default system, so 1 and 2 are the only counts allowed below.
      list.Settings("SIM", Kor::SimulatorSettings(i % 2 ? "Orta:port=A" : "Orta:port=A;Keth"));
    }
  });
  for (int i = 0; i < 200; ++i) {
    const auto count = list.Scan().size();
    // Must stay a non-fatal check: an ASSERT would return before the join, and destroying a thread
    // that is still joinable ends the process.
    EXPECT_TRUE(count == 1 || count == 2) << count;
  }
  // The thread uses the list by reference, so it has to finish before the list goes out of scope.
  configuring.join();
}

}  // namespace
}  // namespace korlib_test
