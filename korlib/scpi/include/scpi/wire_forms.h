// Each form that travels between kor-server and the network client, its writer beside its reader:
// a device command's arguments (the client writes them, the server reads them), its answer, an
// error response and an event line (the server writes them, the client reads them). What a reader
// takes comes from outside the process, so every form is checked before use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kor_interface/device_interface.h"
#include "scpi/scpi_command.h"
#include "scpi/scpi_message.h"

namespace Kor::Net::detail {

// ---- A device command's arguments ----

// One argument appended to a message's text: booleans as 1 or 0, numbers in their shortest form,
// names and texts quoted, a table as a block. Fails with Kor::Error for a text that holds a line
// end, which would end the message.
void WriteArg(const Kor::detail::Arg& arg, std::string& text);
// The argument of that kind from one parameter; fails with ScpiError.
Kor::detail::Arg ReadArg(Kor::ArgKind kind, const Parameter& parameter);
// The command's arguments from a message's parameters: as many as it takes, each of its kind;
// fails with ScpiError naming the parameter.
std::vector<Kor::detail::Arg> ReadArgs(const ScpiCommand& command,
                                       const std::vector<Parameter>& parameters);

// ---- Answers ----

// "OK" for no answer, 1 or 0, a whole number, a quoted text, "major,minor,revision", or the
// readings as "name",value pairs ("" for none).
std::string WriteReply(const Kor::detail::Reply& reply);
// The answer `line` to a command whose answer is of `kind`. An error response fails with the
// server's text: DeadlineExceeded for code 101, ConnectionLost for 102, Kor::Error otherwise.
// Anything else that is not an answer of that kind fails with Kor::Error naming `op`.
Kor::detail::Reply ReadReply(ReplyKind kind, std::string_view line, const std::string& op);

// ---- Errors ----

struct ErrorLine {
  int code = 0;
  std::string text;

  bool operator==(const ErrorLine&) const = default;
};

// "ERROR <code>,"<text>"", the response to a query that failed.
std::string WriteError(int code, std::string_view text);
// The error of an error response; nullopt for any other line.
std::optional<ErrorLine> ReadError(std::string_view line);

// ---- Event lines ----

struct EventLine {
  std::uint64_t source = 0;  // the server's event source number
  int message = 0;
  Kor::detail::EventParams params;
};

// "<source>,<EVENT_NAME>[,<parameters>]"; an event without a name goes as its number, which no
// reader takes.
std::string WriteEventLine(std::uint64_t source, int message,
                           const Kor::detail::EventParams& params);
// The event of an event line; nullopt for anything else (an unknown event, the server's overflow
// notice, garbage). One parameter is an int when it is written as one.
std::optional<EventLine> ReadEventLine(std::string_view line);

}  // namespace Kor::Net::detail
