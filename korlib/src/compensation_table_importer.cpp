// The .lut reader: one strict pass over the file's bytes, numbers through std::from_chars, every
// allocation bounded by the format's limits before it is made.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "korlib/compensation.h"
#include "regular_file.h"
#include "text/excerpt.h"
#include "text/number_text.h"

namespace Kor {

namespace {

// The limits are inclusive: 100000 MHz, 100 % and plus or minus 360 degrees are still accepted.
constexpr double kMaxFrequencyMHz = 100000.0;
constexpr double kMaxAmplitude = 100.0;
constexpr double kMaxPhase = 360.0;
// Bounds how much of the file an error message can repeat.
constexpr std::size_t kMaxQuoted = 24;

// A fault found while reading: the text and the line it is on.
struct Fault {
  std::size_t line;
  std::string text;
};

// A piece of the file as it may be quoted back: shortened, and with anything unprintable
// replaced, since the file may hold any bytes at all.
std::string Quoted(std::string_view text) {
  return "'" + orta::text::Shown(text, kMaxQuoted) + "'";
}

using orta::text::NumberText;

// A carriage return is not a blank, so LineReader has to remove the one at a line's end itself.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The first word of `text`, which is then left after it and its following blanks.
std::string_view TakeWord(std::string_view& text) {
  // Text with a blank in front would give an empty word, so callers pass trimmed text. "range 10
  // 20" gives "range" and leaves "10 20"; after the last word nothing is left, which Words and
  // Point use to find the end.
  std::size_t end = 0;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  const auto word = text.substr(0, end);
  text.remove_prefix(end);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return word;
}

// The lines of the text, without comments, line ends and surrounding blanks; lines left empty
// are skipped. Each line, comment included, may be at most kMaxLineLength bytes long.
class LineReader {
 public:
  // Holds a view, not a copy, so the text must outlive the reader and the lines it returns. A byte
  // order mark is dropped at the very start, where it would otherwise stick to the first keyword.
  explicit LineReader(std::string_view text) : _rest(text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (_rest.starts_with(kByteOrderMark)) _rest.remove_prefix(kByteOrderMark.size());
  }

  // The next line with content, or nullopt at the end of the text.
  std::optional<std::string_view> Next() {
    while (!_rest.empty()) {
      // Counts lines that are skipped too, so that a fault's number matches the line in the file.
      ++_line;
      const auto* begin = _rest.data();
      const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', _rest.size()));
      // The last line may lack its line end; it then reaches to the end of the text.
      const std::size_t length = newline ? static_cast<std::size_t>(newline - begin) : _rest.size();
      std::string_view line = _rest.substr(0, length);
      // The line end is removed along with the line, so each pass shortens the rest and the loop
      // ends.
      _rest.remove_prefix(newline ? length + 1 : length);

      // Measured before anything is cut away, so comments, blanks and a carriage return all count
      // towards the limit.
      if (line.size() > CompensationTableImporter::kMaxLineLength) {
        throw Fault{_line, "line is longer than " +
                               std::to_string(CompensationTableImporter::kMaxLineLength) +
                               " characters"};
      }
      // Cutting at the '#' takes a carriage return at the end with it, so the other branch is
      // needed only for lines without a comment.
      if (const auto hash = line.find('#'); hash != std::string_view::npos) {
        line = line.substr(0, hash);
      } else if (line.ends_with('\r')) {
        line.remove_suffix(1);
      }
      line = Trimmed(line);
      if (!line.empty()) return line;
    }
    return std::nullopt;
  }

  // The line that Next() read last, or 0 before the first call.
  std::size_t Line() const noexcept { return _line; }
  // Where a fault about a missing part is reported: the last line, or 1 for an empty text.
  std::size_t EndLine() const noexcept { return std::max<std::size_t>(_line, 1); }

 private:
  std::string_view _rest;
  std::size_t _line = 0;
};

// What a file holds, as the importer answers it.
struct Imported {
  bool global = false;
  int channels = 0;
  MHz lower;
  MHz upper;
  // The declared number of points in each table, not the sum over all channels.
  std::size_t points = 0;
  // Index 0: the table of a global file; else by channel number.
  std::vector<CompensationTable> tables;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : _lines(text) {}

  // Reads the whole text into `result`; throws a Fault.
  void Run();

  // Complete only once Run has returned; after a Fault it holds whatever was read up to then.
  Imported result;

 private:
  std::string_view Expect(std::string_view what);
  std::string_view Keyword(std::string_view line, std::string_view keyword, std::string_view usage);
  void Words(std::string_view text, std::size_t count, std::string_view usage);

  void ReadVersion();
  void ReadKind();
  void ReadChannels();
  void ReadRange();
  void ReadPoints();
  void ReadGlobalPoints();
  void ReadChannelSections();
  void StartChannel(std::string_view line, int& channel, std::vector<CompensationPoint>& section);
  void EndChannel(int channel, std::vector<CompensationPoint>& section);
  CompensationPoint Point(std::string_view line) const;
  double Value(std::string_view word, const char* what) const;
  template <typename Integer>
  Integer Whole(std::string_view word, const char* what) const;

  // Reports the line read last, so it fits faults within a line. Where the text has run out,
  // EndLine() is used instead, as it also gives a usable number for an empty text.
  [[noreturn]] void Fail(std::string text) const { throw Fault{_lines.Line(), std::move(text)}; }

  LineReader _lines;
};

// The header lines have this fixed order. The kind decides whether a 'channels' line follows, and
// the range and the number of points must be known before the tables are built from them.
void Parser::Run() {
  ReadVersion();
  ReadKind();
  if (!result.global) ReadChannels();
  ReadRange();
  ReadPoints();
  if (result.global) {
    ReadGlobalPoints();
  } else {
    ReadChannelSections();
  }
}

// The next line, which must exist; `what` names what was expected there.
std::string_view Parser::Expect(std::string_view what) {
  // Any line with content will do here; whether it is the expected one is checked by the caller
  // through Keyword.
  if (auto line = _lines.Next()) return *line;
  throw Fault{_lines.EndLine(), "the file ends where " + std::string(what) + " was expected"};
}

// The rest of a line that starts with `keyword`.
std::string_view Parser::Keyword(std::string_view line, std::string_view keyword,
                                 std::string_view usage) {
  std::string_view rest = line;
  // Compares the whole first word, so "ranges 10 20" is not taken for "range". The word is taken
  // from a copy, which leaves `line` whole for the message.
  if (TakeWord(rest) != keyword) {
    Fail("expected '" + std::string(usage) + "', found " + Quoted(line));
  }
  return rest;
}

// Checks that `text` holds exactly `count` words.
void Parser::Words(std::string_view text, std::size_t count, std::string_view usage) {
  std::size_t found = 0;
  while (!text.empty()) {
    TakeWord(text);
    ++found;
  }
  if (found != count) Fail("expected '" + std::string(usage) + "'");
}

void Parser::ReadVersion() {
  const auto usage = "KORLUT " + std::to_string(CompensationTableImporter::kFormatVersion);
  const auto line = Expect("'" + usage + "'");
  std::string_view rest = Keyword(line, "KORLUT", usage);
  // With exactly one word left, `rest` as a whole is that word and can go to Whole as it is.
  Words(rest, 1, usage);
  const auto version = Whole<int>(rest, "format version");
  if (version != CompensationTableImporter::kFormatVersion) {
    Fail("format version " + std::to_string(version) + " is not supported (this library reads " +
         std::to_string(CompensationTableImporter::kFormatVersion) + ")");
  }
}

void Parser::ReadKind() {
  // Keyword and Words put quotes around the usage, so the inner ones close and reopen them: the
  // message reads 'kind global' or 'kind per-channel'.
  constexpr std::string_view usage = "kind global' or 'kind per-channel";
  std::string_view rest = Keyword(Expect("'kind'"), "kind", usage);
  Words(rest, 1, usage);
  if (rest == "global") {
    result.global = true;
  } else if (rest == "per-channel") {
    result.global = false;
  } else {
    Fail("kind " + Quoted(rest) + " is neither 'global' nor 'per-channel'");
  }
}

void Parser::ReadChannels() {
  constexpr std::string_view usage = "channels COUNT";
  std::string_view rest = Keyword(Expect("'channels'"), "channels", usage);
  Words(rest, 1, usage);
  result.channels = Whole<int>(rest, "channel count");
  // The limit also bounds the lists that ReadChannelSections allocates by this count.
  if (result.channels < 1 || result.channels > CompensationTableImporter::kMaxChannels) {
    Fail("channel count " + std::to_string(result.channels) + " is outside 1 to " +
         std::to_string(CompensationTableImporter::kMaxChannels));
  }
}

void Parser::ReadRange() {
  constexpr std::string_view usage = "range LOWER_MHZ UPPER_MHZ";
  std::string_view rest = Keyword(Expect("'range'"), "range", usage);
  Words(rest, 2, usage);
  // The order matters: TakeWord moves `rest` on to the second word, which the next line then reads
  // as the upper frequency.
  const double lower = Value(TakeWord(rest), "lower frequency");
  const double upper = Value(rest, "upper frequency");
  // One bound for each end is enough, because the next test makes the lower end smaller than the
  // upper one, and so both lie within 0 to the maximum.
  if (lower < 0.0 || upper > kMaxFrequencyMHz) {
    Fail("range " + NumberText(lower) + " to " + NumberText(upper) + " MHz is outside 0 to " +
         NumberText(kMaxFrequencyMHz) + " MHz");
  }
  // Equal ends are refused too: "range 10 10" fails whatever the number of points.
  if (lower >= upper) {
    Fail("lower frequency " + NumberText(lower) + " MHz is not below upper frequency " +
         NumberText(upper) + " MHz");
  }
  result.lower = MHz(lower);
  result.upper = MHz(upper);
}

void Parser::ReadPoints() {
  constexpr std::string_view usage = "points COUNT";
  std::string_view rest = Keyword(Expect("'points'"), "points", usage);
  Words(rest, 1, usage);
  result.points = Whole<std::size_t>(rest, "point count");
  // Checked before the sections reserve memory for this many points. Zero is accepted and gives
  // empty tables.
  if (result.points > CompensationTableImporter::kMaxPoints) {
    Fail("point count " + std::to_string(result.points) + " is above " +
         std::to_string(CompensationTableImporter::kMaxPoints));
  }
}

void Parser::ReadGlobalPoints() {
  std::vector<CompensationPoint> section;
  section.reserve(result.points);
  while (section.size() < result.points) {
    const auto line = _lines.Next();
    if (!line) {
      throw Fault{_lines.EndLine(), "the file ends after " + std::to_string(section.size()) +
                                        " of the " + std::to_string(result.points) +
                                        " declared points"};
    }
    section.push_back(Point(*line));
  }
  // Next() skips comments and empty lines, so these may still follow the last point; any other
  // line is a fault and is reported under its own number.
  if (_lines.Next()) Fail("more than the " + std::to_string(result.points) + " declared points");
  // ReadRange has already made sure that the range is finite and rises. The constructor's own
  // checks throw an Error rather than a Fault, which FromText would not turn into a message.
  result.tables.push_back(CompensationTable(result.lower, result.upper, std::move(section)));
}

void Parser::ReadChannelSections() {
  // One more than the channels, so that the channel number is the index: 8 channels give 9 tables,
  // with index 0 left empty.
  result.tables.assign(static_cast<std::size_t>(result.channels) + 1, CompensationTable());
  std::vector<bool> seen(static_cast<std::size_t>(result.channels) + 1, false);
  // Zero means that no section is open yet, as channel numbers start at 1.
  int channel = 0;
  std::vector<CompensationPoint> section;
  while (const auto line = _lines.Next()) {
    // Tests the beginning only. StartChannel then checks the full word, so "channels 3" is
    // reported as a bad channel line and not as a bad point.
    if (line->starts_with("channel")) {
      // The open section has to be closed first, since StartChannel overwrites the number and
      // clears the points.
      EndChannel(channel, section);
      StartChannel(*line, channel, section);
      // StartChannel has checked the number against the declared count, so it is a valid index
      // here.
      if (seen[static_cast<std::size_t>(channel)]) {
        Fail("channel " + std::to_string(channel) + " appears twice");
      }
      seen[static_cast<std::size_t>(channel)] = true;
    } else if (channel == 0) {
      // Without an open section there is no table that the point could belong to.
      Fail("a point before the first 'channel NUMBER' line");
    } else if (section.size() == result.points) {
      // Refused before the point is added, so a section never grows beyond the declared and
      // reserved size.
      Fail("channel " + std::to_string(channel) + " has more than the " +
           std::to_string(result.points) + " declared points");
    } else {
      section.push_back(Point(*line));
    }
  }
  // The last section has no 'channel' line after it that would close it. A declared channel
  // without a section keeps its empty table.
  EndChannel(channel, section);
}

void Parser::StartChannel(std::string_view line, int& channel,
                          std::vector<CompensationPoint>& section) {
  constexpr std::string_view usage = "channel NUMBER";
  std::string_view rest = Keyword(line, "channel", usage);
  Words(rest, 1, usage);
  // Written through the reference, so the caller's loop goes on with the new number.
  channel = Whole<int>(rest, "channel number");
  if (channel < 1 || channel > result.channels) {
    Fail("channel " + std::to_string(channel) + " is outside the declared 1 to " +
         std::to_string(result.channels));
  }
  section.clear();
  section.reserve(result.points);
}

void Parser::EndChannel(int channel, std::vector<CompensationPoint>& section) {
  // Nothing to close before the first section, or in a file without any.
  if (channel == 0) return;
  // Too many points are already refused in the loop, so this finds sections that are too short.
  // The fault carries the line that ended the section: the next 'channel' line or the last line of
  // the text.
  if (section.size() != result.points) {
    throw Fault{_lines.Line(), "channel " + std::to_string(channel) + " has " +
                                   std::to_string(section.size()) + " of the " +
                                   std::to_string(result.points) + " declared points"};
  }
  result.tables[static_cast<std::size_t>(channel)] =
      CompensationTable(result.lower, result.upper, std::move(section));
  // A moved-from vector holds an unspecified content, so it is replaced by an empty one.
  section = {};
}

CompensationPoint Parser::Point(std::string_view line) const {
  std::string_view rest = line;
  const auto amplitude_word = TakeWord(rest);
  const auto phase_word = TakeWord(rest);
  // Demands exactly two words: with one word `phase_word` is empty, with three or more something
  // is left in `rest`.
  if (phase_word.empty() || !rest.empty()) {
    Fail("expected a point 'AMPLITUDE_PERCENT PHASE_DEGREES', found " + Quoted(line));
  }
  const double amplitude = Value(amplitude_word, "amplitude");
  const double phase = Value(phase_word, "phase");
  // Both ends are allowed, so 0 and 100 pass.
  if (amplitude < 0.0 || amplitude > kMaxAmplitude) {
    Fail("amplitude " + NumberText(amplitude) + " is outside 0 to " + NumberText(kMaxAmplitude) +
         " %");
  }
  // The sign is kept: -90 and 270 are both accepted and stored as they were written.
  if (phase < -kMaxPhase || phase > kMaxPhase) {
    Fail("phase " + NumberText(phase) + " is outside -" + NumberText(kMaxPhase) + " to " +
         NumberText(kMaxPhase) + " degrees");
  }
  return CompensationPoint(Percent(amplitude), Degrees(phase));
}

// A decimal number filling the whole word; a leading '+' is allowed, nothing non-finite is.
double Parser::Value(std::string_view word, const char* what) const {
  std::string_view digits = word;
  // std::from_chars refuses a leading plus sign, so it is removed, but only if no second sign
  // follows. "+5" reads as 5, while "+-5" and a lone "+" are left as they are and fail below.
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-' && digits[1] != '+') {
    digits.remove_prefix(1);
  }
  double value = 0.0;
  const auto* end = digits.data() + digits.size();
  const auto [ptr, error] = std::from_chars(digits.data(), end, value);
  // std::from_chars also reads "inf" and "nan", hence the test for a finite value. The comparison
  // with `end` refuses words such as "1.5x".
  if (error != std::errc() || ptr != end || !std::isfinite(value)) {
    Fail(std::string(what) + " " + Quoted(word) + " is not a finite decimal number");
  }
  return value;
}

// No plus sign is allowed here, unlike in Value. A number too large for Integer is refused, and so
// is a minus sign when Integer is unsigned, as for the point count.
template <typename Integer>
Integer Parser::Whole(std::string_view word, const char* what) const {
  Integer value = 0;
  const auto* end = word.data() + word.size();
  const auto [ptr, error] = std::from_chars(word.data(), end, value);
  if (error != std::errc() || ptr != end) {
    Fail(std::string(what) + " " + Quoted(word) + " is not a whole number in range");
  }
  return value;
}

// The whole file, or nullopt with `error` set; its kind and size are checked on the open file
// before it is read.
std::optional<std::string> ReadFile(const std::string& path, std::string& error) {
  using Problem = detail::RegularFile::Problem;
  auto file = detail::ReadRegularFile(path, CompensationTableImporter::kMaxFileBytes);
  // Each problem sets a message and leaves the switch for the nullopt at the end; None alone
  // returns the content.
  switch (file.problem) {
    case Problem::None:
      return std::move(file.content);
    case Problem::Missing:
      error = "cannot open the file: it does not exist";
      break;
    case Problem::CannotOpen:
      error = std::string("cannot open the file: ") + std::strerror(file.error);
      break;
    case Problem::NotRegular:
      error = "cannot open the file: it is not a regular file";
      break;
    case Problem::TooLarge:
      // Shifting by 20 bits divides by 1048576, which turns the limit from bytes into MiB.
      error = "the file is larger than " +
              std::to_string(CompensationTableImporter::kMaxFileBytes >> 20) + " MiB";
      break;
    case Problem::CannotRead:
      error = std::string("reading the file failed: ") + std::strerror(file.error);
      break;
  }
  return std::nullopt;
}

}  // namespace

// Gives the nested type its fields here, so that Imported and Parser can stay local to this source
// file.
struct CompensationTableImporter::Contents : Imported {};

CompensationTableImporter::CompensationTableImporter(const std::string& path) {
  std::string error;
  const auto text = ReadFile(path, error);
  *this = text ? FromText(*text) : CompensationTableImporter();
  // Set after the assignment above, which replaces the whole object and would wipe out a message
  // set earlier. No line number goes with it, as no line was read.
  if (!text) _error = std::move(error);
}

// Does not throw for a malformed text: the fault becomes the message and line number of an
// importer without contents. Other exceptions, such as a failed allocation, reach the caller.
CompensationTableImporter CompensationTableImporter::FromText(std::string_view text) {
  CompensationTableImporter importer;
  Parser parser(text);
  try {
    parser.Run();
  } catch (const Fault& fault) {
    importer._error = "line " + std::to_string(fault.line) + ": " + fault.text;
    importer._error_line = fault.line;
    return importer;
  }
  // Reached only when the whole text was read, so contents that exist are complete. They are const
  // and shared, so copies of an importer can use the same tables.
  importer._contents = std::make_shared<const Contents>(Contents{std::move(parser.result)});
  return importer;
}

// A failed import leaves `_contents` null, which is the one sign of validity that Valid() tests as
// well.
bool CompensationTableImporter::IsValid() const noexcept { return _contents != nullptr; }

const std::string& CompensationTableImporter::ErrorMessage() const noexcept { return _error; }

std::size_t CompensationTableImporter::ErrorLine() const noexcept { return _error_line; }

// The accessors below get the contents through here, so on a failed import each throws an Error
// with its own name and the reason instead of returning a default.
const CompensationTableImporter::Contents& CompensationTableImporter::Valid(
    const char* operation) const {
  if (!_contents) {
    throw Error(std::string(operation) + ": the compensation table file is not valid (" + _error +
                ")");
  }
  return *_contents;
}

bool CompensationTableImporter::IsGlobal() const { return Valid("IsGlobal").global; }

int CompensationTableImporter::Channels() const { return Valid("Channels").channels; }

MHz CompensationTableImporter::LowerFrequency() const { return Valid("LowerFrequency").lower; }

MHz CompensationTableImporter::UpperFrequency() const { return Valid("UpperFrequency").upper; }

std::size_t CompensationTableImporter::Size() const { return Valid("Size").points; }

CompensationTable CompensationTableImporter::RetrieveGlobalLUT() const {
  const auto& contents = Valid("RetrieveGlobalLUT");
  // Tested before the tables are used: index 0 of a per-channel file is an empty placeholder, not
  // a table from the file.
  if (!contents.global) {
    throw Error("RetrieveGlobalLUT: the file holds per-channel tables, not a global one");
  }
  // A global file has exactly one table, added by ReadGlobalPoints, so front() exists.
  return contents.tables.front();
}

CompensationTable CompensationTableImporter::RetrieveChannelLUT(RFChannel channel) const {
  const auto& contents = Valid("RetrieveChannelLUT");
  if (contents.global) {
    throw Error("RetrieveChannelLUT: the file holds one global table, not per-channel ones");
  }
  const int number = channel.Number();
  // "All channels" names no single table and is refused like a number outside the file. What
  // passes lies between 1 and the declared count, so index 0 is not reached.
  if (channel.IsAll() || number < 1 || number > contents.channels) {
    throw Error("RetrieveChannelLUT: channel " + std::to_string(number) +
                " is not in the file (it declares channels 1 to " +
                std::to_string(contents.channels) + ")");
  }
  // Returns a table by value. It has no points if the file declared the channel but gave it no
  // section.
  return contents.tables[static_cast<std::size_t>(number)];
}

}  // namespace Kor
