// The channel selectors' texts and the channels they stand for.
#pragma once

#include <string_view>

#include <korlib/types.h>

namespace orta {

// The failure of a channel that is neither 1, 2 nor both.
inline constexpr char kInvalidChannel[] = "Invalid channel";

// "1" and "2" exactly give that channel; "both" in any letter case gives all channels. Anything
// else, white space included, throws std::invalid_argument(kInvalidChannel).
Kor::RFChannel channel_from_text(std::string_view text);

}  // namespace orta
