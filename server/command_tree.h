// Matching of SCPI headers against the device commands, so that a message becomes the command the
// simulated device executes, and the response to its answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "net/scpi_command.h"
#include "net/scpi_message.h"

namespace orta::server {

// The SCPI syntax that the server shares with the library's network client.
using Kor::Net::detail::Block;
using Kor::Net::detail::Parameter;
using Kor::Net::detail::ParseMessage;
using Kor::Net::detail::ProgramMessage;
using Kor::Net::detail::Quoted;
using Kor::Net::detail::ScpiError;
namespace scpi_codes = Kor::Net::detail::scpi_codes;

using TreeEntry = Kor::Net::detail::ScpiCommand;
using Kor::Net::detail::ScpiCommands;

// True when `keyword` is the long or the short form of `mnemonic`, in any case.
bool KeywordMatches(std::string_view keyword, std::string_view mnemonic);
// True when every keyword of `header` matches the pattern's, as KeywordMatches says.
bool HeaderMatches(std::string_view header, std::string_view pattern);

// The entry for a header, or nullptr.
const TreeEntry* FindEntry(std::string_view header);

// The command's arguments from the message's parameters; fails with ScpiError.
std::vector<Kor::detail::Arg> MakeArgs(const TreeEntry& entry,
                                       const std::vector<Parameter>& parameters);

// The response to a device command's answer.
std::string FormatReply(const Kor::detail::Reply& reply);

}  // namespace orta::server
