// Writers and readers of the simulation controls' parameters and of the journal's answer.
#include "scpi/simulation_control.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string_view>
#include <utility>

namespace Kor::Net::detail {

namespace {

using Kor::Sim::Fault;
using Outcome = Kor::Sim::JournalEntry::Outcome;

// FaultParameters and ReadFault share this table, so a row added here works in both directions. A
// kind without a row is written as "?", a name that no row holds.
constexpr std::array<std::pair<Fault::Kind, std::string_view>, 6> kKinds{{
    {Fault::Kind::Throw, "THROW"},
    {Fault::Kind::ReturnFalse, "RETURN_FALSE"},
    {Fault::Kind::NoEvent, "NO_EVENT"},
    {Fault::Kind::FailEvent, "FAIL_EVENT"},
    {Fault::Kind::Deadline, "DEADLINE"},
    {Fault::Kind::ConnectionLost, "CONNECTION_LOST"},
}};

constexpr std::array<std::pair<Outcome, std::string_view>, 3> kOutcomes{{
    {Outcome::Ok, "OK"},
    {Outcome::ReturnedFalse, "FALSE"},
    {Outcome::Failed, "FAILED"},
}};

template <typename E, std::size_t N>
std::string_view NameIn(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
  // A plain search from the front is enough for so few rows; if a value stood twice, the first row
  // would win.
  const auto found =
      std::find_if(table.begin(), table.end(), [&](const auto& row) { return row.first == value; });
  return found == table.end() ? "?" : found->second;
}

// The way back from NameIn. The comparison is exact, so "throw" does not match "THROW".
template <typename E, std::size_t N>
E ValueIn(const std::array<std::pair<E, std::string_view>, N>& table, const Parameter& p,
          std::string_view what) {
  const auto found = std::find_if(table.begin(), table.end(),
                                  [&](const auto& row) { return row.second == p.value; });
  // Only an unquoted token counts: a quoted "OK" is refused although its text matches. This test
  // has to come before `found` is dereferenced below, since it may be the end of the table.
  if (p.kind != Parameter::Kind::Token || found == table.end()) {
    throw ScpiError(scpi_codes::kIllegalParameterValue,
                    "Unknown " + std::string(what) + " '" + Shown(p.value) + "'");
  }
  return found->first;
}

// Strings and blocks both pass; a bare token does not. The result refers into `p`, so it must be
// copied before the parameter goes, as the readers below do by assigning it.
const std::string& Text(const Parameter& p, std::string_view what) {
  if (p.kind == Parameter::Kind::Token) {
    throw ScpiError(scpi_codes::kDataTypeError, "Expected a text for the " + std::string(what));
  }
  return p.value;
}

// Both limits are inclusive. std::from_chars takes a minus sign but no plus sign and no blanks,
// and the comparison of `stop` with `end` refuses leftovers, so "12x" fails instead of reading as
// 12. A number too large for long long fails through `error`.
long long Whole(const Parameter& p, std::string_view what, long long least, long long most) {
  long long value = 0;
  const auto* end = p.value.data() + p.value.size();
  const auto [stop, error] = std::from_chars(p.value.data(), end, value);
  if (p.kind != Parameter::Kind::Token || p.value.empty() || error != std::errc{} || stop != end ||
      value < least || value > most) {
    throw ScpiError(scpi_codes::kIllegalParameterValue,
                    "Expected a whole number from " + std::to_string(least) + " to " +
                        std::to_string(most) + " for the " + std::string(what));
  }
  return value;
}

// Keeps the casts to int in ReadFault free of loss: whatever passes Whole with this limit on both
// sides fits an int.
constexpr long long kMostCount = std::numeric_limits<int>::max();
// A day: longer than any test waits, short enough for any clock.
constexpr long long kMostDelayMs = 24LL * 60 * 60 * 1000;

}  // namespace

// The order of the six fields is the wire form, and ReadFault picks them by position, so the two
// must change together. Texts go as blocks, which Text accepts on the way back.
std::string FaultParameters(const FaultRequest& request) {
  return Block(request.op) + "," + std::string(NameIn(kKinds, request.fault.kind)) + "," +
         Block(request.fault.text) + "," + std::to_string(request.fault.count) + "," +
         std::to_string(request.fault.skip) + "," + Block(request.port);
}

FaultRequest ReadFault(const std::vector<Parameter>& p) {
  // Checked first because p[0] to p[5] are indexed below without a further test.
  if (p.size() != 6) throw ScpiError(scpi_codes::kMissingParameter, "A fault takes 6 parameters");
  FaultRequest request;
  request.op = Text(p[0], "operation");
  request.fault.kind = ValueIn(kKinds, p[1], "fault kind");
  request.fault.text = Text(p[2], "fault's text");
  // Negative counts and skips go through: the simulator refuses them with its own text.
  request.fault.count = static_cast<int>(Whole(p[3], "count", -kMostCount, kMostCount));
  request.fault.skip = static_cast<int>(Whole(p[4], "skip", -kMostCount, kMostCount));
  request.port = Text(p[5], "port");
  return request;
}

std::string TimingParameters(const Kor::Sim::Timing& t) {
  std::string text;
  // The order here is the wire form; ReadTiming assigns the delays by the same positions.
  for (const auto delay : {t.connect, t.read_voltage, t.download, t.verify, t.store}) {
    // The comma goes in front of each delay but the first: 10, 20, 0, 5 and 5 give "10,20,0,5,5".
    text += (text.empty() ? "" : ",") + std::to_string(delay.count());
  }
  return text;
}

// `base` is a copy, so a bad delay that throws halfway leaves the caller's timing as it was, and a
// field not set below keeps the value passed in.
Kor::Sim::Timing ReadTiming(const std::vector<Parameter>& p, Kor::Sim::Timing base) {
  if (p.size() != 5) throw ScpiError(scpi_codes::kMissingParameter, "Timing takes 5 delays");
  const auto delay = [&](std::size_t i, std::string_view what) {
    // Zero is allowed, a negative delay is not.
    return std::chrono::milliseconds(Whole(p[i], what, 0, kMostDelayMs));
  };
  base.connect = delay(0, "connect delay");
  base.read_voltage = delay(1, "read delay");
  base.download = delay(2, "download delay");
  base.verify = delay(3, "verify delay");
  base.store = delay(4, "store delay");
  return base;
}

// Entries follow one another without a mark between them. Each has five fixed fields, the fifth
// being the number of arguments after it, so an entry with two arguments takes seven parameters.
// An empty journal gives an empty text.
std::string JournalText(const std::vector<Kor::Sim::JournalEntry>& journal) {
  std::string text;
  for (const auto& entry : journal) {
    if (!text.empty()) text += ',';
    text += Block(entry.port) + "," + Block(entry.op) + "," +
            std::string(NameIn(kOutcomes, entry.outcome)) + "," + Block(entry.failure) + "," +
            std::to_string(entry.args.size());
    for (const auto& arg : entry.args) text += "," + Block(arg);
  }
  return text;
}

std::vector<Kor::Sim::JournalEntry> ReadJournal(const std::vector<Parameter>& p) {
  std::vector<Kor::Sim::JournalEntry> journal;
  // The loop header has no step of its own: `at` moves on by five and then by the argument count,
  // so it stands at the start of an entry on each pass.
  for (std::size_t at = 0; at < p.size();) {
    // `at` is below p.size() here, so the subtraction cannot wrap.
    if (p.size() - at < 5)
      throw ScpiError(scpi_codes::kMissingParameter, "A journal entry ends early");
    Kor::Sim::JournalEntry entry;
    entry.port = Text(p[at], "port");
    entry.op = Text(p[at + 1], "operation");
    entry.outcome = ValueIn(kOutcomes, p[at + 2], "outcome");
    entry.failure = Text(p[at + 3], "failure");
    // The limits keep the number from being negative before it becomes a size_t, where -1 would
    // turn into a huge count.
    const auto count = static_cast<std::size_t>(
        Whole(p[at + 4], "argument count", 0, static_cast<long long>(p.size())));
    at += 5;
    // Compared by subtraction, so that no sum can overflow. With 7 parameters and `at` at 5, a
    // count of 2 passes and a count of 3 throws.
    if (p.size() - at < count) {
      throw ScpiError(scpi_codes::kMissingParameter, "A journal entry's arguments end early");
    }
    for (std::size_t i = 0; i < count; ++i) entry.args.push_back(Text(p[at + i], "argument"));
    at += count;
    journal.push_back(std::move(entry));
  }
  return journal;
}

}  // namespace Kor::Net::detail
