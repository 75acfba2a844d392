// Header matching, parameter conversion and responses of the device commands.
#include "command_tree.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "text/number_text.h"

namespace orta::server {

namespace {

using Kor::detail::Arg;

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char may hold for bytes above 127.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// A parameter that is not a token leaves the text empty, which matches no spelling and so ends in
// the same error as a wrong word. Case does not matter: "on" becomes "ON" and gives true.
bool ParseBool(const Parameter& p) {
  const auto text = p.kind == Parameter::Kind::Token ? Upper(p.value) : std::string();
  if (text == "1" || text == "ON") return true;
  if (text == "0" || text == "OFF") return false;
  throw ScpiError(scpi_codes::kDataTypeError, "Expected a boolean (ON, OFF, 1 or 0)");
}

// std::from_chars takes a minus sign but no plus, so a leading plus is removed first.
std::int64_t ParseInteger(const Parameter& p) {
  std::string_view text = p.value;
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12x" stops at the x and "1.5" at the point, and both are
  // refused. A value too large for 64 bits sets error and is refused too.
  if (p.kind != Parameter::Kind::Token || error != std::errc{} ||
      end != text.data() + text.size() || text.empty()) {
    throw ScpiError(scpi_codes::kDataTypeError, "Expected a whole number");
  }
  return value;
}

// Works as ParseInteger does, but accepts fractions and exponents, so "2.5e3" gives 2500.
// std::from_chars ignores the locale, so the decimal separator is always a point.
double ParseNumber(const Parameter& p) {
  std::string_view text = p.value;
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (p.kind != Parameter::Kind::Token || error != std::errc{} ||
      end != text.data() + text.size() || text.empty()) {
    throw ScpiError(scpi_codes::kDataTypeError, "Expected a number");
  }
  return value;
}

// The length must be a whole number of points: 48 bytes make two, 50 are refused. An empty block
// passes this check.
Kor::detail::PointTable ParseTable(const Parameter& p) {
  if (p.kind != Parameter::Kind::Block ||
      p.value.size() % Kor::Net::detail::kTablePointBytes != 0) {
    throw ScpiError(scpi_codes::kDataTypeError,
                    "Expected a block of points, 24 bytes each (three little-endian binary64)");
  }
  return Kor::Net::detail::FromTableBytes(p.value);
}

// The kind letter comes from the command's entry and decides which type the Arg holds. A letter
// without a case of its own passes the text on unchanged.
Arg MakeArg(char kind, const Parameter& p) {
  switch (kind) {
    case 'b':
      return ParseBool(p);
    case 'i':
      return ParseInteger(p);
    case 'n':
      return ParseNumber(p);
    case 't':
      return ParseTable(p);
    default:
      if (p.kind == Parameter::Kind::Block) {
        throw ScpiError(scpi_codes::kDataTypeError, "Expected a name, not a block");
      }
      return p.value;
  }
}

}  // namespace

const TreeEntry* FindEntry(std::string_view header) {
  const auto& tree = ScpiCommands();
  const auto found = std::find_if(tree.begin(), tree.end(), [&](const TreeEntry& entry) {
    return HeaderMatches(header, entry.header);
  });
  return found == tree.end() ? nullptr : &*found;
}

// Both counts are checked before any conversion, so kinds[i] and parameters[i] stay paired and in
// range below.
std::vector<Arg> MakeArgs(const TreeEntry& entry, const std::vector<Parameter>& parameters) {
  if (parameters.size() < entry.kinds.size()) {
    throw ScpiError(scpi_codes::kMissingParameter,
                    entry.header + " takes " + std::to_string(entry.kinds.size()) + " parameters");
  }
  if (parameters.size() > entry.kinds.size()) {
    throw ScpiError(scpi_codes::kParameterNotAllowed,
                    entry.header + " takes " + std::to_string(entry.kinds.size()) + " parameters");
  }
  std::vector<Arg> args;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    try {
      args.push_back(MakeArg(entry.kinds[i], parameters[i]));
    } catch (const ScpiError& error) {
      // The code is kept and the position added, counted from 1: a bad second value reads
      // "Expected a number as parameter 2".
      throw ScpiError(error.Code(),
                      std::string(error.what()) + " as parameter " + std::to_string(i + 1));
    }
  }
  return args;
}

// The type held by the reply selects the overload, so a bool is written as 1 or 0 and a reply
// without a value as OK.
std::string FormatReply(const Kor::detail::Reply& reply) {
  struct Formatter {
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
      // Names and values alternate in one flat comma-separated list, so two entries give four
      // fields. With no entries the answer is a pair of quotes rather than a blank line.
      for (const auto& [name, value] : data) {
        if (!text.empty()) text += ",";
        text += Quoted(name) + "," + orta::text::NumberText(value);
      }
      return text.empty() ? "\"\"" : text;
    }
  };
  return std::visit(Formatter{}, reply);
}

}  // namespace orta::server
