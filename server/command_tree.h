// Matching of SCPI headers against the device commands, so that a message becomes the command the
// simulated device executes, and the response to its answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scpi/device_interface.h"
#include "scpi/scpi_command.h"
#include "scpi/scpi_message.h"

namespace orta::server {

// The SCPI syntax that the server shares with the library's network client.
using Kor::Net::detail::Block;
using Kor::Net::detail::HeaderMatches;
using Kor::Net::detail::KeywordMatches;
using Kor::Net::detail::Parameter;
using Kor::Net::detail::ParseMessage;
using Kor::Net::detail::ProgramMessage;
using Kor::Net::detail::Quoted;
using Kor::Net::detail::ScpiError;
namespace scpi_codes = Kor::Net::detail::scpi_codes;

using TreeEntry = Kor::Net::detail::ScpiCommand;
using Kor::Net::detail::ScpiCommands;

// The entry for a header, or nullptr.
const TreeEntry* FindEntry(std::string_view header);

// The command's arguments from the message's parameters; fails with ScpiError.
std::vector<Kor::detail::Arg> MakeArgs(const TreeEntry& entry,
                                       const std::vector<Parameter>& parameters);

// The response to a device command's answer.
std::string FormatReply(const Kor::detail::Reply& reply);

}  // namespace orta::server
