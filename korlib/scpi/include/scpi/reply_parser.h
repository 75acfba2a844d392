// What the network client reads from kor-server: the response to a device command and the lines of
// the event connection. Both come from outside the process, so every form is checked before use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scpi/device_interface.h"
#include "scpi/scpi_command.h"

namespace Kor::Net::detail {

// The response `line` to a command whose answer is of `kind`. An "ERROR <code>,<text>" response
// fails with the server's text: DeadlineExceeded for code 101, ConnectionLost for 102, Kor::Error
// otherwise. Anything else that is not an answer of that kind fails with Kor::Error naming `op`.
Kor::detail::Reply ParseReply(ReplyKind kind, std::string_view line, const std::string& op);

struct EventLine {
  std::uint64_t source = 0;  // the server's event source number
  int message = 0;
  Kor::detail::EventParams params;
};

// "<source>,<EVENT_NAME>[,<parameters>]"; nullopt for anything else (an unknown event, the
// server's overflow notice, garbage). One parameter is an int when it is written as one.
std::optional<EventLine> ParseEventLine(std::string_view line);

}  // namespace Kor::Net::detail
