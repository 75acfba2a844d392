// The SCPI headers of the device commands: which library operation each one runs and the kinds of
// its parameters, so that a message becomes the command the simulated device executes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "scpi_message.h"

namespace orta::server {

struct TreeEntry {
  std::string header;  // long form, short form in capitals: "VCO:FREQuency:RANGe"
  std::string op;      // "VCO.SetFrequencyRange"
  // One letter per parameter: b boolean, i integer, n number, e name (enumerator or channel),
  // t table as a block of little-endian binary64 (frequency MHz, amplitude %, phase degrees).
  std::string kinds;
};

const std::vector<TreeEntry>& CommandTree();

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
