// The simulated device's non-volatile memory: kept across restarts, defaults when damaged.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "sim/device_model.h"
#include "sim/nv_memory.h"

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
  // Why connecting failed, or "connected".
  static std::string ConnectFailure(const Kor::KORSystem& system) {
    try {
      system->Connect();
      return "connected";
    } catch (const Kor::Error& error) {
      return error.what();
    }
  }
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
       {"{ not json", "", "[1]", "{\"format\": 1}", "{\"format\": 99, \"startup\": null}",
        "{\"format\":2,\"port\":\"SIM7\",\"startup\":null,\"vco_state\":null,\"tables\":{}}",
        "{\"format\":2,\"port\":\"SIM0\",\"startup\":null,\"vco_state\":{\"gain\":\"X9\"},"
        "\"tables\":{}}"}) {
    std::filesystem::create_directories(state_dir);
    std::ofstream(File()) << content;
    testing::internal::CaptureStderr();
    Restart();
    const auto said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), content.empty() ? 1 : 1) << said;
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
  auto system = Restart();
  // The state directory replaced by a regular file after connecting makes every write fail.
  std::filesystem::remove_all(state_dir);
  std::ofstream(state_dir) << "x";
  try {
    Kor::VCO(system).SaveStartupState();
    FAIL() << "save should fail";
  } catch (const Kor::Error& error) {
    EXPECT_NE(std::string(error.what()).find("Non-volatile memory"), std::string::npos);
  }
  EXPECT_EQ(State("nv.vco_state"), "none");
  EXPECT_EQ(Kor::Sim::Journal().back().outcome, Kor::Sim::JournalEntry::Outcome::Failed);
  std::filesystem::remove(state_dir);
}

// Where no lock can be made, nothing would keep a second process from owning the device too.
TEST_F(NvMemoryTest, ConnectingIsRefusedWhenTheMemoryCannotBeLocked) {
  std::filesystem::create_directories(state_dir);
  const auto blocker = state_dir / "blocked";
  std::ofstream(blocker) << "x";
  Kor::Sim::SetStateDirectory(blocker / "sub");
  Kor::Sim::SetSystems({Kor::Sim::SystemSpec{}});
  auto system = Kor::ConnectionList().Scan().at(0);
  EXPECT_EQ(ConnectFailure(system),
            "System SIM0 cannot be connected: its non-volatile memory cannot be locked (" +
                (blocker / "sub" / "Orta-SIM0.json.lock").string() + ": Not a directory)");
  EXPECT_EQ(State("connected"), "off");
  // Once the lock can be made, connecting works.
  std::filesystem::remove(blocker);
  EXPECT_NO_THROW(system->Connect());
  EXPECT_EQ(State("connected"), "on");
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

namespace korlib_test {
namespace {

using Kor::Sim::detail::NvContents;
using Kor::Sim::detail::NvMemory;
using Kor::Sim::detail::StartupRecord;
using Kor::Sim::detail::StoredTable;

class NvFileTest : public NvMemoryTest {
 protected:
  void SetUp() override {
    NvMemoryTest::SetUp();
    std::filesystem::create_directories(state_dir);
  }
  NvContents Sample() const {
    NvContents contents;
    contents.startup = StartupRecord{.dds_power = 12.5};
    contents.tables["LUT1"] = StoredTable{{{40.0, 1.0, 0.5}, {120.0, 2.0, 0.25}}};
    return contents;
  }
  NvContents LoadBack(std::size_t expected_problems = 0) const {
    std::vector<std::string> problems;
    auto contents = NvMemory(File(), "SIM0").Load(problems);
    EXPECT_EQ(problems.size(), expected_problems);
    return contents;
  }
};

// A value JSON cannot hold, or a name that is not UTF-8, is refused with a text and costs nothing
// that is already stored.
TEST_F(NvFileTest, NonFiniteValuesAndBadNamesAreRefusedAndStoreNothing) {
  const NvMemory memory(File(), "SIM0");
  memory.Save(Sample());
  const Kor::Sim::detail::DeviceModel model(Kor::Sim::SystemSpec{.port = "SIM0"});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(model.WithTable({}, "LUT2", {{100.0, nan, 0.0}}), Kor::Error);
  EXPECT_THROW(model.WithTable({}, "LUT2", {{100.0, 1.0, inf}}), Kor::Error);
  EXPECT_THROW(model.WithTable({}, "bad\xff\xfename", {{100.0, 1.0, 0.0}}), Kor::Error);
  EXPECT_THROW(model.WithTable({}, std::string(65, 'n'), {}), Kor::Error);

  auto with_nan = Sample();
  with_nan.tables["LUT2"] = StoredTable{{{100.0, nan, 0.0}}};
  auto with_bad_name = Sample();
  with_bad_name.tables["bad\xc3"] = StoredTable{};
  for (const auto& contents : {with_nan, with_bad_name}) {
    try {
      memory.Save(contents);
      ADD_FAILURE() << "saved";
    } catch (const Kor::Error& error) {
      EXPECT_NE(std::string(error.what()).find("Non-volatile memory refused"), std::string::npos)
          << error.what();
    }
  }
  EXPECT_EQ(LoadBack(), Sample());
}

TEST_F(NvFileTest, EachSectionLoadsOnItsOwn) {
  std::ofstream(File()) << R"({"format":2,"port":"SIM0",
    "startup":{"dds_power":12.5,"amplitude_ch1":100.0,"amplitude_ch2":100.0,
               "amplitude_source":"INDEPENDENT","rf_gate":false,"amplitude_compensation":"ACTIVE",
               "phase_compensation":"ACTIVE","phase_resync_on_startup":true},
    "vco_state":{"gain":"X9"},
    "tables":{"LUT1":{"points":[{"frequency_mhz":40.0,"amplitude":1.0,"phase":0.5},
                                {"frequency_mhz":120.0,"amplitude":2.0,"phase":0.25}]},
              "BROKEN":{"points":[{"frequency_mhz":null}]}}})";
  const auto contents = LoadBack(2);
  EXPECT_EQ(contents.startup, Sample().startup);
  EXPECT_FALSE(contents.vco_state);
  EXPECT_EQ(contents.tables, Sample().tables);
}

struct ReadingFaultCase {
  std::string name;
  std::function<void(const std::filesystem::path&)> make;
};

void PrintTo(const ReadingFaultCase& c, std::ostream* out) { *out << c.name; }

class ReadingFaultTest : public NvFileTest,
                         public ::testing::WithParamInterface<ReadingFaultCase> {};

// Whatever lies at the memory file's path, the scan lists the device, which comes up with
// factory settings and says so in one line; nothing blocks, nothing big is read.
TEST_P(ReadingFaultTest, GivesFactoryDefaultsAndOneLine) {
  GetParam().make(File());
  testing::internal::CaptureStderr();
  auto systems = Kor::ConnectionList().Scan();
  const auto startup = systems.empty() ? "no device" : State("nv.startup");
  const auto said = testing::internal::GetCapturedStderr();
  ASSERT_EQ(systems.size(), 1u);
  EXPECT_EQ(startup, "none");
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("non-volatile memory of SIM0"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ReadingFaultTest,
    ::testing::Values(
        ReadingFaultCase{"Directory",
                         [](const auto& file) { std::filesystem::create_directories(file); }},
        ReadingFaultCase{"NamedPipe", [](const auto& file) { ::mkfifo(file.c_str(), 0600); }},
        ReadingFaultCase{"FiftyMegabytes",
                         [](const auto& file) {
                           std::ofstream(file) << "{}";
                           std::filesystem::resize_file(file, 50u << 20);
                         }},
        ReadingFaultCase{"LinkToADirectory",
                         [](const auto& file) {
                           std::filesystem::create_directories(file.parent_path() / "elsewhere");
                           std::filesystem::create_symlink(file.parent_path() / "elsewhere", file);
                         }}),
    [](const auto& test) { return test.param.name; });

TEST_F(NvFileTest, StoringBeyondTheCapacityIsRefused) {
  auto contents = Sample();
  // Each point takes over 40 bytes in the file.
  contents.tables["HUGE"].points.assign(Kor::Sim::detail::kNvCapacityBytes / 40, {100.0, 1.0, 0.5});
  try {
    NvMemory(File(), "SIM0").Save(contents);
    FAIL() << "stored";
  } catch (const Kor::Error& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("Non-volatile memory full")) << error.what();
  }
}

// Discovery never reads the memory: a device whose memory is nearly full is found, and it comes
// up with its tables when first used. A scan ends once every module has answered, so the long
// time-out costs nothing here.
TEST_F(NvFileTest, AScanFindsADeviceWhateverItsMemoryHolds) {
  NvContents contents;
  // Twice the four-channel example's tables, with as many digits as real tables have.
  auto& points = contents.tables["FULL"].points;
  for (std::size_t i = 0; i < 131072; ++i) {
    const double x = static_cast<double>(i);
    points.push_back({40.0 + x * 0.000610388, 1.0 + std::sin(x) * 0.123456789, x * 0.0027465});
  }
  NvMemory(File(), "SIM0").Save(contents);
  Kor::Sim::SetSystems({Kor::Sim::SystemSpec{}});  // forgets the device: the next scan powers it

  Kor::ConnectionList list(std::chrono::seconds(10));
  const auto systems = list.Scan();

  ASSERT_EQ(systems.size(), 1u);
  systems[0]->Connect();
  EXPECT_EQ(State("nv.table.FULL"), "131072");
}

TEST_F(NvFileTest, SaveSurvivesACrashBetweenWritingAndRenaming) {
  NvMemory memory(File(), "SIM0");
  memory.Save(Sample());
  memory.before_rename = [] { throw Kor::Error("power failed"); };
  auto changed = Sample();
  changed.startup->dds_power = 99.0;
  EXPECT_THROW(memory.Save(changed), Kor::Error);
  EXPECT_EQ(LoadBack(), Sample());
  // Nothing half-written is left beside the file.
  for (const auto& entry : std::filesystem::directory_iterator(state_dir)) {
    EXPECT_EQ(entry.path(), File()) << entry.path();
  }
}

TEST_F(NvFileTest, PortsMapToFilesOneToOne) {
  using Kor::Sim::detail::NvFileName;
  EXPECT_EQ(NvFileName("Orta", "SIM0"), "Orta-SIM0.json");
  EXPECT_NE(NvFileName("Orta", "a/b"), NvFileName("Orta", "a.b"));
  EXPECT_NE(NvFileName("Orta", "a_b"), NvFileName("Orta", "a.b"));
  const std::string long_port(300, 'x');
  EXPECT_NE(NvFileName("Orta", long_port), NvFileName("Orta", long_port + "y"));
  EXPECT_LE(NvFileName("Orta", long_port + "/" + long_port).size(), 255u);
  EXPECT_EQ(NvFileName("Orta", ".."), "Orta-%2E%2E.json");
}

TEST_F(NvMemoryTest, OneProcessAtATimeOwnsADevicesMemory) {
  std::filesystem::create_directories(state_dir);
  // Another process holding the lock, as far as this one can tell: a lock of its own open file.
  auto lock_file = File();
  lock_file += ".lock";
  const int other = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  auto system = Kor::ConnectionList().Scan().at(0);
  EXPECT_EQ(ConnectFailure(system),
            "System SIM0 is in use by another process (its non-volatile memory is locked)");
  ::close(other);
  EXPECT_NO_THROW(system->Connect());
}

TEST_F(NvMemoryTest, PowerUpPutsEachStoredValueInItsPlace) {
  auto system = ConnectedSystem();
  Kor::StartupConfiguration config;
  config.RFAmplitudeCh1 = Percent(20);
  config.RFAmplitudeCh2 = Percent(70);
  config.AmplitudeControlSource = Kor::AmplitudeControl::WIPER_2;
  config.PhaseResyncOnStartup = true;
  ASSERT_TRUE(Kor::SystemFunc(system).StoreStartupConfig(config));
  Kor::Sim::InjectFault("SignalPath.PhaseResync", {.text = "kept"});
  const auto journalled = Kor::Sim::Journal().size();

  Kor::Sim::PowerCycle("SIM0");
  EXPECT_EQ(State("connected"), "off");
  EXPECT_EQ(State("sp.wiper1"), "20");
  EXPECT_EQ(State("sp.wiper2"), "70");
  EXPECT_EQ(State("sp.amplitude_source"), "WIPER_2");
  EXPECT_EQ(State("sp.power_on_resync"), "yes");
  // The journal and the faults survive the power cycle.
  EXPECT_EQ(Kor::Sim::Journal().size(), journalled);
  system->Connect();
  EXPECT_THROW(Kor::SignalPath(system).PhaseResync(), Kor::Error);

  config.PhaseResyncOnStartup = false;
  ASSERT_TRUE(Kor::SystemFunc(system).StoreStartupConfig(config));
  Kor::Sim::PowerCycle("SIM0");
  EXPECT_EQ(State("sp.power_on_resync"), "no");
  EXPECT_THROW(Kor::Sim::PowerCycle("NOSUCH"), Kor::Error);
}

TEST_F(NvMemoryTest, StoredRecordOutOfLimitsIsIgnoredAtPowerUp) {
  std::filesystem::create_directories(state_dir);
  std::ofstream(File()) << R"({"format":2,"port":"SIM0",
    "startup":{"dds_power":150.0,"amplitude_ch1":100.0,"amplitude_ch2":100.0,
               "amplitude_source":"INDEPENDENT","rf_gate":true,"amplitude_compensation":"ACTIVE",
               "phase_compensation":"ACTIVE","phase_resync_on_startup":true},
    "vco_state":null,"tables":{}})";
  testing::internal::CaptureStderr();
  Restart();
  const auto said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(State("sp.dds"), "50");
  EXPECT_EQ(State("sys.amplifier"), "off");
  EXPECT_EQ(State("nv.startup"), "none");
  EXPECT_NE(said.find("startup configuration out of limits"), std::string::npos) << said;
}

}  // namespace
}  // namespace korlib_test
