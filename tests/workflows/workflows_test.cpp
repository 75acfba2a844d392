// The shared workflows on a simulated Orta, without any toolkit: what a front end sees through the
// hooks while tables are downloaded, and which library operation a failure names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <korlib/korlib.h>
#include <korlib/sim.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "workflows/loaded_lut.h"
#include "workflows/startup_state.h"
#include "workflows/step_failure.h"
#include "workflows/table_transfer.h"

namespace {

using orta::TablePhase;

// A connected simulated Orta with short device delays and an empty journal.
class ConnectedOrta : public ::testing::Test {
 protected:
  // Leaves each test with one connected system and an empty journal, so that the tests count only
  // their own operations. If the scan does not find exactly one system, ASSERT_EQ leaves SetUp
  // with `system` still empty; GoogleTest then skips the test body but still runs TearDown.
  void SetUp() override {
    // One process per test (CTest runs each on its own), so the process id keeps them apart.
    _state = std::filesystem::temp_directory_path() /
             ("orta_workflows_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(_state);
    Kor::Sim::Reset();
    Kor::Sim::SetStateDirectory(_state);
    Kor::Sim::SetSystems({Kor::Sim::SystemSpec{}});
    Kor::Sim::SetTiming({.connect = std::chrono::milliseconds(1),
                         .read_voltage = std::chrono::milliseconds(1),
                         .download = std::chrono::milliseconds(5),
                         .verify = std::chrono::milliseconds(5),
                         .store = std::chrono::milliseconds(5)});
    Kor::ConnectionList list;
    const std::vector<Kor::KORSystem> systems = list.Scan();
    ASSERT_EQ(systems.size(), 1u);
    system = systems.front();
    system->Connect();
    Kor::Sim::ClearJournal();
  }
  void TearDown() override {
    // Undoes SetUp backwards: first the handle to the system, then the simulator that was given
    // the directory, then the directory itself.
    system.reset();
    Kor::Sim::Reset();
    std::filesystem::remove_all(_state);
  }

  static orta::LoadedLut sample(const char* name) {
    return orta::LoadedLut::load(std::string(ORTA_EXAMPLES_DIR) + "/" + name);
  }

  // The journal's operations from the first `op` on.
  static std::vector<std::string> ops_from(const std::string& op) {
    // If `op` never occurred the result is empty, so a count over it gives 0 instead of covering
    // the whole journal.
    const std::vector<std::string> all = Kor::Sim::JournalOps();
    auto first = all.begin();
    while (first != all.end() && *first != op) ++first;
    return {first, all.end()};
  }

  Kor::KORSystem system;

 private:
  std::filesystem::path _state;
};

// Counted after a phase that ends badly: the tests expect four of these, whether the phase timed
// out or was abandoned.
const std::string kUnsubscribe =
    "CompensationTableDownload.CompensationTableDownloadEventUnsubscribe";

TEST_F(ConnectedOrta, PerChannelDownloadShowsEachPhaseBeforeItStarts) {
  const orta::LoadedLut lut = sample("per_channel_2ch.lut");
  Kor::SignalPath sp(system);
  std::vector<std::pair<std::string, TablePhase>> begun;
  std::vector<std::size_t> journal_at_begin;
  int activated = 0;
  orta::DownloadHooks hooks;
  hooks.phase_begun = [&](const std::string& label, TablePhase phase) {
    begun.emplace_back(label, phase);
    // The journal's length at this moment serves below as an index: every operation before it was
    // recorded before the phase was announced.
    journal_at_begin.push_back(Kor::Sim::JournalOps().size());
  };
  hooks.paths_activated = [&] { ++activated; };

  EXPECT_EQ(orta::download_tables(system, &sp, lut, hooks),
            "Per-channel LUT downloaded and verified successfully: CH1, CH2");

  const std::vector<std::pair<std::string, TablePhase>> wanted{{"CH1 LUT", TablePhase::Download},
                                                               {"CH1 LUT", TablePhase::Verify},
                                                               {"CH2 LUT", TablePhase::Download},
                                                               {"CH2 LUT", TablePhase::Verify}};
  EXPECT_EQ(begun, wanted);
  // Two tables with two phases each make 4, the count a front end can ask for before the download
  // starts.
  EXPECT_EQ(orta::download_phase_count(lut), static_cast<int>(wanted.size()));
  // Once for the whole download, not once for each channel.
  EXPECT_EQ(activated, 1);
  // Each phase is announced before its start reaches the device.
  const std::vector<std::string> ops = Kor::Sim::JournalOps();
  for (std::size_t i = 0; i < journal_at_begin.size(); ++i) {
    const std::string start = begun[i].second == TablePhase::Download
                                  ? "CompensationTableDownload.StartDownload"
                                  : "CompensationTableDownload.StartVerify";
    // Counts the starts of the same kind that were recorded before phase i was announced.
    // Downloads and verifications alternate, so i / 2 of them belong to earlier tables: 0 for
    // phases 0 and 1 (CH1), 1 for phases 2 and 3 (CH2). A start sent before its announcement would
    // make the count one too high.
    std::size_t starts_before = 0;
    for (std::size_t j = 0; j < journal_at_begin[i]; ++j) starts_before += ops[j] == start;
    EXPECT_EQ(starts_before, i / 2) << "phase " << i;
  }
}

TEST_F(ConnectedOrta, APhaseWithoutItsEventTimesOutUnderItsStartAndRemovesItsSubscriptions) {
  const orta::LoadedLut lut = sample("global_40-120MHz.lut");
  Kor::Sim::InjectFault("CompensationTableDownload.StartVerify",
                        {.kind = Kor::Sim::Fault::Kind::NoEvent});
  int between = 0;
  orta::DownloadHooks hooks;
  // Keeps the wait for the missing event short, while leaving ample room for the simulated
  // download of 5 ms that has to succeed first.
  hooks.phase_time_limit_s = 0.5;
  // These checks accept calls in the verify phase only. They rely on the download ending before
  // its first wait is over, so a longer download time in SetUp could make them fail.
  hooks.between_waits = [&](const std::string& label, TablePhase phase) {
    EXPECT_EQ(label, "global LUT");
    EXPECT_EQ(phase, TablePhase::Verify);
    ++between;
  };
  try {
    orta::download_tables(system, nullptr, lut, hooks);
    // FAIL() records the failure and returns from the test; it throws nothing, so the handler
    // below cannot swallow it.
    FAIL() << "the verification never ended, yet the download succeeded";
  } catch (const orta::StepFailure& failure) {
    EXPECT_STREQ(failure.what(), "Timed out waiting for verify global LUT result");
    // The failure names the call that began the phase, although that call itself went through and
    // only its event stayed away.
    EXPECT_EQ(failure.operation(), "StartVerify");
  }
  EXPECT_GE(between, 1);
  // Starting at StartVerify leaves out subscriptions removed by the download phase before it, so
  // the four belong to the verification.
  const std::vector<std::string> after = ops_from("CompensationTableDownload.StartVerify");
  EXPECT_EQ(std::count(after.begin(), after.end(), kUnsubscribe), 4);
}

TEST_F(ConnectedOrta, AbandonedDownloadSaysWhichTablesWereFinished) {
  const orta::LoadedLut lut = sample("per_channel_2ch.lut");
  // The second table's verification never ends; the front end gives up while it waits.
  Kor::Sim::InjectFault("CompensationTableDownload.StartVerify",
                        {.kind = Kor::Sim::Fault::Kind::NoEvent, .skip = 1});
  orta::DownloadHooks hooks;
  hooks.between_waits = [](const std::string& label, TablePhase phase) {
    // The hook may also be called while earlier phases wait. Throwing only here means that CH1 has
    // been downloaded and verified by then, which is what the message must say.
    if (label == "CH2 LUT" && phase == TablePhase::Verify) {
      throw orta::DownloadAbandoned("given up.");
    }
  };
  try {
    orta::download_tables(system, nullptr, lut, hooks);
    FAIL() << "the download was abandoned, yet it succeeded";
  } catch (const orta::DownloadAbandoned& abandoned) {
    // download_tables lets the hook's exception reach its caller with the finished tables added:
    // "given up." goes in and the longer text comes out.
    EXPECT_STREQ(abandoned.what(), "given up. Downloaded and verified before it: CH1 LUT.");
  }
  // ops_from() would begin at the first StartVerify, which is CH1's. The search runs backwards to
  // find CH2's, and the range from rbegin() to it holds just the operations recorded after it.
  const std::vector<std::string> ops = Kor::Sim::JournalOps();
  const auto last_verify =
      std::find(ops.rbegin(), ops.rend(), "CompensationTableDownload.StartVerify");
  // Without a match the range would be the whole journal, and the count below would mean nothing.
  ASSERT_NE(last_verify, ops.rend());
  EXPECT_EQ(std::count(ops.rbegin(), last_verify, kUnsubscribe), 4);
}

struct StoreNameCase {
  const char* name;
  const char* typed;
  const char* base;  // nullptr: refused
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Failure messages then show the case's name instead of its bytes.
void PrintTo(const StoreNameCase& c, std::ostream* out) { *out << c.name; }

class StoreName : public ::testing::TestWithParam<StoreNameCase> {};

TEST_P(StoreName, FollowsTheRule) {
  const StoreNameCase& c = GetParam();
  if (c.base != nullptr) {
    EXPECT_EQ(orta::validated_store_name(c.typed), c.base);
    return;
  }
  try {
    orta::validated_store_name(c.typed);
    FAIL() << "accepted '" << c.typed << "'";
  } catch (const orta::StepFailure& refused) {
    EXPECT_STREQ(refused.what(),
                 "Stored name must be 1-24 characters using only letters, numbers, '_' or '-'.");
    // An empty operation marks a failure that no library call caused.
    EXPECT_EQ(refused.operation(), "");
  }
}

// The cases lie on both sides of each rule: 24 letters pass and 25 do not; white space is trimmed
// at the ends but refused inside. A blank name is empty once trimmed. The accented letter is given
// as its two UTF-8 bytes, neither of which is an allowed character.
INSTANTIATE_TEST_SUITE_P(
    Names, StoreName,
    ::testing::Values(StoreNameCase{"trimmed", " LUT_9 ", "LUT_9"},
                      StoreNameCase{"trimmed_tab_and_line_feed", "\tA-b_1\n", "A-b_1"},
                      StoreNameCase{"24_characters", "abcdefghijklmnopqrstuvwx",
                                    "abcdefghijklmnopqrstuvwx"},
                      StoreNameCase{"25_characters", "abcdefghijklmnopqrstuvwxy", nullptr},
                      StoreNameCase{"empty", "", nullptr}, StoreNameCase{"blank", "   ", nullptr},
                      StoreNameCase{"inner_space", "has space", nullptr},
                      StoreNameCase{"non_ascii_letter", "caf\xc3\xa9", nullptr},
                      StoreNameCase{"full_stop", "a.b", nullptr},
                      StoreNameCase{"slash", "a/b", nullptr}));

// One injected fault and what must be seen of it. `text` is only the beginning of the expected
// message; an empty one accepts any message.
struct SaveFaultCase {
  const char* name;
  const char* op;
  Kor::Sim::Fault::Kind kind;
  const char* operation;  // what the failure names
  const char* text;
  bool connection_lost;
  bool vco_state_saved;  // SaveStartupState reached the device
};
void PrintTo(const SaveFaultCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test beside the one ConnectedOrta already has.
class SaveStartupState : public ConnectedOrta,
                         public ::testing::WithParamInterface<SaveFaultCase> {};

TEST_P(SaveStartupState, NamesTheCallThatFailed) {
  const SaveFaultCase& c = GetParam();
  Kor::SystemFunc sysf(system);
  Kor::VCO vco(system);
  Kor::Sim::InjectFault(c.op, {.kind = c.kind, .text = "Injected fault"});
  // Cleared after the wrappers are built, so that the count at the end covers the save alone.
  Kor::Sim::ClearJournal();
  try {
    orta::save_startup_state(sysf, vco, {}, {});
    FAIL() << "the save succeeded";
  } catch (const orta::StepFailure& failure) {
    EXPECT_EQ(failure.operation(), c.operation);
    // Position 0 means that the message starts with the text; an empty text is found there in
    // every message.
    EXPECT_EQ(std::string(failure.what()).find(c.text), 0u) << failure.what();
    EXPECT_EQ(failure.connection_lost(), c.connection_lost);
  }
  const std::vector<std::string> ops = Kor::Sim::JournalOps();
  // The configuration is stored before the VCO state. When storing fails, the VCO save must not
  // reach the device (0); when the VCO save itself fails, it did reach it (1).
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "VCO.SaveStartupState"), c.vco_state_saved ? 1 : 0);
}

using Kind = Kor::Sim::Fault::Kind;
// ReturnFalse must turn into a failure with a text of its own, while Throw must pass the injected
// text on. Only the lost connection sets connection_lost, which keeps it apart from an ordinary
// failure of the same call.
INSTANTIATE_TEST_SUITE_P(
    Faults, SaveStartupState,
    ::testing::Values(SaveFaultCase{"store_answers_false", "SystemFunc.StoreStartupConfig",
                                    Kind::ReturnFalse, "StoreStartupConfig",
                                    "StoreStartupConfig returned False", false, false},
                      SaveFaultCase{"store_fails", "SystemFunc.StoreStartupConfig", Kind::Throw,
                                    "StoreStartupConfig", "Injected fault", false, false},
                      SaveFaultCase{"store_loses_the_connection", "SystemFunc.StoreStartupConfig",
                                    Kind::ConnectionLost, "StoreStartupConfig", "", true, false},
                      SaveFaultCase{"vco_save_answers_false", "VCO.SaveStartupState",
                                    Kind::ReturnFalse, "SaveStartupState",
                                    "SaveStartupState returned False", false, true}));

// Needs no device, hence no fixture. 99.996 checks that values are rounded, not cut off: it shows
// as 100.00. The two bypass flags differ, so swapping them would show.
TEST(SavedText, ShowsWhatWasSavedWithTwoDecimals) {
  const orta::DriveStartupValues drive{.dds = Kor::Percent(12.3),
                                       .w1 = Kor::Percent(0.0),
                                       .w2 = Kor::Percent(99.996),
                                       .amp_en = true};
  EXPECT_EQ(orta::saved_text(drive, {.phase_bypass = true, .amp_bypass = false}),
            "Saved startup state to device:\n"
            "- VCO settings (frequency, gain, routing, etc.)\n"
            "- DDS: 12.30%\n"
            "- CH1 (W1): 0.00%\n"
            "- CH2 (W2): 100.00%\n"
            "- Amplifier: ON\n"
            "- Phase Compensation: BYPASSED\n"
            "- Amplitude Compensation: ENABLED\n");
}

}  // namespace
