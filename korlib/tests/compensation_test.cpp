// The .lut reader and writer: every kind of malformed file is refused with its line, valid files
// read as written, and the writer's files read back exactly.
#include <gtest/gtest.h>
#include <korlib/compensation.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kor::CompensationPoint;
using Kor::CompensationTable;
using Kor::CompensationTableImporter;
using Kor::CompensationTableWriter;
using Kor::Degrees;
using Kor::MHz;
using Kor::Percent;
using Kor::RFChannel;

// The first lines of a file, to which each malformed case adds its own.
const std::string kGlobalKind = "KORLUT 1\nkind global\n";
const std::string kPerChannelKind = "KORLUT 1\nkind per-channel\n";
const std::string kGlobalHeader = kGlobalKind + "range 40 120\npoints 3\n";
const std::string kTwoChannelHeader = kPerChannelKind + "channels 2\nrange 40 120\npoints 2\n";

// One broken file. The line must match exactly, while the reason need only occur somewhere in the
// message, so the surrounding wording can change without touching the cases.
struct Malformed {
  const char* name;
  std::string text;
  // Counted from 1. When the text stops too early it is the last line present: a four-line header
  // with two of its three points gives 6, and an empty text gives 1. A channel left short is
  // reported where the next one begins, or at the end of the text.
  std::size_t line;
  const char* reason;  // a part of the error text
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. A failing case is then shown by its name instead of as a dump of the struct's bytes.
void PrintTo(const Malformed& c, std::ostream* out) { *out << c.name; }

class MalformedFile : public ::testing::TestWithParam<Malformed> {};

// Reading malformed text does not throw: the failure is kept in the importer and asked for
// afterwards.
TEST_P(MalformedFile, IsRefusedWithItsLineAndReason) {
  const auto& c = GetParam();
  const auto importer = CompensationTableImporter::FromText(c.text);
  EXPECT_FALSE(importer.IsValid());
  EXPECT_EQ(importer.ErrorLine(), c.line);
  EXPECT_NE(importer.ErrorMessage().find(c.reason), std::string::npos) << importer.ErrorMessage();
  EXPECT_TRUE(importer.ErrorMessage().starts_with("line " + std::to_string(c.line) + ": "))
      << importer.ErrorMessage();
  // After a failed read the accessors throw, so a caller that skips IsValid cannot mistake a
  // half-read file for a table.
  EXPECT_THROW(importer.IsGlobal(), Kor::Error);
  EXPECT_THROW(importer.Size(), Kor::Error);
}

// 302 characters before the line break, above the limit of 256. Being a comment does not exempt
// the line.
const std::string kLongComment = "# " + std::string(300, 'x') + "\n";

INSTANTIATE_TEST_SUITE_P(
    EachKindOfFault, MalformedFile,
    ::testing::Values(
        Malformed{"empty", "", 1, "the file ends where 'KORLUT 1'"},
        Malformed{"only_comments", "# nothing\n\n", 2, "'KORLUT 1' was expected"},
        Malformed{"no_version_line", "kind global\n", 1, "expected 'KORLUT 1'"},
        Malformed{"unsupported_version", "KORLUT 2\n", 1, "format version 2 is not supported"},
        Malformed{"version_not_a_number", "KORLUT one\n", 1, "'one' is not a whole number"},
        Malformed{"unknown_kind", "KORLUT 1\nkind both\n", 2, "'both' is neither"},
        Malformed{"keyword_case", "KORLUT 1\nKind global\n", 2, "expected 'kind global'"},
        Malformed{"channels_zero", kPerChannelKind + "channels 0\n", 3,
                  "channel count 0 is outside 1 to 16"},
        Malformed{"channels_too_many", kPerChannelKind + "channels 17\n", 3, "outside 1 to 16"},
        Malformed{"channels_missing", kPerChannelKind + "range 40 120\n", 3,
                  "expected 'channels COUNT'"},
        Malformed{"range_reversed", kGlobalKind + "range 120 40\n", 3,
                  "lower frequency 120 MHz is not below upper frequency 40 MHz"},
        Malformed{"range_equal", kGlobalKind + "range 40 40\n", 3, "is not below"},
        Malformed{"range_negative", kGlobalKind + "range -1 40\n", 3, "outside 0 to"},
        Malformed{"range_nan", kGlobalKind + "range nan 40\n", 3,
                  "lower frequency 'nan' is not a finite decimal number"},
        Malformed{"range_overflow", kGlobalKind + "range 0 1e999\n", 3, "'1e999' is not a finite"},
        Malformed{"range_one_value", kGlobalKind + "range 40\n", 3,
                  "expected 'range LOWER_MHZ UPPER_MHZ'"},
        Malformed{"points_negative", kGlobalKind + "range 40 120\npoints -3\n", 4,
                  "point count '-3' is not a whole number"},
        Malformed{"points_too_many", kGlobalKind + "range 40 120\npoints 65537\n", 4,
                  "point count 65537 is above 65536"},
        Malformed{"points_huge", kGlobalKind + "range 40 120\npoints 99999999999999999999\n", 4,
                  "not a whole number in range"},
        Malformed{"too_few_points", kGlobalHeader + "100 0\n50 1\n", 6,
                  "the file ends after 2 of the 3 declared points"},
        Malformed{"too_many_points", kGlobalHeader + "1 0\n2 0\n3 0\n4 0\n", 8,
                  "more than the 3 declared points"},
        Malformed{"one_value_point", kGlobalHeader + "100\n", 5, "expected a point"},
        Malformed{"three_value_point", kGlobalHeader + "100 0 7\n", 5, "expected a point"},
        Malformed{"amplitude_text", kGlobalHeader + "abc 0\n", 5, "amplitude 'abc'"},
        Malformed{"amplitude_trailing_junk", kGlobalHeader + "1.5x 0\n", 5, "amplitude '1.5x'"},
        Malformed{"amplitude_comma_decimal", kGlobalHeader + "1,5 0\n", 5, "amplitude '1,5'"},
        Malformed{"amplitude_above_100", kGlobalHeader + "100.5 0\n", 5,
                  "amplitude 100.5 is outside 0 to 100 %"},
        Malformed{"amplitude_negative", kGlobalHeader + "-1 0\n", 5, "outside 0 to 100 %"},
        Malformed{"phase_out_of_range", kGlobalHeader + "50 -361\n", 5,
                  "phase -361 is outside -360 to 360 degrees"},
        Malformed{"phase_infinite", kGlobalHeader + "50 inf\n", 5, "phase 'inf'"},
        Malformed{"double_sign", kGlobalHeader + "50 +-3\n", 5, "phase '+-3'"},
        Malformed{"lone_carriage_return", kGlobalHeader + "50\r0\n", 5, "expected a point"},
        Malformed{"nul_byte", kGlobalHeader + std::string("50 0\0\n", 6), 5, "phase '0?'"},
        Malformed{"line_too_long", kGlobalHeader + kLongComment, 5,
                  "line is longer than 256 characters"},
        Malformed{"point_before_channel", kTwoChannelHeader + "1 0\n", 6,
                  "a point before the first 'channel NUMBER' line"},
        Malformed{"channel_beyond_declared", kTwoChannelHeader + "channel 3\n1 0\n2 0\n", 6,
                  "channel 3 is outside the declared 1 to 2"},
        Malformed{"channel_zero", kTwoChannelHeader + "channel 0\n", 6, "channel 0 is outside"},
        Malformed{"channel_twice", kTwoChannelHeader + "channel 1\n1 0\n2 0\nchannel 1\n1 0\n2 0\n",
                  9, "channel 1 appears twice"},
        Malformed{"channel_short", kTwoChannelHeader + "channel 1\n1 0\nchannel 2\n1 0\n2 0\n", 8,
                  "channel 1 has 1 of the 2 declared points"},
        Malformed{"last_channel_short", kTwoChannelHeader + "channel 1\n1 0\n", 7,
                  "channel 1 has 1 of the 2 declared points"},
        Malformed{"channel_long", kTwoChannelHeader + "channel 2\n1 0\n2 0\n3 0\n", 9,
                  "channel 2 has more than the 2 declared points"},
        Malformed{"channel_line_junk", kTwoChannelHeader + "channel 1 2\n", 6,
                  "expected 'channel NUMBER'"},
        Malformed{"channels_in_global", kGlobalKind + "channels 2\n", 3,
                  "expected 'range LOWER_MHZ UPPER_MHZ'"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CompensationImporter, ReadsGlobalFileWithCommentsBlankLinesAndCrlf) {
  // The three leading bytes are a UTF-8 byte order mark. The text also mixes a tab, repeated
  // spaces, a plus sign and trailing comments, and its values 100, 0 and 360 lie exactly on
  // permitted limits.
  const auto importer = CompensationTableImporter::FromText(
      "\xEF\xBB\xBF# made by hand\r\nKORLUT 1\r\n\r\nkind global   # one table for all\r\n"
      "range 40 120\r\npoints 3\r\n100 0\r\n\t+50.5   -12.25 # middle\r\n0 360\r\n# end\r\n");
  ASSERT_TRUE(importer.IsValid()) << importer.ErrorMessage();
  // Lines count from 1, which leaves 0 free to mean that no line is at fault.
  EXPECT_EQ(importer.ErrorLine(), 0u);
  EXPECT_TRUE(importer.ErrorMessage().empty());
  EXPECT_TRUE(importer.IsGlobal());
  EXPECT_EQ(importer.Channels(), 0);
  EXPECT_EQ(importer.LowerFrequency(), MHz(40));
  EXPECT_EQ(importer.UpperFrequency(), MHz(120));
  EXPECT_EQ(importer.Size(), 3u);

  const auto table = importer.RetrieveGlobalLUT();
  ASSERT_EQ(table.size(), 3u);
  // Both numbers have exact binary forms, so comparing for equality is sound here.
  EXPECT_EQ(table[1], CompensationPoint(Percent(50.5), Degrees(-12.25)));
  EXPECT_EQ(table.at(2).Phase(), Degrees(360));
  EXPECT_EQ(table.FrequencyAt(0), MHz(40));
  // Points are spread evenly with both ends included: 40 + 1 * (120 - 40) / (3 - 1) = 80 MHz.
  EXPECT_EQ(table.FrequencyAt(1), MHz(80));
  EXPECT_EQ(table.FrequencyAt(2), MHz(120));
  EXPECT_THROW(table.FrequencyAt(3), Kor::Error);
  EXPECT_THROW(table.at(3), Kor::Error);
  // The retrieval call must match the kind of file; a global table is not handed out as the table
  // of channel 1.
  EXPECT_THROW(importer.RetrieveChannelLUT(RFChannel(1)), Kor::Error);
}

// A declared channel without points reads as an empty table; channels beyond the declared count
// are not in the file at all.
TEST(CompensationImporter, PerChannelFileWithAChannelLeftEmpty) {
  // Channel 3 comes before channel 1, so the order in the file does not matter. Channel 2 is
  // declared by the count but has no section.
  const auto importer = CompensationTableImporter::FromText(
      "KORLUT 1\nkind per-channel\nchannels 3\nrange 10 20\npoints 2\n"
      "channel 3\n30 3\n31 4\nchannel 1\n10 1\n11 2\n");
  ASSERT_TRUE(importer.IsValid()) << importer.ErrorMessage();
  EXPECT_FALSE(importer.IsGlobal());
  EXPECT_EQ(importer.Channels(), 3);
  EXPECT_EQ(importer.RetrieveChannelLUT(RFChannel(1))[1].Amplitude(), Percent(11));
  EXPECT_TRUE(importer.RetrieveChannelLUT(RFChannel(2)).empty());
  EXPECT_EQ(importer.RetrieveChannelLUT(RFChannel(3))[0].Phase(), Degrees(3));
  EXPECT_THROW(importer.RetrieveChannelLUT(RFChannel(4)), Kor::Error);
  EXPECT_THROW(importer.RetrieveChannelLUT(RFChannel()), Kor::Error);
  EXPECT_THROW(importer.RetrieveGlobalLUT(), Kor::Error);
}

// A count of zero is met by having no point lines, so this is a valid file and not one that ends
// too early.
TEST(CompensationImporter, GlobalFileWithoutPointsHasAnEmptyTable) {
  const auto importer =
      CompensationTableImporter::FromText("KORLUT 1\nkind global\nrange 40 120\npoints 0\n");
  ASSERT_TRUE(importer.IsValid()) << importer.ErrorMessage();
  EXPECT_TRUE(importer.RetrieveGlobalLUT().empty());
}

TEST(CompensationImporter, FileProblemsAreReportedWithoutALine) {
  const auto dir = std::filesystem::temp_directory_path();
  const CompensationTableImporter missing((dir / "korlib-no-such-file.lut").string());
  EXPECT_FALSE(missing.IsValid());
  // Zero is also what a valid file answers, so ErrorLine alone cannot tell success from failure;
  // IsValid has to be asked.
  EXPECT_EQ(missing.ErrorLine(), 0u);
  EXPECT_NE(missing.ErrorMessage().find("does not exist"), std::string::npos);

  const CompensationTableImporter directory(dir.string());
  EXPECT_FALSE(directory.IsValid());
  EXPECT_NE(directory.ErrorMessage().find("not a regular file"), std::string::npos);
}

// A path swapped between a table file and a named pipe while it is read: whatever the reader
// finds, it answers at once, never waiting for a writer. A reader that checks the name and then
// opens it by name blocks, sooner or later, on the pipe; the watchdog then writes to the pipe so
// that the test ends and fails.
TEST(CompensationImporter, APathSwappedForANamedPipeNeverBlocks) {
  // The process id keeps test runs at the same time apart. All four names share one directory
  // because hard links and atomic renames work only within one file system.
  const auto dir =
      std::filesystem::temp_directory_path() / ("korlib-lut-swap-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "table.lut";
  const auto regular = dir / "regular";
  const auto pipe = dir / "pipe";
  const auto spare = dir / "spare";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // copied below.
  std::ofstream(regular) << kGlobalHeader << "1 0\n2 0\n3 0\n";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A copy, not a link: renaming one hard link over another of the same file does nothing and
  // would leave the spare name behind. Starting from a separate file and swapping to the pipe
  // first, each rename replaces a different file.
  std::filesystem::copy_file(regular, path);

  std::atomic<bool> done{false};
  std::thread swapper([&] {
    // Each name appears by an atomic rename, so the path always exists.
    for (bool to_pipe = true; !done; to_pipe = !to_pipe) {
      // The link gives the pipe or the table file a second name, and the rename moves that name
      // over the path. The originals stay in place for the next round.
      if (::link((to_pipe ? pipe : regular).c_str(), spare.c_str()) == 0) {
        ::rename(spare.c_str(), path.c_str());
      }
    }
  });
  // Filled by the reader thread alone and looked at only after it is joined, so it needs no lock.
  std::vector<std::string> unexpected;
  std::mutex finished_mutex;
  std::condition_variable finished;
  bool reader_done = false;
  std::thread reader([&] {
    for (int i = 0; i < 3000; ++i) {
      const CompensationTableImporter importer(path.string());
      // Two outcomes are right: a complete table of three points, or a refusal because the path
      // was not a regular file. Anything else, such as a missing path or a partial read, is
      // recorded.
      if (importer.IsValid()
              ? importer.Size() != 3u
              : importer.ErrorMessage().find("not a regular file") == std::string::npos) {
        unexpected.push_back(importer.IsValid() ? "wrong size" : importer.ErrorMessage());
      }
    }
    // Setting the flag under the mutex keeps the notification from falling between the waiting
    // thread's check and its sleep.
    std::lock_guard lock(finished_mutex);
    reader_done = true;
    finished.notify_all();
  });
  bool blocked = false;
  {
    std::unique_lock lock(finished_mutex);
    // Returns as soon as the reader finishes. After 30 seconds it gives the flag's last value, so
    // false means the reader is still not done.
    blocked = !finished.wait_for(lock, std::chrono::seconds(30), [&] { return reader_done; });
  }
  // The swapping stops before any rescue, so the path stays fixed from here on. If it was left as
  // the pipe, the reader can block again on each remaining round, which is why the loop below
  // repeats.
  done = true;
  swapper.join();
  // A reader stuck on the pipe is let go by a writer that opens and closes it.
  while (blocked) {
    // Opening a pipe for writing without blocking fails at once when nobody has it open for
    // reading, so the rescue cannot hang itself. When the reader is waiting, the open succeeds and
    // wakes it, and the close gives it end of file.
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    // Held only to the end of each pass, so the reader can take the mutex and report that it is
    // done.
    std::lock_guard lock(finished_mutex);
    if (reader_done) break;
  }
  reader.join();
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(blocked) << "the reader waited on a named pipe";
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(unexpected.empty()) << unexpected.front();
}

TEST(CompensationImporter, ReadsAFileFromDisk) {
  const auto path = std::filesystem::temp_directory_path() / "korlib-compensation-test.lut";
  std::ofstream(path) << kGlobalHeader << "1 0\n2 0\n3 0\n";
  const CompensationTableImporter importer(path.string());
  // The constructor has already read everything, so the file can go before the checks, and a
  // failed one leaves nothing behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(importer.IsValid()) << importer.ErrorMessage();
  EXPECT_EQ(importer.Size(), 3u);
}

// Builds a table whose values stay within the format's limits for the arguments used here. With
// offset 0, point 0 is 33.33... % at -359.9 degrees, and point 999 is about 0.69 % at -345.6.
// Different offsets give different tables, so mixed-up channels would show.
CompensationTable Awkward(double lower, double upper, std::size_t count, double offset) {
  std::vector<CompensationPoint> points;
  for (std::size_t i = 0; i < count; ++i) {
    // Values with no short decimal form, to show that every digit survives.
    const double x = static_cast<double>(i) / 7.0 + offset;
    points.emplace_back(Percent(100.0 / (3.0 + x)), Degrees(-359.9 + x * 0.1));
  }
  return {MHz(lower), MHz(upper), std::move(points)};
}

TEST(CompensationWriter, GlobalFileReadsBackExactly) {
  const auto table = Awkward(0.1, 499.9, 1000, 0.0);
  const auto importer = CompensationTableImporter::FromText(CompensationTableWriter::Global(table));
  ASSERT_TRUE(importer.IsValid()) << importer.ErrorMessage();
  // Equality is exact, so the writer must print enough digits to restore each double; rounding the
  // text to a few decimals would fail here.
  EXPECT_EQ(importer.RetrieveGlobalLUT(), table);
}

TEST(CompensationWriter, PerChannelFileReadsBackExactly) {
  // Both tables have the same range and 33 points, since the file states these once for all
  // channels. Channels 2 and 3 are missing from the map but covered by the count of 4, so channel
  // 2 reads back empty.
  const std::map<int, CompensationTable> tables = {{1, Awkward(40, 120, 33, 0.5)},
                                                   {4, Awkward(40, 120, 33, 1.5)}};
  const auto importer =
      CompensationTableImporter::FromText(CompensationTableWriter::PerChannel(4, tables));
  ASSERT_TRUE(importer.IsValid()) << importer.ErrorMessage();
  EXPECT_EQ(importer.Channels(), 4);
  EXPECT_EQ(importer.RetrieveChannelLUT(RFChannel(1)), tables.at(1));
  EXPECT_TRUE(importer.RetrieveChannelLUT(RFChannel(2)).empty());
  EXPECT_EQ(importer.RetrieveChannelLUT(RFChannel(4)), tables.at(4));
}

TEST(CompensationWriter, RefusesWhatTheFormatCannotHold) {
  // The table itself accepts 150 %; it is the writer that refuses, as the reader would reject
  // anything above 100 %.
  const CompensationTable too_loud(MHz(40), MHz(120), {{Percent(150), Degrees(0)}});
  EXPECT_THROW(CompensationTableWriter::Global(too_loud), Kor::Error);
  // The upper frequencies differ by 1 MHz, and the format has a single range line for all
  // channels.
  const std::map<int, CompensationTable> mismatched = {{1, Awkward(40, 120, 3, 0)},
                                                       {2, Awkward(40, 121, 3, 0)}};
  EXPECT_THROW(CompensationTableWriter::PerChannel(2, mismatched), Kor::Error);
  // Channel 2 lies beyond the declared count of 1.
  EXPECT_THROW(CompensationTableWriter::PerChannel(1, {{2, Awkward(40, 120, 3, 0)}}), Kor::Error);
  // A reversed range is refused by the table's own constructor, before a writer is involved.
  EXPECT_THROW(CompensationTable(MHz(120), MHz(40), {}), Kor::Error);
}

}  // namespace
