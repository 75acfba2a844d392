// The device commands as kor-server reads them: the SCPI syntax, the command rows and the wire
// forms that the server shares with the library's network client.
#pragma once

#include "kor_interface/device_interface.h"
#include "scpi/scpi_command.h"
#include "scpi/scpi_message.h"
#include "scpi/wire_forms.h"

namespace orta::server {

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
using Kor::Net::detail::ReadArgs;
using Kor::Net::detail::ScpiCommands;
using Kor::Net::detail::WriteError;
using Kor::Net::detail::WriteEventLine;
using Kor::Net::detail::WriteReply;

// The entry for a header, or nullptr.
inline const TreeEntry* FindEntry(std::string_view header) {
  return Kor::Net::detail::FindCommand(header);
}

}  // namespace orta::server
