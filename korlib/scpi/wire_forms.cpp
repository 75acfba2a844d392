// The writers and readers of the SCPI wire forms.
#include "scpi/wire_forms.h"

#include <cctype>
#include <charconv>

#include "scpi/enum_names.h"
#include "text/number_text.h"

namespace Kor::Net::detail {

namespace {

using Kor::detail::Reply;

// ReadReply compares an error's code with these two to choose the exception type that the caller
// sees.
constexpr int kDeadlineCode = scpi_codes::kDeadlineExceeded;
constexpr int kConnectionLostCode = scpi_codes::kConnectionLost;

// Gives nullopt instead of throwing, so that each caller can choose between an error of its own
// and another reading of the same parameter.
template <typename T>
std::optional<T> Whole(const Parameter& p) {
  if (p.kind != Parameter::Kind::Token || p.value.empty()) return std::nullopt;
  std::string_view text = p.value;
  // std::from_chars does not accept a leading plus sign, so it is taken off first: "+5" reads as
  // 5.
  if (text.starts_with('+')) text.remove_prefix(1);
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses overflow of T and anything left after the digits. "3.5" therefore gives nullopt rather
  // than 3, which EventParameters relies on to tell whole numbers from others.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Same rules as Whole, but for a double; whole numbers such as "7" are read too, so a caller that
// cares about the difference must try Whole first.
std::optional<double> Number(const Parameter& p) {
  if (p.kind != Parameter::Kind::Token || p.value.empty()) return std::nullopt;
  std::string_view text = p.value;
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  // std::toupper is undefined for negative values other than EOF, which a plain char may hold,
  // hence the cast to unsigned char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool ReadBool(const Parameter& p) {
  // A string or a block becomes an empty text here, which matches none of the words below, so a
  // quoted "1" is refused. Tokens match in either case, "on" as well as "ON".
  const auto text = p.kind == Parameter::Kind::Token ? Upper(p.value) : std::string();
  if (text == "1" || text == "ON") return true;
  if (text == "0" || text == "OFF") return false;
  throw ScpiError(scpi_codes::kDataTypeError, "Expected a boolean (ON, OFF, 1 or 0)");
}

Kor::detail::PointTable ReadTable(const Parameter& p) {
  // The size must be a whole number of points: 48 bytes are two points, 50 bytes are refused. An
  // empty block passes, as zero is a multiple too.
  if (p.kind != Parameter::Kind::Block || p.value.size() % kTablePointBytes != 0) {
    throw ScpiError(scpi_codes::kDataTypeError,
                    "Expected a block of points, 24 bytes each (three little-endian binary64)");
  }
  return FromTableBytes(p.value);
}

// The blank at the end belongs to the prefix, so a line that merely starts with a longer word such
// as "ERRORS" is not taken for an error.
constexpr std::string_view kErrorPrefix = "ERROR ";

// True when the parameters are an answer of that kind, which goes to `out`.
bool Answer(ReplyKind kind, const std::vector<Parameter>& p, Reply& out) {
  // The size is tested before p[0] is touched, so this also holds for an empty list.
  const auto only = [&](Parameter::Kind k) { return p.size() == 1 && p[0].kind == k; };
  switch (kind) {
    case ReplyKind::None:
      // The exact word is needed, in capitals, as WriteReply writes it.
      if (!only(Parameter::Kind::Token) || p[0].value != "OK") return false;
      out = std::monostate{};
      return true;
    case ReplyKind::Bool:
      // Stricter than ReadBool: ON and OFF are no answers, since WriteReply writes 1 or 0.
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
      // WriteReply sends an empty set of data as one empty string. Without this case, that single
      // parameter would fail the test for pairs below.
      const bool empty = only(Parameter::Kind::String) && p[0].value.empty();
      // Names and values alternate, so the count has to be even; this also guarantees that p[i +
      // 1] exists in the loop.
      if (!empty && p.size() % 2 != 0) return false;
      for (std::size_t i = 0; !empty && i < p.size(); i += 2) {
        const auto value = Number(p[i + 1]);
        if (p[i].kind != Parameter::Kind::String || !value) return false;
        // If a name comes twice, the later value wins.
        data.insert_or_assign(p[i].value, Percent(*value));
      }
      // Set only after all pairs have been read, so a bad pair leaves `out` untouched.
      out = std::move(data);
      return true;
    }
  }
  return false;
}

// The VCO names are tried first, so a name known to both enumerations would count as a VCO event.
std::optional<int> EventId(std::string_view name) {
  if (const auto vco = Kor::detail::ParseName<VCOEvents>(name)) return MessageId(*vco);
  if (const auto comp = Kor::detail::ParseName<CompensationEvents>(name)) return MessageId(*comp);
  return std::nullopt;
}

// True when the parameters after the source and the name are those of an event; they go to
// `out`.
bool EventParameters(const std::vector<Parameter>& p, Kor::detail::EventParams& out) {
  // The count includes the source and the name: 2 means an event without parameters, 3 one with a
  // single number, 4 one with a pair or with data.
  switch (p.size()) {
    case 2:
      out = std::monostate{};
      return true;
    case 3:
      // The whole number has to be tried first, because Number would read "5" as well and turn it
      // into a double. "5.5" fails here and goes on to Number, as does a whole number too large
      // for an int.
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
      // The form of the fourth parameter decides: a block makes IntData, a token with a whole
      // number makes IntPair.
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

// Appends to `text` without a separator, so the commas between arguments are the caller's task. If
// a text is refused, what was appended earlier stays in `text`.
void WriteArg(const Kor::detail::Arg& arg, std::string& text) {
  struct Writer {
    std::string& text;
    void operator()(bool value) const { text += value ? "1" : "0"; }
    void operator()(std::int64_t value) const { text += std::to_string(value); }
    void operator()(double value) const { text += orta::text::NumberText(value); }
    // Quoted, so that no text can start another parameter; a line end would end the command.
    void operator()(const std::string& value) const {
      if (value.find_first_of("\r\n") != std::string::npos) {
        throw Error("A text with a line end cannot be sent to a network device");
      }
      text += Quoted(value);
    }
    // As a block, without a copy of its bytes of its own.
    void operator()(const Kor::detail::PointTable& table) const {
      // The header states the length in bytes and so has to come before the bytes: two points of
      // 24 bytes announce 48. AppendTableBytes must then append exactly that many.
      AppendBlockHeader(table.size() * kTablePointBytes, text);
      AppendTableBytes(table, text);
    }
  };
  std::visit(Writer{text}, arg);
}

Kor::detail::Arg ReadArg(Kor::ArgKind kind, const Parameter& p) {
  switch (kind) {
    case Kor::ArgKind::Bool:
      return ReadBool(p);
    case Kor::ArgKind::Integer:
      // A failed reading falls through to the throw below; the same pattern serves the Number
      // case.
      if (const auto value = Whole<std::int64_t>(p)) return *value;
      throw ScpiError(scpi_codes::kDataTypeError, "Expected a whole number");
    case Kor::ArgKind::Number:
      if (const auto value = Number(p)) return *value;
      throw ScpiError(scpi_codes::kDataTypeError, "Expected a number");
    case Kor::ArgKind::Table:
      return ReadTable(p);
    // These three travel as plain texts and leave the switch together. Whether the name exists is
    // not checked here.
    case Kor::ArgKind::Enumerator:
    case Kor::ArgKind::Channel:
    case Kor::ArgKind::Text:
      break;
  }
  // Tokens and strings are both accepted as names, so NAME and "NAME" give the same argument.
  if (p.kind == Parameter::Kind::Block) {
    throw ScpiError(scpi_codes::kDataTypeError, "Expected a name, not a block");
  }
  return p.value;
}

std::vector<Kor::detail::Arg> ReadArgs(const ScpiCommand& command,
                                       const std::vector<Parameter>& parameters) {
  const auto count = command.args.size();
  // Compared before anything is read, so each command.args[i] has its parameter in the loop below.
  // With two expected, one gives "missing" and three give "not allowed".
  if (parameters.size() != count) {
    throw ScpiError(
        parameters.size() < count ? scpi_codes::kMissingParameter
                                  : scpi_codes::kParameterNotAllowed,
        std::string(command.scpi_header) + " takes " + std::to_string(count) + " parameters");
  }
  std::vector<Kor::detail::Arg> args;
  args.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // ReadArg does not know the position, so it is added here, counted from 1, while the error
    // code is kept. Other exceptions pass through unchanged.
    try {
      args.push_back(ReadArg(command.args[i].kind, parameters[i]));
    } catch (const ScpiError& error) {
      throw ScpiError(error.Code(),
                      std::string(error.what()) + " as parameter " + std::to_string(i + 1));
    }
  }
  return args;
}

// The counterpart of Answer: a change to the form of one alternative here needs the same change
// there, or ReadReply will refuse the line.
std::string WriteReply(const Reply& reply) {
  struct Writer {
    std::string operator()(std::monostate) const { return "OK"; }
    std::string operator()(bool value) const { return value ? "1" : "0"; }
    std::string operator()(std::int64_t value) const { return std::to_string(value); }
    std::string operator()(const std::string& text) const { return Quoted(text); }
    std::string operator()(const Kor::FWVersion& v) const {
      return std::to_string(v.major) + "," + std::to_string(v.minor) + "," +
             std::to_string(v.revision);
    }
    std::string operator()(const Kor::AnalogDataStr& data) const {
      std::string text;
      for (const auto& [name, value] : data) {
        // An empty `text` marks the first pair, which gets no comma in front; a pair written
        // before always leaves something in it.
        if (!text.empty()) text += ",";
        text += Quoted(name) + "," + orta::text::NumberText(value);
      }
      // An empty set of data still needs something on the line, so it goes as an empty quoted
      // string, which Answer recognises.
      return text.empty() ? "\"\"" : text;
    }
  };
  return std::visit(Writer{}, reply);
}

// Errors are looked for before the answer is parsed, whatever kind was expected. An error's text
// is passed on as the server sent it; `op` is added only where the line itself could not be
// understood.
Reply ReadReply(ReplyKind kind, std::string_view line, const std::string& op) {
  if (line.starts_with(kErrorPrefix)) {
    const auto error = ReadError(line);
    if (!error) {
      throw Error(op + ": malformed error from the server: '" +
                  Shown(line.substr(kErrorPrefix.size())) + "'");
    }
    // The two special codes must be tested before the general Error below, or callers could not
    // catch a timeout or a lost connection by its type.
    if (error->code == kDeadlineCode) throw DeadlineExceeded(error->text);
    if (error->code == kConnectionLostCode) throw ConnectionLost(error->text);
    throw Error(error->text);
  }
  Reply reply;
  bool answered = false;
  // A line that cannot be parsed leaves `answered` false, so it ends in the same message as a line
  // that parses but has the wrong form.
  try {
    answered = Answer(kind, ParseParameters(line), reply);
  } catch (const ScpiError&) {
  }
  if (!answered) throw Error(op + ": unexpected answer from the server: '" + Shown(line) + "'");
  return reply;
}

// The code is followed by a comma and the quoted text, the two parameters that ReadError expects
// after the prefix.
std::string WriteError(int code, std::string_view text) {
  return std::string(kErrorPrefix) + std::to_string(code) + "," + Quoted(text);
}

std::optional<ErrorLine> ReadError(std::string_view line) {
  if (!line.starts_with(kErrorPrefix)) return std::nullopt;
  std::vector<Parameter> p;
  try {
    // The prefix is cut off first, because what follows it is an ordinary parameter list.
    p = ParseParameters(line.substr(kErrorPrefix.size()));
  } catch (const ScpiError&) {
    return std::nullopt;
  }
  // Any count but two gives nullopt, and the test of `code` comes first in the next line, so p[1]
  // is touched only when it exists.
  const auto code = p.size() == 2 ? Whole<int>(p[0]) : std::nullopt;
  if (!code || p[1].kind != Parameter::Kind::String) return std::nullopt;
  return ErrorLine{*code, std::move(p[1].value)};
}

// The source and the name come first, then the parameters in a form that EventParameters can tell
// apart by their number and kind.
std::string WriteEventLine(std::uint64_t source, int message,
                           const Kor::detail::EventParams& params) {
  const char* name = Kor::detail::EventName(message);
  // EventName gives null for a message it has no name for; the number then stands in its place.
  std::string line = std::to_string(source) + "," + (name ? name : std::to_string(message));
  struct Writer {
    std::string& line;
    // An event without parameters adds nothing, not even a comma, so the line keeps its two
    // fields.
    void operator()(std::monostate) const {}
    void operator()(int param) const { line += "," + std::to_string(param); }
    void operator()(const Kor::detail::IntPair& pair) const {
      line += "," + std::to_string(pair.param) + "," + std::to_string(pair.param2);
    }
    void operator()(double param) const { line += "," + orta::text::NumberText(param); }
    void operator()(const Kor::detail::IntData& data) const {
      // The view carries its length, so zero bytes within the data are kept.
      line += "," + std::to_string(data.param) + "," +
              Block(std::string_view(reinterpret_cast<const char*>(data.data.data()),
                                     data.data.size()));
    }
  };
  std::visit(Writer{line}, params);
  return line;
}

// Gives nullopt for any line that is not a complete event, so the caller decides what to do with
// it.
std::optional<EventLine> ReadEventLine(std::string_view line) {
  std::vector<Parameter> p;
  try {
    p = ParseParameters(line);
  } catch (const ScpiError&) {
    return std::nullopt;
  }
  // At least two parameters are needed before p[0] and p[1] may be used, and the name must be
  // unquoted.
  if (p.size() < 2 || p[1].kind != Parameter::Kind::Token) return std::nullopt;
  EventLine event;
  const auto source = Whole<std::uint64_t>(p[0]);
  const auto message = EventId(p[1].value);
  // Source 0 is refused even though it parses. EventParameters comes last and fills event.params
  // directly; on failure the whole event is dropped.
  if (!source || *source == 0 || !message || !EventParameters(p, event.params)) {
    return std::nullopt;
  }
  event.source = *source;
  event.message = *message;
  return event;
}

}  // namespace Kor::Net::detail
