// The simulated device's non-volatile memory: kept across restarts, defaults when damaged.
#include <fstream>

#include "sim_fixture.h"

namespace korlib_test {
namespace {

using Kor::Percent;

class NvMemoryTest : public SimTest {
 protected:
  // A new device instance on the same state directory, as after a power cycle.
  Kor::KORSystem Restart() {
    Kor::Sim::SetSystems({Kor::Sim::SystemSpec{}});
    return ConnectedSystem();
  }
  static std::string State(const std::string& key) {
    return Kor::Sim::State("SIM0", key).value_or("?");
  }
  std::filesystem::path File() const { return state_dir / "Orta-SIM0.json"; }
};

TEST_F(NvMemoryTest, StartupConfigurationAndVcoStateSurviveARestart) {
  {
    auto system = ConnectedSystem();
    Kor::SystemFunc sf(system);
    Kor::VCO vco(system);
    Kor::StartupConfiguration config;
    config.DDSPower = Percent(12.3);
    config.RFAmplitudeCh2 = Percent(80);
    config.RFGate = true;
    config.ImageUsePhaseCompensation = Kor::Compensation::BYPASS;
    EXPECT_TRUE(sf.StoreStartupConfig(config));
    EXPECT_TRUE(vco.ApplyDigitalGain(Kor::VCOGain::X8));
    EXPECT_TRUE(vco.SaveStartupState());
    EXPECT_TRUE(vco.ApplyDigitalGain(Kor::VCOGain::X2));  // not saved
  }
  auto system = Restart();
  EXPECT_EQ(State("nv.startup.dds"), "12.3");
  EXPECT_EQ(State("sp.dds"), "12.3");
  EXPECT_EQ(State("sp.wiper2"), "80");
  EXPECT_EQ(State("sys.amplifier"), "on");
  EXPECT_EQ(State("sp.compensation.phase"), "BYPASS");
  EXPECT_EQ(State("vco.gain"), "X8");
}

TEST_F(NvMemoryTest, DamagedOrForeignFilesGiveFactoryDefaults) {
  for (const std::string content :
       {"{ not json", "", "{\"format\": 1}", "{\"format\": 99, \"startup\": null}",
        "{\"format\":1,\"startup\":null,\"vco_state\":{\"gain\":\"X9\"},\"tables\":{}}"}) {
    std::filesystem::create_directories(state_dir);
    std::ofstream(File()) << content;
    Restart();
    EXPECT_EQ(State("nv.startup"), "none") << content;
    EXPECT_EQ(State("vco.gain"), "X1") << content;
    EXPECT_EQ(State("sp.dds"), "50") << content;
  }
}

TEST_F(NvMemoryTest, SavingReplacesADamagedFile) {
  std::filesystem::create_directories(state_dir);
  std::ofstream(File()) << "garbage";
  auto system = Restart();
  EXPECT_TRUE(Kor::VCO(system).SaveStartupState());
  Restart();
  EXPECT_EQ(State("nv.vco_state"), "saved");
}

TEST_F(NvMemoryTest, UnwritableMemoryFailsTheSaveWithAText) {
  // A regular file where the state directory should be makes every write fail.
  std::filesystem::create_directories(state_dir);
  const auto blocker = state_dir / "blocked";
  std::ofstream(blocker) << "x";
  Kor::Sim::SetStateDirectory(blocker / "sub");
  auto system = Restart();
  try {
    Kor::VCO(system).SaveStartupState();
    FAIL() << "save should fail";
  } catch (const Kor::Error& error) {
    EXPECT_NE(std::string(error.what()).find("Non-volatile memory"), std::string::npos);
  }
  EXPECT_EQ(State("nv.vco_state"), "none");
}

TEST_F(NvMemoryTest, PortNamesNeverEscapeTheStateDirectory) {
  Kor::Sim::SetSystems({Kor::Sim::SystemSpec{.port = "../../evil/x"}});
  auto system = Kor::ConnectionList().Scan().at(0);
  system->Connect();
  EXPECT_TRUE(Kor::VCO(system).SaveStartupState());
  EXPECT_TRUE(std::filesystem::exists(state_dir / "Orta-%2E%2E%2F%2E%2E%2Fevil%2Fx.json"));
}

}  // namespace
}  // namespace korlib_test
