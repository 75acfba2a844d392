// The setup document: what the writer writes reads back the same, and what is wrong is refused
// with a text that names the key.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "full_setup.h"
#include "setups/setup_file.h"

namespace {

using orta::setups::ParseSetup;
using Doc = orta::setups::Setup;
using orta::setups::SetupError;
using orta::setups::SetupText;

// Checks the setup document in both directions: what is written must read back equal, and a faulty
// text, file or assignment must be refused with the expected message. Document wraps a settings
// fragment in an otherwise valid document, and its second argument replaces the version entry or
// adds further top-level keys, so a case differs from a good document in one place. RefusalOf
// turns the result of parsing into a string that the table of bad documents is compared with. The
// last test holds the written documentation and the example file against the same reader and
// writer.
std::string Document(const std::string& settings, const std::string& head = R"("version": 1)") {
  return R"({"format": "orta-setup", )" + head + R"(, "settings": )" + settings + "}";
}

// Acceptance comes back as a marker text, so a case that should have been refused fails with a
// readable comparison. An exception of another type is not caught and fails the test by itself.
std::string RefusalOf(const std::string& document) {
  try {
    ParseSetup(document);
  } catch (const SetupError& failure) {
    return failure.what();
  }
  return "(accepted)";
}

TEST(SetupFile, EverySettingKindReadsBackAsWritten) {
  const Doc full = setups_test::FullSetup();
  EXPECT_EQ(ParseSetup(SetupText(full)), full);

  Doc partial;
  // 0.1 has no exact binary form, so this shows that the number survives the text unchanged and
  // still passes the check for whole tenths of a percent.
  partial.settings.wipers[1] = 0.1;
  partial.settings.cic_filter = orta::setups::CicFilter{false, 0};
  // Lowest cutoff and highest stage count the reader takes (0.1-500 kHz, 1-8), so both limits are
  // shown to be inclusive.
  partial.settings.iir_filter = orta::setups::IirFilter{true, 0.1, 8};
  EXPECT_EQ(ParseSetup(SetupText(partial)), partial);

  // Absent settings are left out, and a filter that is off carries no parameters.
  const std::string text = SetupText(partial);
  EXPECT_EQ(text.find("dds_power"), std::string::npos) << text;
  // Only channel 2 has a wiper value, so an unset channel must be missing even inside a group that
  // is written.
  EXPECT_EQ(text.find("ch1"), std::string::npos) << text;
  // The match runs up to the closing brace, so a length written after "enabled" would break it. It
  // also fixes the indentation at two spaces a level.
  EXPECT_NE(text.find(R"("cic_filter": {
      "enabled": false
    })"),
            std::string::npos)
      << text;
}

TEST(SetupFile, WrittenFileReadsBackAndReplacesTheOldOneWhole) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("setups-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "bench.orta-setup";
  // The empty setup is written first so that the second write has an existing file to replace.
  orta::setups::WriteSetupFile(file, Doc{});
  orta::setups::WriteSetupFile(file, setups_test::FullSetup());
  EXPECT_EQ(orta::setups::ReadSetupFile(file), setups_test::FullSetup());
  // One entry means the temporary file used for writing has been renamed away, after both writes.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1)
      << "no temporary file left behind";
  std::filesystem::remove_all(dir);
}

// One row of the refusal table. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct BadDocument {
  const char* name;
  std::string document;
  std::string refusal;  // the start of the text, or all of it
};

class SetupFileRefuses : public ::testing::TestWithParam<BadDocument> {};

TEST_P(SetupFileRefuses, NamingTheKey) {
  const std::string refusal = RefusalOf(GetParam().document);
  // Compares just as many characters as the row gives, so a row may leave out the tail of a long
  // message. A message shorter than that is taken whole and fails the comparison without throwing.
  EXPECT_EQ(refusal.substr(0, GetParam().refusal.size()), GetParam().refusal) << refusal;
}

// Some rows pin down less obvious rules. A length of 8.0 is refused although it equals 8, because
// the number must be written as a whole one. 18446744073709551615 is the largest unsigned 64-bit
// value and must be reported as such, not wrapped to -1. 50.05 % is 500.5 tenths, so it falls
// between two steps. The oversized document also has an unknown key, yet its size is reported, so
// size is judged first; it comes to 70065 bytes, which the start "700" matches.
INSTANTIATE_TEST_SUITE_P(
    Table, SetupFileRefuses,
    ::testing::Values(
        BadDocument{"syntax", R"({"format": "orta-setup", "version": 1,)", "not a JSON document"},
        BadDocument{"not_an_object", "[1, 2]", "must be an object"},
        BadDocument{"other_kind", R"({"format": "lut", "version": 1, "settings": {}})",
                    "format: must be \"orta-setup\""},
        BadDocument{"no_version", R"({"format": "orta-setup", "settings": {}})",
                    "version: missing"},
        BadDocument{"newer_version", Document("{}", R"("version": 2)"),
                    "version: 2 is newer than this program reads (1)"},
        BadDocument{"version_as_text", Document("{}", R"("version": "1")"),
                    "version: must be a whole number from 1"},
        BadDocument{"no_settings", R"({"format": "orta-setup", "version": 1})",
                    "settings: missing"},
        BadDocument{"unknown_top_key", Document("{}", R"("version": 1, "colour": "red")"),
                    "colour: unknown key"},
        BadDocument{"unknown_row_key",
                    Document(R"({"routing": {"CH1_FREQUENCY": {"input": "A", "mode": "HOLD",
                                 "gain": 2}}})"),
                    "settings.routing.CH1_FREQUENCY.gain: unknown key"},
        BadDocument{"unknown_row", Document(R"({"routing": {"CH3_FREQUENCY": {}}})"),
                    "settings.routing.CH3_FREQUENCY: unknown key"},
        BadDocument{"frequency_above_device",
                    Document(R"({"frequency_range": {"ch1": {"lower": 40, "upper": 600}}})"),
                    "settings.frequency_range.ch1.upper: 600 MHz is outside the range 1-500 MHz"},
        BadDocument{"range_upside_down",
                    Document(R"({"amplitude_range": {"ch2": {"lower": 60, "upper": 40}}})"),
                    "settings.amplitude_range.ch2: lower must lie below upper"},
        BadDocument{"range_missing_upper",
                    Document(R"({"frequency_range": {"ch2": {"lower": 40}}})"),
                    "settings.frequency_range.ch2.upper: missing"},
        BadDocument{"boolean_as_text", Document(R"({"amplifier": "yes"})"),
                    "settings.amplifier: must be true or false"},
        BadDocument{"percent_as_text", Document(R"({"dds_power": "50"})"),
                    "settings.dds_power: must be a number"},
        BadDocument{"drive_between_slider_steps", Document(R"({"wipers": {"ch2": 50.05}})"),
                    "settings.wipers.ch2: 50.05 % is not a whole number of tenths of a percent"},
        BadDocument{"drive_above_100", Document(R"({"dds_power": 100.1})"),
                    "settings.dds_power: 100.1 % is outside the range 0-100 %"},
        BadDocument{"cic_length_not_whole",
                    Document(R"({"cic_filter": {"enabled": true, "length": 8.0}})"),
                    "settings.cic_filter.length: must be a whole number"},
        BadDocument{"cic_length_negative",
                    Document(R"({"cic_filter": {"enabled": true, "length": -1}})"),
                    "settings.cic_filter.length: -1 is outside the range 1-10"},
        BadDocument{
            "cic_length_huge",
            Document(R"({"cic_filter": {"enabled": true, "length": 18446744073709551615}})"),
            "settings.cic_filter.length: 18446744073709551615 is outside the range 1-10"},
        BadDocument{"cic_off_with_length",
                    Document(R"({"cic_filter": {"enabled": false, "length": 8}})"),
                    "settings.cic_filter.length: unknown key"},
        BadDocument{"iir_cutoff_below_device",
                    Document(R"({"iir_filter": {"enabled": true, "cutoff_khz": 0.05,
                                 "stages": 2}})"),
                    "settings.iir_filter.cutoff_khz: 0.05 kHz is outside the range 0.1-500 kHz"},
        BadDocument{"iir_stages_zero",
                    Document(R"({"iir_filter": {"enabled": true, "cutoff_khz": 10,
                                 "stages": 0}})"),
                    "settings.iir_filter.stages: 0 is outside the range 1-8"},
        BadDocument{"gain_not_offered", Document(R"({"digital_gain": "X3"})"),
                    "settings.digital_gain: must be one of X1, X2, X4, X8"},
        BadDocument{"input_not_offered", Document(R"({"routing": {"CH2_AMPLITUDE": {"input": "Both",
                                 "mode": "TRACK"}}})"),
                    "settings.routing.CH2_AMPLITUDE.input: must be one of A, B"},
        BadDocument{"constant_on_tracking_row",
                    Document(R"({"routing": {"CH1_FREQUENCY": {"input": "A", "mode": "TRACK",
                                 "constant": 80}}})"),
                    "settings.routing.CH1_FREQUENCY.constant: only a row in CONSTANT mode"},
        BadDocument{"constant_frequency_below_device",
                    Document(R"({"routing": {"CH2_FREQUENCY": {"input": "A",
                                 "mode": "CONSTANT", "constant": 0.5}}})"),
                    "settings.routing.CH2_FREQUENCY.constant: 0.5 MHz is outside"},
        BadDocument{"constant_level_above_100",
                    Document(R"({"routing": {"CH1_AMPLITUDE": {"input": "B",
                                 "mode": "CONSTANT", "constant": 101}}})"),
                    "settings.routing.CH1_AMPLITUDE.constant: 101 % is outside"},
        BadDocument{"mute_unknown", Document(R"({"rf_mute": {"ch1": "OFF"}})"),
                    "settings.rf_mute.ch1: must be one of UNMUTE, MUTE, PIN_CONTROLLED"},
        BadDocument{"third_channel", Document(R"({"rf_mute": {"ch3": "MUTE"}})"),
                    "settings.rf_mute.ch3: unknown key"},
        BadDocument{"key_twice", Document(R"({"dds_power": 40, "dds_power": 60})"),
                    "\"dds_power\": key given twice"},
        BadDocument{"nested_too_deep", Document(R"({"wipers": {"ch1": [[[[[[[[[1]]]]]]]]]}})"),
                    "the document nests deeper than a setup does"},
        BadDocument{"oversized",
                    Document("{}", R"("version": 1, "pad": ")" + std::string(70000, ' ') + "\""),
                    "the document has 700"}),
    [](const ::testing::TestParamInfo<BadDocument>& test) { return std::string(test.param.name); });

TEST(SetupFile, RefusesFilesThatAreNotSmallRegularFiles) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("setups-files-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto big = dir / "big.orta-setup";
  // One byte over the limit, 65537 blanks. The temporary stream closes at the end of the
  // statement, so the full size is on disk before the file is read. Blanks are no JSON document
  // either, so the expected text shows that size is judged before content.
  std::ofstream(big) << std::string(orta::setups::kMaxFileBytes + 1, ' ');
  // A directory gets the same text as a missing file; being there is not enough, it must be a
  // regular file.
  for (const auto& [file, refusal] :
       {std::pair{dir / "missing.orta-setup", std::string("not a readable file")},
        std::pair{dir, std::string("not a readable file")},
        std::pair{big, std::string("larger than a setup")}}) {
    try {
      orta::setups::ReadSetupFile(file);
      // Not fatal, so the remaining files are still tried and the directory is still removed.
      ADD_FAILURE() << file << " was read";
    } catch (const SetupError& failure) {
      // The whole message is compared, starting with the path. The limit is added for the
      // oversized file alone: 64 * 1024 = 65536.
      EXPECT_EQ(std::string(failure.what()),
                file.string() + ": " + refusal +
                    (refusal.starts_with("larger") ? " (at most 65536 bytes)" : ""));
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(SetupFile, AssignmentsChangeOneKeyAndTheResultIsCheckedWhole) {
  using orta::setups::WithAssignment;
  // WithAssignment returns a changed copy, so each result is assigned back and the edits build up
  // in `setup`.
  Doc setup = WithAssignment(Doc{}, "settings.wipers.ch1=45.5");
  // An object as the value sets input and mode in one step, so the check of the result sees a
  // complete row.
  setup = WithAssignment(setup,
                         "settings.routing.CH1_AMPLITUDE={\"input\": \"B\", \"mode\": \"HOLD\"}");
  setup = WithAssignment(setup, "digital_gain=X8");  // a setting's key, a plain text
  ASSERT_TRUE(setup.settings.wipers[0]);
  EXPECT_EQ(*setup.settings.wipers[0], 45.5);
  // Rows are stored as CH1_FREQUENCY, CH1_AMPLITUDE, CH2_FREQUENCY, CH2_AMPLITUDE, so
  // CH1_AMPLITUDE is index 1. The assertion must precede the dereference of the optional below.
  ASSERT_TRUE(setup.settings.routing[1]);
  EXPECT_EQ(setup.settings.routing[1]->mode, Kor::VCOTracking::HOLD);
  EXPECT_EQ(setup.settings.digital_gain, Kor::VCOGain::X8);

  // After null the wiper is absent, which differs from a wiper set to 0 %.
  setup = WithAssignment(setup, "settings.wipers.ch1=null");
  EXPECT_FALSE(setup.settings.wipers[0]);

  // Text that is no assignment, or whose path has an empty part, is quoted as given. The others
  // get as far as the check of the resulting document and are named by their full path: "colour"
  // is no top-level key, so it is taken as settings.colour, and CH1_LEVEL is reported itself
  // rather than the mode below it. A path that goes below amplifier is refused as a wrong value
  // for amplifier.
  const std::pair<const char*, const char*> refused[] = {
      {"settings.dds_power", "\"settings.dds_power\": not of the form key=value"},
      {"settings.dds_power=120", "settings.dds_power: 120 % is outside the range 0-100 %"},
      {"settings.routing.CH1_LEVEL.mode=HOLD", "settings.routing.CH1_LEVEL: unknown key"},
      {"settings..dds_power=1", "\"settings..dds_power\": not a key"},
      {"colour=red", "settings.colour: unknown key"},
      {"settings.amplifier.on=true", "settings.amplifier: must be true or false"},
  };
  for (const auto& [assignment, refusal] : refused) {
    try {
      WithAssignment(setup, assignment);
      ADD_FAILURE() << assignment << " was taken";
    } catch (const SetupError& failure) {
      EXPECT_EQ(std::string(failure.what()), refusal);
    }
  }
}

// A file that cannot be opened gives an empty string, not an exception; the callers then fail at
// the search for the JSON block or in ParseSetup.
std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SetupFile, TheDocumentedFormatIsTheOneTheReaderTakes) {
  const std::string doc = Contents(std::filesystem::path(ORTA_SOURCE_DIR) / "docs/setup-format.md");
  const auto start = doc.find("```json\n");
  ASSERT_NE(start, std::string::npos);
  // The opening fence with its language tag and newline is 8 characters, so the block starts at
  // start + 8 and the search for the closing fence begins there. With start 100 and end 160, the
  // parsed text is the 52 characters from 108 on.
  const auto end = doc.find("```", start + 8);
  EXPECT_NO_THROW(ParseSetup(doc.substr(start + 8, end - start - 8)));
  // The example file must parse too, and its gain shows that its settings were really read.
  EXPECT_EQ(ParseSetup(Contents(std::filesystem::path(ORTA_SOURCE_DIR) /
                                "examples/bench_two_tone.orta-setup"))
                .settings.digital_gain,
            Kor::VCOGain::X2);

  // The settings table names every setting the writer writes, and no other.
  std::set<std::string> documented;
  // Takes the first name in backticks of a table row, up to the closing backtick or a dot. A row
  // for a dotted key therefore counts under its first part, and the set folds repeated names into
  // one.
  const std::regex row(R"(\n\| `(\w+)[`.])");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), row); it != std::sregex_iterator();
       ++it) {
    documented.insert((*it)[1]);
  }
  for (const char* document_key :
       {"format", "version", "device", "compensation_table", "settings"}) {
    // erase returns how many entries it removed, so this both demands a row for each top-level key
    // and leaves just the setting names for the comparison at the end.
    EXPECT_EQ(documented.erase(document_key), 1u) << document_key;
  }
  std::set<std::string> written;
  Doc full = setups_test::FullSetup();
  full.device.reset();  // its keys are indented as the settings are
  const std::string text = SetupText(full);
  // Exactly four spaces after the line break picks the keys directly under "settings"; top-level
  // keys have two and the keys inside a setting six. A change of the writer's indentation breaks
  // this match.
  const std::regex setting(R"re(\n    "(\w+)": )re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), setting);
       it != std::sregex_iterator(); ++it) {
    written.insert((*it)[1]);
  }
  // Fails when a setting is written but not documented, or documented but not written. A new
  // setting must also be set in FullSetup, since the writer leaves absent ones out.
  EXPECT_EQ(documented, written);
}

}  // namespace
