// Reading the numbers typed into the panels' entry fields, the same in every locale.
#pragma once

#include <QString>

#include <cstdint>

namespace orta {

// The whole text, white space around it ignored, must be one decimal number: optional sign,
// digits with an optional decimal point (a full stop), an optional exponent, or one of the words
// inf, infinity and nan in any letter case. Throws RealParseError otherwise.
double read_real(const QString& text);

// The whole text, white space around it ignored, must be an optional sign followed by decimal
// digits, and the value must fit an unsigned 32-bit parameter. Throws std::invalid_argument
// whose text names `what` and quotes (a shortened) `text`.
std::uint32_t read_whole_u32(const QString& text, const QString& what);

}  // namespace orta
