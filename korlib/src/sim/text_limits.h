// Outside text as the simulator accepts and quotes it: shortened in failure texts, checked when it
// becomes a stored name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/excerpt.h"

namespace Kor::Sim::detail {

using orta::text::Shortened;
bool IsValidUtf8(std::string_view text);
// Fails unless the name is 1 to kMaxTableNameBytes bytes of UTF-8 without control characters.
void CheckStoredName(const std::string& name);

}  // namespace Kor::Sim::detail
