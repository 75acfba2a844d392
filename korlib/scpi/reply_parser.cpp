// Parsing of kor-server's responses and event lines.
#include "scpi/reply_parser.h"

#include <cctype>
#include <charconv>

#include "scpi/enum_names.h"
#include "scpi/scpi_message.h"

namespace Kor::Net::detail {

namespace {

using Kor::detail::Reply;

// Turns the text lines a server sends into typed values, or refuses them. ParseReply first looks
// for an error response, which it raises as an exception, and otherwise has the line split into
// parameters and checked against the kind of answer expected. ParseEventLine splits its line the
// same way but reports a bad one as nullopt, so a stray event line throws nothing for bad syntax.
// Both rest on the same strict readers of whole and floating-point numbers, and no state is kept
// between calls.
constexpr int kDeadlineCode = scpi_codes::kDeadlineExceeded;
constexpr int kConnectionLostCode = scpi_codes::kConnectionLost;

template <typename T>
std::optional<T> Whole(const Parameter& p) {
  if (p.kind != Parameter::Kind::Token || p.value.empty()) return std::nullopt;
  std::string_view text = p.value;
  // from_chars takes no leading plus sign, so one is dropped here: "+5" reads as 5.
  if (text.starts_with('+')) text.remove_prefix(1);
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: the error covers values out of T's range, while the end pointer catches
  // trailing text, as in "12x", where from_chars succeeds after "12".
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> Number(const Parameter& p) {
  if (p.kind != Parameter::Kind::Token || p.value.empty()) return std::nullopt;
  std::string_view text = p.value;
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// True when the parameters are an answer of that kind, which goes to `out`.
bool Answer(ReplyKind kind, const std::vector<Parameter>& p, Reply& out) {
  const auto only = [&](Parameter::Kind k) { return p.size() == 1 && p[0].kind == k; };
  switch (kind) {
    case ReplyKind::None:
      if (!only(Parameter::Kind::Token) || p[0].value != "OK") return false;
      out = std::monostate{};
      return true;
    case ReplyKind::Bool:
      if (!only(Parameter::Kind::Token) || (p[0].value != "1" && p[0].value != "0")) return false;
      out = p[0].value == "1";
      return true;
    case ReplyKind::Text:
      if (!only(Parameter::Kind::String)) return false;
      out = p[0].value;
      return true;
    case ReplyKind::Integer: {
      const auto value = p.size() == 1 ? Whole<std::int64_t>(p[0]) : std::nullopt;
      if (!value) return false;
      out = *value;
      return true;
    }
    case ReplyKind::Version: {
      if (p.size() != 3) return false;
      const auto major = Whole<int>(p[0]), minor = Whole<int>(p[1]), revision = Whole<int>(p[2]);
      if (!major || !minor || !revision) return false;
      out = FWVersion{*major, *minor, *revision};
      return true;
    }
    case ReplyKind::Data: {
      AnalogDataStr data;
      // A lone "" stands for no readings. It has to be recognised before the parity test, which
      // would refuse a single parameter.
      const bool empty = only(Parameter::Kind::String) && p[0].value.empty();
      if (!empty && p.size() % 2 != 0) return false;
      for (std::size_t i = 0; !empty && i < p.size(); i += 2) {
        const auto value = Number(p[i + 1]);
        if (p[i].kind != Parameter::Kind::String || !value) return false;
        // A name that occurs twice keeps its last value.
        data.insert_or_assign(p[i].value, Percent(*value));
      }
      out = std::move(data);
      return true;
    }
  }
  return false;
}

// Takes what follows "ERROR ", so 101,"late" throws DeadlineExceeded with the text late. A syntax
// error leaves the list empty, and the size test then reports it as malformed.
[[noreturn]] void RaiseServerError(std::string_view rest, const std::string& op) {
  std::vector<Parameter> p;
  try {
    p = ParseParameters(rest);
  } catch (const ScpiError&) {
  }
  const auto code = p.size() == 2 ? Whole<int>(p[0]) : std::nullopt;
  // A code exists only when there are two parameters, so p[1] is read safely after the first test.
  if (!code || p[1].kind != Parameter::Kind::String) {
    throw Error(op + ": malformed error from the server: '" + Shown(rest) + "'");
  }
  if (*code == kDeadlineCode) throw DeadlineExceeded(p[1].value);
  if (*code == kConnectionLostCode) throw ConnectionLost(p[1].value);
  throw Error(p[1].value);
}

// VCO names are tried first, so a name found in both enumerations would give the VCO event.
std::optional<int> EventId(std::string_view name) {
  if (const auto vco = Kor::detail::ParseName<VCOEvents>(name)) return MessageId(*vco);
  if (const auto comp = Kor::detail::ParseName<CompensationEvents>(name)) return MessageId(*comp);
  return std::nullopt;
}

// True when the parameters after the source and the name are those of an event; they go to
// `out`.
bool EventParameters(const std::vector<Parameter>& p, Kor::detail::EventParams& out) {
  // The count includes the source and the name, so size 2 means an event without parameters.
  switch (p.size()) {
    case 2:
      out = std::monostate{};
      return true;
    case 3:
      // The int is tried before the double, as Number would take whole numbers too: "7" gives an
      // int, "7.5" a double, and "3000000000", too large for a 32-bit int, also a double.
      if (const auto whole = Whole<int>(p[2])) {
        out = *whole;
        return true;
      }
      if (const auto number = Number(p[2])) {
        out = *number;
        return true;
      }
      return false;
    case 4: {
      const auto first = Whole<int>(p[2]);
      if (!first) return false;
      if (p[3].kind == Parameter::Kind::Block) {
        out = Kor::detail::IntData{*first,
                                   std::vector<std::uint8_t>(p[3].value.begin(), p[3].value.end())};
        return true;
      }
      const auto second = Whole<int>(p[3]);
      if (!second) return false;
      out = Kor::detail::IntPair{*first, *second};
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

Reply ParseReply(ReplyKind kind, std::string_view line, const std::string& op) {
  constexpr std::string_view kError = "ERROR ";
  // Errors are checked before the kind, since a command of any kind may fail.
  if (line.starts_with(kError)) RaiseServerError(line.substr(kError.size()), op);
  Reply reply;
  bool answered = false;
  try {
    answered = Answer(kind, ParseParameters(line), reply);
  } catch (const ScpiError&) {
  }
  if (!answered) throw Error(op + ": unexpected answer from the server: '" + Shown(line) + "'");
  return reply;
}

std::optional<EventLine> ParseEventLine(std::string_view line) {
  std::vector<Parameter> p;
  try {
    p = ParseParameters(line);
  } catch (const ScpiError&) {
    return std::nullopt;
  }
  // This size test guards p[0] and p[1] below; a quoted name is refused.
  if (p.size() < 2 || p[1].kind != Parameter::Kind::Token) return std::nullopt;
  EventLine event;
  const auto source = Whole<std::uint64_t>(p[0]);
  const auto message = EventId(p[1].value);
  // Source 0 is refused like a malformed one. EventParameters may write to the event only once the
  // other checks have passed.
  if (!source || *source == 0 || !message || !EventParameters(p, event.params)) {
    return std::nullopt;
  }
  event.source = *source;
  event.message = *message;
  return event;
}

}  // namespace Kor::Net::detail
