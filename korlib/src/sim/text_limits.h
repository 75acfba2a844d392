// Outside text as the simulator accepts and quotes it: shortened in failure texts, checked when it
// becomes a stored name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Kor::Sim::detail {

inline constexpr std::size_t kQuotedTextLimit = 64;

// The text itself when short; else its first bytes (never half a UTF-8 character) and "...".
std::string Shortened(std::string_view text, std::size_t limit = kQuotedTextLimit);
bool IsValidUtf8(std::string_view text);
// Fails unless the name is 1 to kMaxTableNameBytes bytes of UTF-8 without control characters.
void CheckStoredName(const std::string& name);

}  // namespace Kor::Sim::detail
