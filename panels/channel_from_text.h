// The reading of a channel selector's text.
#pragma once

#include <QString>

#include <korlib/types.h>

namespace orta {

// "1" and "2" exactly give that channel; "both" in any letter case gives all channels. Anything
// else, white space included, throws std::invalid_argument("Invalid channel").
Kor::RFChannel channel_from_text(const QString& text);

}  // namespace orta
