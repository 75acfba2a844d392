// Discovery, system selection and the connect/open behaviour of simulated systems.
#include <cstdlib>

#include "sim_fixture.h"

namespace korlib_test {
namespace {

using Kor::Sim::Reach;
using Kor::Sim::SystemSpec;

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
  EXPECT_EQ(Ports(list.Scan()), (std::vector<std::string>{"SIM0", "LAB7"}));
  ::setenv("KOR_SIM_SYSTEMS", "", 1);
  EXPECT_TRUE(list.Scan().empty());
  ::setenv("KOR_SIM_SYSTEMS", "Orta;Zeta", 1);
  EXPECT_THROW(list.Scan(), Kor::Error);
  ::unsetenv("KOR_SIM_SYSTEMS");
}

TEST_F(ConnectionTest, ScanListsSystemsInOrderWithTheirModels) {
  Kor::Sim::SetSystems({SystemSpec{.model = "Keth"}, SystemSpec{}, SystemSpec{.port = "USB3"}});
  Kor::ConnectionList list;
  const auto systems = list.Scan();
  ASSERT_EQ(Ports(systems), (std::vector<std::string>{"SIM0", "SIM1", "USB3"}));
  EXPECT_EQ(systems[0]->Synth().Model(), "Keth");
  EXPECT_EQ(systems[1]->Synth().Model(), "Orta");
  EXPECT_EQ(systems[1]->Ctlr().Model(), "Orta");
  EXPECT_FALSE(systems[1]->Ctlr().Description().empty());
}

TEST_F(ConnectionTest, VersionsAreReportedPerUnit) {
  Kor::Sim::SetSystems({SystemSpec{.controller_fw = {2, 0, 1}, .synth_fw = {1, 9, 0}}});
  auto system = Kor::ConnectionList().Scan().at(0);
  EXPECT_EQ(system->Ctlr().GetVersion().ToString(), "2.0.1");
  EXPECT_EQ(system->Synth().GetVersion().ToString(), "1.9.0");
  EXPECT_FALSE(Kor::LibVersion::GetVersion().empty());
}

TEST_F(ConnectionTest, SettingsChooseTheSystemsOfOneList) {
  Kor::ConnectionList configured;
  configured.Settings("SIM", Kor::SimulatorSettings("Orta:port=A;Orta:port=B"));
  EXPECT_EQ(Ports(configured.Scan()), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Ports(Kor::ConnectionList().Scan()), (std::vector<std::string>{"SIM0"}));

  struct OtherSettings : Kor::IConnectionSettings {};
  EXPECT_THROW(configured.Settings("SIM", OtherSettings{}), Kor::Error);
  EXPECT_THROW(configured.Settings("USB", Kor::SimulatorSettings("Orta")), Kor::Error);
}

TEST_F(ConnectionTest, ScanOfOneInterfaceAndFindHonourHints) {
  Kor::Sim::SetSystems(
      {SystemSpec{.port = "LAB1"}, SystemSpec{.port = "LAB2"}, SystemSpec{.port = "BENCH"}});
  Kor::ConnectionList list;
  EXPECT_EQ(list.Scan("SIM", {})->ConnPort(), "LAB1");
  EXPECT_EQ(list.Scan("SIM", {"BENCH"})->ConnPort(), "BENCH");
  EXPECT_EQ(list.Scan("SIM", {"LAB*"})->ConnPort(), "LAB1");
  EXPECT_EQ(list.Scan("SIM", {"NOPE"}), nullptr);
  EXPECT_EQ(list.Find("SIM", "LAB2", {})->ConnPort(), "LAB2");
  EXPECT_EQ(list.Find("SIM", "LAB2", {"BENCH"}), nullptr);
  EXPECT_EQ(list.Find("SIM", "LAB9", {}), nullptr);
  EXPECT_THROW(list.Scan("TCP", {}), Kor::Error);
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
  EXPECT_EQ(list.Scan().size(), 1u);
}

TEST_F(ConnectionTest, DeviceIsTheSameAcrossScans) {
  Kor::ConnectionList list;
  list.Scan().at(0)->Connect();
  EXPECT_TRUE(list.Scan().at(0)->Synth().IsValid());
}

struct ReachCase {
  Reach reach;
  bool connect_ok;
  enum { Throws, False, True } open;
  bool second_connect_ok;
};

void PrintTo(const ReachCase& c, std::ostream* out) {
  *out << "reach " << static_cast<int>(c.reach);
}

class ReachTest : public SimTest, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(ReachTest, ConnectOpenFallbacks) {
  const auto param = GetParam();
  Kor::Sim::SetSystems({SystemSpec{.reach = param.reach}});
  auto system = Kor::ConnectionList().Scan().at(0);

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

INSTANTIATE_TEST_SUITE_P(
    AllReaches, ReachTest,
    ::testing::Values(ReachCase{Reach::Reachable, true, ReachCase::True, true},
                      ReachCase{Reach::OpenFails, false, ReachCase::Throws, false},
                      ReachCase{Reach::OpenFalse, false, ReachCase::False, false},
                      ReachCase{Reach::OpenSucceeds, false, ReachCase::True, true}));

TEST_F(ConnectionTest, InvalidSynthesiserAndDisconnect) {
  Kor::Sim::SetSystems({SystemSpec{.synth_valid = false}});
  auto system = ConnectedSystem();
  EXPECT_TRUE(system->Ctlr().IsValid());
  EXPECT_FALSE(system->Synth().IsValid());
  system->Disconnect();
  EXPECT_FALSE(system->Ctlr().IsValid());
  Kor::VCO vco(system);
  EXPECT_THROW(vco.ApplyDigitalGain(Kor::VCOGain::X2), Kor::Error);
}

struct ParseCase {
  std::string text;
  std::size_t count;
  std::string error;  // empty: parses
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, SystemListText) {
  const auto& param = GetParam();
  if (param.error.empty()) {
    EXPECT_EQ(Kor::Sim::ParseSystems(param.text).size(), param.count);
    return;
  }
  try {
    Kor::Sim::ParseSystems(param.text);
    FAIL() << "should not parse: " << param.text;
  } catch (const Kor::Error& error) {
    EXPECT_NE(std::string(error.what()).find(param.error), std::string::npos) << error.what();
  }
}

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
                      ParseCase{"Orta:valid", 0, "Bad simulated system option 'valid'"}));

}  // namespace
}  // namespace korlib_test
