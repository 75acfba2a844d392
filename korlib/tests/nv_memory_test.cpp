// The simulated device's non-volatile memory: kept across restarts, defaults when damaged.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <regex>

#include "sim/device_model.h"
#include "sim/nv_memory.h"

#include "device_fixture.h"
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

// What the memory keeps across a power cycle, seen through the library and the simulation's
// controls only: on either transport.
class StoredSettingsTest : public DeviceTest {};

TEST_F(StoredSettingsTest, StartupConfigurationAndVcoStateSurviveAPowerCycle) {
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
  PowerCycle("SIM0");
  auto system = ConnectedSystem();
  EXPECT_EQ(State("nv.startup.dds"), "12.3");
  EXPECT_EQ(State("sp.dds"), "12.3");
  EXPECT_EQ(State("sp.wiper2"), "80");
  EXPECT_EQ(State("sys.amplifier"), "on");
  EXPECT_EQ(State("sp.compensation.phase"), "BYPASS");
  EXPECT_EQ(State("vco.gain"), "X8");
}

TEST_F(StoredSettingsTest, PowerUpPutsEachStoredValueInItsPlace) {
  auto system = ConnectedSystem();
  Kor::StartupConfiguration config;
  config.RFAmplitudeCh1 = Percent(20);
  config.RFAmplitudeCh2 = Percent(70);
  config.AmplitudeControlSource = Kor::AmplitudeControl::WIPER_2;
  config.PhaseResyncOnStartup = true;
  ASSERT_TRUE(Kor::SystemFunc(system).StoreStartupConfig(config));
  InjectFault("SignalPath.PhaseResync", {.text = "kept"});
  const auto journalled = Journal().size();

  PowerCycle("SIM0");
  EXPECT_EQ(State("connected"), "off");
  EXPECT_EQ(State("sp.wiper1"), "20");
  EXPECT_EQ(State("sp.wiper2"), "70");
  EXPECT_EQ(State("sp.amplitude_source"), "WIPER_2");
  EXPECT_EQ(State("sp.power_on_resync"), "yes");
  // The journal and the faults survive the power cycle.
  EXPECT_EQ(Journal().size(), journalled);
  system->Connect();
  EXPECT_THROW(Kor::SignalPath(system).PhaseResync(), Kor::Error);

  config.PhaseResyncOnStartup = false;
  ASSERT_TRUE(Kor::SystemFunc(system).StoreStartupConfig(config));
  PowerCycle("SIM0");
  EXPECT_EQ(State("sp.power_on_resync"), "no");
  EXPECT_THROW(PowerCycle("NOSUCH"), Kor::Error);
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

// A memory with something in every section, written as the device writes it: the startup
// configuration, the VCO state and three tables A, B and C, in this order in the file.
std::string SavedMemory(const std::filesystem::path& file) {
  auto contents = Kor::Sim::detail::DeviceModel(Kor::Sim::SystemSpec{}).WithVcoState({});
  contents.startup = StartupRecord{.dds_power = 12.5};
  for (const char* name : {"A", "B", "C"}) {
    contents.tables[name] = StoredTable{{{40.0, 1.0, 0.5}, {80.0, 1.5, 0.75}, {120.0, 2.0, 0.25}}};
  }
  NvMemory(file, "SIM0").Save(contents);
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Content(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct DamageCase {
  std::string name;
  std::function<std::string(std::string)> damage;
  std::string kept_startup_dds;
  std::string kept_vco_state;  // "saved" or "none"
  std::vector<std::string> kept_tables;
  std::string said;  // part of the line on standard error
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class DamagedMemoryTest : public NvFileTest, public ::testing::WithParamInterface<DamageCase> {};

// The damaged file goes aside whole before anything is written, what was whole in it loads and
// becomes the memory file, and the line on standard error says what was lost and what was kept.
TEST_P(DamagedMemoryTest, KeepsTheFileAsideAndRecoversWhatIsWhole) {
  const auto& c = GetParam();
  const auto damaged = c.damage(SavedMemory(File()));
  std::ofstream(File(), std::ios::binary | std::ios::trunc) << damaged;
  testing::internal::CaptureStderr();
  Restart();
  const auto said = testing::internal::GetCapturedStderr();

  const auto aside = state_dir / "Orta-SIM0.json.damaged-1";
  EXPECT_EQ(Content(aside), damaged);
  EXPECT_EQ(State("nv.startup.dds"), c.kept_startup_dds);
  EXPECT_EQ(State("nv.vco_state"), c.kept_vco_state);
  EXPECT_EQ(State("nv.tables"), std::to_string(c.kept_tables.size()));
  for (const auto& table : c.kept_tables) EXPECT_EQ(State("nv.table." + table), "3") << table;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(c.said), std::string::npos) << said;
  EXPECT_NE(said.find("the damaged file is kept as " + aside.string()), std::string::npos) << said;
  EXPECT_EQ(said.find("factory defaults in its place"), std::string::npos) << said;

  // What was kept is the memory file now: it loads whole, and nothing more goes aside.
  testing::internal::CaptureStderr();
  Restart();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(State("nv.tables"), std::to_string(c.kept_tables.size()));
  EXPECT_FALSE(std::filesystem::exists(state_dir / "Orta-SIM0.json.damaged-2"));
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedMemoryTest,
    ::testing::Values(
        DamageCase{"CutInTheThirdTable",
                   [](std::string text) { return text.substr(0, text.find("\"C\"") + 40); },
                   "12.5",
                   "none",
                   {"A", "B"},
                   "; kept startup configuration, 2 tables, factory defaults for the rest"},
        DamageCase{"SpoiltInTheSecondTable",
                   [](std::string text) {
                     text[text.find("\"B\"") + 30] = '#';
                     return text;
                   },
                   "12.5",
                   "none",
                   {"A"},
                   "; kept startup configuration, 1 table, factory defaults for the rest"},
        DamageCase{"OneTableUnreadable",
                   [](std::string text) {
                     const auto at = text.find("1.5", text.find("\"B\""));
                     return text.replace(at, 3, "\"x\"");
                   },
                   "12.5",
                   "saved",
                   {"A", "C"},
                   "table 'B' unreadable, left out; kept startup configuration, saved VCO state, "
                   "2 tables, factory defaults for the rest"}),
    [](const auto& test) { return test.param.name; });

// Each damage keeps its file; the oldest beyond three goes.
TEST_F(NvFileTest, AtMostThreeDamagedFilesAreKept) {
  auto system = ConnectedSystem();
  for (int i = 1; i <= 4; ++i) {
    std::ofstream(File()) << "damage " << i;
    testing::internal::CaptureStderr();
    Kor::Sim::PowerCycle("SIM0");
    testing::internal::GetCapturedStderr();
  }
  EXPECT_FALSE(std::filesystem::exists(File()));
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(Content(NvMemory(File(), "SIM0").DamagedFile(n)), "damage " + std::to_string(5 - n));
  }
  EXPECT_FALSE(std::filesystem::exists(NvMemory(File(), "SIM0").DamagedFile(4)));
}

// Saves cut short leave temporary files; the owner of the memory removes those that nobody holds
// when it reads the memory, and nothing else.
TEST_F(NvFileTest, StaleTemporaryFilesAreRemovedWhenTheMemoryIsRead) {
  const auto make = [&](const std::string& name) {
    std::ofstream(state_dir / name) << "half a memory";
    return state_dir / name;
  };
  const auto stale = make(".Orta-SIM0.json.a1B2c3");
  const auto held = make(".Orta-SIM0.json.Held00");
  const std::vector<std::filesystem::path> others = {
      make(".Orta-SIM0.json.short"), make(".Orta-SIM0.json.seven77"),
      make(".Orta-SIM1.json.a1B2c3"), make("Orta-SIM0.json.a1B2c3"),
      make(".Orta-SIM0.json.a-B2c3")};
  const auto target = make("target");
  std::filesystem::create_symlink(target, state_dir / ".Orta-SIM0.json.Link00");
  std::filesystem::create_directory(state_dir / ".Orta-SIM0.json.Dir000");
  // A save under way in another process holds its temporary file.
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  Restart();
  ::close(holder);

  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(held));
  for (const auto& other : others) EXPECT_TRUE(std::filesystem::exists(other)) << other;
  EXPECT_EQ(Content(target), "half a memory");
  EXPECT_TRUE(std::filesystem::is_symlink(state_dir / ".Orta-SIM0.json.Link00"));
  EXPECT_TRUE(std::filesystem::is_directory(state_dir / ".Orta-SIM0.json.Dir000"));
}

// While another process owns the memory, its folder is left as it is: the damaged file stays
// where it is and so do temporary files. Once this process owns it, both are dealt with.
TEST_F(NvFileTest, OnlyTheOwnerMovesOrRemovesFiles) {
  std::ofstream(File()) << "damaged";
  std::ofstream(state_dir / ".Orta-SIM0.json.a1B2c3") << "half a memory";
  const int other =
      ::open((state_dir / "Orta-SIM0.json.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  Kor::Sim::SetSystems({Kor::Sim::SystemSpec{}});
  auto system = Kor::ConnectionList().Scan().at(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(State("nv.startup"), "none");
  const auto said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("kept as"), std::string::npos) << said;
  EXPECT_EQ(Content(File()), "damaged");
  EXPECT_TRUE(std::filesystem::exists(state_dir / ".Orta-SIM0.json.a1B2c3"));

  ::close(other);
  testing::internal::CaptureStderr();
  system->Connect();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::filesystem::exists(File()));
  EXPECT_EQ(Content(state_dir / "Orta-SIM0.json.damaged-1"), "damaged");
  EXPECT_FALSE(std::filesystem::exists(state_dir / ".Orta-SIM0.json.a1B2c3"));
}

// Every place in the docs that states the memory's capacity states the code's figure.
TEST(NvMemoryDocs, StateTheCapacityOfTheCode) {
  using Kor::Sim::detail::kNvCapacityBytes;
  const std::map<std::string, std::vector<std::regex>> statements = {
      {"simulated-device.md",
       {std::regex(R"(\*\*Capacity\*\*: (\d+) MiB \(([\d,]+) bytes\))"),
        std::regex(R"(\((\d+) MiB, see)"), std::regex(R"(bytes needed, (\d+) available\))")}},
      {"user-guide.md", {std::regex(R"(memory holds at most (\d+) MiB)")}}};
  for (const auto& [doc, patterns] : statements) {
    std::ifstream in(std::filesystem::path(ORTA_DOCS_DIR) / doc);
    // Lines wrap anywhere: blanks and line ends count as one blank.
    const auto text = std::regex_replace(std::string(std::istreambuf_iterator<char>(in), {}),
                                         std::regex(R"(\s+)"), " ");
    ASSERT_FALSE(text.empty()) << doc;
    for (const auto& pattern : patterns) {
      int found = 0;
      for (std::sregex_iterator match(text.begin(), text.end(), pattern), end; match != end;
           ++match, ++found) {
        for (std::size_t group = 1; group < match->size(); ++group) {
          auto digits = match->str(static_cast<int>(group));
          std::erase(digits, ',');
          const auto stated = std::stoull(digits);
          EXPECT_TRUE(stated == kNvCapacityBytes || stated << 20 == kNvCapacityBytes)
              << doc << ": " << match->str();
        }
      }
      EXPECT_GE(found, 1) << doc << " no longer says the capacity where it did";
    }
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
