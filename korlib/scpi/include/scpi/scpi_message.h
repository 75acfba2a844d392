// SCPI syntax shared by kor-server and the library's network client: one program message split
// into its header and parameters, a response's parameter list, and the texts of responses.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "text/excerpt.h"

namespace Kor::Net::detail {

// At most 40 printable characters of outside text, for failure messages.
using orta::text::Shown;

// A SCPI error: its number from the standard's error list (negative) or ours (positive), and text.
class ScpiError : public std::runtime_error {
 public:
  ScpiError(int code, const std::string& text) : std::runtime_error(text), _code(code) {}
  int Code() const noexcept { return _code; }

 private:
  int _code;
};

namespace scpi_codes {
inline constexpr int kCommandError = -100;
inline constexpr int kDataTypeError = -104;
inline constexpr int kParameterNotAllowed = -108;
inline constexpr int kMissingParameter = -109;
inline constexpr int kUndefinedHeader = -113;
inline constexpr int kExecutionError = -200;
inline constexpr int kIllegalParameterValue = -224;
inline constexpr int kTooMuchData = -223;
inline constexpr int kQueueOverflow = -350;
inline constexpr int kDeadlineExceeded = 101;
inline constexpr int kConnectionLost = 102;
}  // namespace scpi_codes

struct Parameter {
  enum class Kind { Token, String, Block };
  Kind kind = Kind::Token;
  std::string value;  // token text, unquoted string, or the block's bytes
};

struct ProgramMessage {
  std::string header;  // without the '?'
  bool query = false;
  std::vector<Parameter> parameters;
};

// Fails with ScpiError for a malformed message. An empty message gives an empty header.
ProgramMessage ParseMessage(std::string_view text);
// True when the message's header is a query, whatever follows it: such a message is answered
// even when the rest of it cannot be parsed.
bool HeaderIsQuery(std::string_view text);

// A comma-separated list of parameters, as a response carries them; fails with ScpiError.
std::vector<Parameter> ParseParameters(std::string_view text);

// True when `keyword` is the long or the short form of `mnemonic`, in any case.
bool KeywordMatches(std::string_view keyword, std::string_view mnemonic);
// True when every keyword of `header` matches the pattern's, as KeywordMatches says; a leading
// colon names the root.
bool HeaderMatches(std::string_view header, std::string_view pattern);

// "text" with inner quotes doubled.
std::string Quoted(std::string_view text);
// #<n><length><bytes>
std::string Block(std::string_view bytes);
// #<n><length>, for bytes that the caller appends.
void AppendBlockHeader(std::size_t length, std::string& out);

}  // namespace Kor::Net::detail
