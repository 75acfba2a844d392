// Parsing of program messages. Every failure names what was wrong, shortened for the error queue.
#include "scpi/scpi_message.h"

#include <algorithm>
#include <cctype>

namespace Kor::Net::detail {

namespace {

// Splits SCPI text into headers and parameters, writes strings and blocks in the forms it reads
// back, and compares headers with their patterns. Parsing runs through one forward-only cursor:
// ParseMessage takes the header and then the parameter list, while ParseParameters starts directly
// at the list. Syntax errors leave the parser as ScpiError, whereas HeaderIsQuery scans on its own
// and reports only true or false. Matching works on views of the text, keyword by keyword.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The question mark is left out so that a header scan stops in front of it. The cast matters
// because isalnum is undefined for negative char values.
bool IsHeaderChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '*' || c == '_';
}

// A cursor over text it does not own: the viewed text must outlive the Reader, though the
// parameters returned hold their own copies.
class Reader {
 public:
  explicit Reader(std::string_view text) : _text(text) {}

  void SkipSpace() {
    while (_at < _text.size() && IsSpace(_text[_at])) ++_at;
  }
  bool AtEnd() const { return _at >= _text.size(); }
  // Has no bounds check, so callers test AtEnd first.
  char Peek() const { return _text[_at]; }

  // Keeps a trailing '?' on the result for ParseMessage to strip. Only a space or the end may
  // follow: "FREQ?1" fails, "FREQ? 1" passes.
  std::string Header() {
    const auto start = _at;
    while (!AtEnd() && IsHeaderChar(Peek())) ++_at;
    std::string header(_text.substr(start, _at - start));
    if (!AtEnd() && Peek() == '?') {
      header.push_back('?');
      ++_at;
    }
    if (!AtEnd() && !IsSpace(Peek())) {
      throw ScpiError(scpi_codes::kCommandError,
                      "Invalid character in header '" + Shown(_text.substr(start)) + "'");
    }
    return header;
  }

  // The first character decides the form: a quote, a '#', or else a token that runs up to a comma
  // or space.
  Parameter Next() {
    SkipSpace();
    if (AtEnd()) throw ScpiError(scpi_codes::kMissingParameter, "Empty parameter");
    const char c = Peek();
    if (c == '"' || c == '\'') return String(c);
    if (c == '#') return BlockParameter();
    const auto start = _at;
    while (!AtEnd() && Peek() != ',' && !IsSpace(Peek())) {
      if (Peek() == ';') {
        throw ScpiError(scpi_codes::kCommandError, "One command per line (';' is not accepted)");
      }
      ++_at;
    }
    // Reached when a comma stands where a value should, as in "1,,2".
    if (start == _at) throw ScpiError(scpi_codes::kMissingParameter, "Empty parameter");
    return Parameter{.value = std::string(_text.substr(start, _at - start))};
  }

  // The rest of the text as a comma-separated list; empty for blank text.
  std::vector<Parameter> Parameters() {
    std::vector<Parameter> parameters;
    SkipSpace();
    if (AtEnd()) return parameters;
    // Once Separator has consumed a comma, another parameter must follow, so a trailing comma
    // fails in Next.
    do {
      parameters.push_back(Next());
    } while (Separator());
    return parameters;
  }

  // After a parameter: true when another follows.
  bool Separator() {
    SkipSpace();
    if (AtEnd()) return false;
    if (Peek() != ',') {
      throw ScpiError(scpi_codes::kCommandError,
                      "Expected ',' before '" + Shown(_text.substr(_at)) + "'");
    }
    ++_at;
    return true;
  }

 private:
  // Starts on the opening quote. The other kind of quote is plain text inside: "it's" gives it's.
  Parameter String(char quote) {
    ++_at;
    std::string value;
    while (true) {
      if (AtEnd()) throw ScpiError(scpi_codes::kCommandError, "Unterminated string");
      const char c = _text[_at++];
      if (c == quote) {
        if (AtEnd() || Peek() != quote) break;
        ++_at;  // a doubled quote stands for one
      }
      value.push_back(c);
    }
    return Parameter{.kind = Parameter::Kind::String, .value = std::move(value)};
  }

  // For #15hello, the 1 says that one length digit follows, the 5 is the length, and hello is the
  // value.
  Parameter BlockParameter() {
    ++_at;
    if (AtEnd() || Peek() < '1' || Peek() > '9') {
      throw ScpiError(scpi_codes::kDataTypeError,
                      "Only definite-length blocks (#<digits><length><bytes>) are accepted");
    }
    const auto digits = static_cast<std::size_t>(Peek() - '0');
    ++_at;
    if (_text.size() - _at < digits) {
      throw ScpiError(scpi_codes::kDataTypeError, "Block length cut short");
    }
    std::size_t length = 0;
    for (std::size_t i = 0; i < digits; ++i, ++_at) {
      const char c = Peek();
      if (c < '0' || c > '9') throw ScpiError(scpi_codes::kDataTypeError, "Bad block length");
      // Nine digits at most cannot overflow.
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    // Comparing with the bytes left avoids adding an unchecked length to the position.
    if (_text.size() - _at < length) {
      throw ScpiError(scpi_codes::kDataTypeError, "Block shorter than its length");
    }
    Parameter block{.kind = Parameter::Kind::Block,
                    .value = std::string(_text.substr(_at, length))};
    // The bytes are skipped unexamined, so commas, quotes and line ends inside a block have no
    // meaning.
    _at += length;
    return block;
  }

  std::string_view _text;
  std::size_t _at = 0;
};

}  // namespace

ProgramMessage ParseMessage(std::string_view text) {
  Reader reader(text);
  reader.SkipSpace();
  ProgramMessage message;
  // A blank line is no error; its empty header tells the caller there is nothing to run.
  if (reader.AtEnd()) return message;
  message.header = reader.Header();
  if (message.header.empty() || message.header == "?") {
    throw ScpiError(scpi_codes::kCommandError, "Missing header");
  }
  if (message.header.back() == '?') {
    message.header.pop_back();
    message.query = true;
  }
  message.parameters = reader.Parameters();
  return message;
}

// Needs at least one header character directly before the '?'. Since nothing after the mark is
// read, a message cut short or with a broken parameter still gives its answer, and "FREQ 1?" is
// false.
bool HeaderIsQuery(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && IsSpace(text[at])) ++at;
  const auto start = at;
  while (at < text.size() && IsHeaderChar(text[at])) ++at;
  return at > start && at < text.size() && text[at] == '?';
}

std::vector<Parameter> ParseParameters(std::string_view text) {
  Reader reader(text);
  return reader.Parameters();
}

// Reading the result back restores doubled quotes, but line ends stay replaced by spaces; Block
// keeps them.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted.push_back('"');
    // A line end would end the response; the text stays on one line.
    quoted.push_back(c == '\n' || c == '\r' ? ' ' : c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string Block(std::string_view bytes) {
  std::string block;
  block.reserve(2 + 10 + bytes.size());
  AppendBlockHeader(bytes.size(), block);
  block += bytes;
  return block;
}

// A length of 24 gives #224, and 0 gives #10, an empty block. The length must have at most nine
// digits, because BlockParameter reads a single digit as their count.
void AppendBlockHeader(std::size_t length, std::string& out) {
  const auto digits = std::to_string(length);
  out += '#';
  out += std::to_string(digits.size());
  out += digits;
}

// Headers are matched against the tables entry by entry: without a copy per try.
bool KeywordMatches(std::string_view keyword, std::string_view mnemonic) {
  const auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::toupper(static_cast<unsigned char>(x)) ==
                    std::toupper(static_cast<unsigned char>(y));
           });
  };
  if (same(keyword, mnemonic)) return true;
  // The short form is everything before the first lower-case letter: "FREQuency" accepts FREQ and
  // FREQUENCY in any case, but not FREQU.
  const auto lower = std::find_if(mnemonic.begin(), mnemonic.end(), [](char c) {
    return std::islower(static_cast<unsigned char>(c)) != 0;
  });
  return same(keyword, mnemonic.substr(0, static_cast<std::size_t>(lower - mnemonic.begin())));
}

// Expects the header without its '?', as ParseMessage leaves it, since the mark would become part
// of the last keyword.
bool HeaderMatches(std::string_view header, std::string_view pattern) {
  if (header.starts_with(':')) header.remove_prefix(1);  // a leading colon names the root
  while (true) {
    const auto h = header.find(':');
    const auto p = pattern.find(':');
    if (!KeywordMatches(header.substr(0, h), pattern.substr(0, p))) return false;
    if (h == std::string_view::npos || p == std::string_view::npos) {
      // Both must run out of keywords together: SOUR:FREQ does not match SOURce:FREQuency:STARt.
      return h == std::string_view::npos && p == std::string_view::npos;
    }
    header.remove_prefix(h + 1);
    pattern.remove_prefix(p + 1);
  }
}

}  // namespace Kor::Net::detail
