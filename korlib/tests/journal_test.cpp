// The command journal stays within its bound; the trace file gets every command as it arrives.
#include <cctype>
#include <fstream>

#include "sim_fixture.h"

namespace korlib_test {
namespace {

class JournalTest : public SimTest {};

// At five readings a second a program sends 18,000 commands an hour; the journal must not grow
// with them.
TEST_F(JournalTest, KeepsOnlyTheLatestCommands) {
  auto system = ConnectedSystem();
  Kor::SignalPath sp(system);
  const std::size_t total = Kor::Sim::kJournalCapacity + 2500;
  for (std::size_t i = 0; i < total; ++i) sp.UpdateDDSPowerLevel(Kor::Percent(i % 100));
  const auto journal = Kor::Sim::Journal();
  ASSERT_EQ(journal.size(), Kor::Sim::kJournalCapacity);
  EXPECT_EQ(journal.back().ToString(),
            "SignalPath.UpdateDDSPowerLevel(" + std::to_string((total - 1) % 100) + ")");
}

// "2026-12-15T06:44:57.123Z ": 'D' stands for any digit.
bool StartsWithUtcStamp(const std::string& line) {
  const std::string pattern = "DDDD-DD-DDTDD:DD:DD.DDDZ ";
  if (line.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (pattern[i] == 'D' ? !digit : line[i] != pattern[i]) return false;
  }
  return true;
}

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(JournalTest, TraceFileGetsOneLinePerCommandWithItsOutcome) {
  auto system = ConnectedSystem();
  const auto trace = state_dir / "trace.log";
  std::filesystem::create_directories(state_dir);
  Kor::Sim::SetTraceFile(trace);
  Kor::VCO vco(system);
  vco.Route(Kor::VCOOutput::CH1_FREQUENCY, Kor::VCOInput::A);
  vco.SetFrequencyRange(Kor::MHz(100), Kor::MHz(50), Kor::RFChannel(1));
  EXPECT_THROW(vco.SetConstantAmplitude(Kor::Percent(101), Kor::RFChannel(2)), Kor::Error);
  // Written as it goes: the lines are there before the trace is closed.
  const auto lines = Lines(trace);
  Kor::Sim::SetTraceFile({});
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_TRUE(StartsWithUtcStamp(line)) << line;
  EXPECT_TRUE(lines[0].ends_with(" SIM0 VCO.Route(CH1_FREQUENCY, A) ok")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" VCO.SetFrequencyRange(100, 50, ch1) false")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(
      " VCO.SetConstantAmplitude(101, ch2) Constant amplitude 101 % is outside the range 0-100 %"))
      << lines[2];
}

TEST_F(JournalTest, TraceThatCannotBeOpenedSaysSoOnceAndCommandsGoOn) {
  auto system = ConnectedSystem();
  testing::internal::CaptureStderr();
  Kor::Sim::SetTraceFile(state_dir / "no" / "such" / "dir" / "trace.log");
  EXPECT_TRUE(Kor::SignalPath(system).PhaseResync());
  const auto said = testing::internal::GetCapturedStderr();
  Kor::Sim::SetTraceFile({});
  EXPECT_NE(said.find("cannot open the command trace"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
}

}  // namespace
}  // namespace korlib_test
