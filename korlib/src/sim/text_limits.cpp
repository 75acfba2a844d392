// Shortening and checking of outside text.
#include "sim/text_limits.h"

#include <algorithm>

#include "korlib/types.h"
#include "sim/nv_contents.h"

namespace Kor::Sim::detail {

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// The lead byte gives the sequence length and the top bits of the code point, and each
// continuation byte adds six bits. E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned int code = 0;
    if (c < 0x80) {
      length = 1;
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (!IsContinuation(next)) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    static constexpr unsigned int kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the two-byte minimum of 0x80, and is refused.
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// The limit counts bytes, not characters, and is tested before the encoding.
void CheckStoredName(const std::string& name) {
  if (name.empty()) throw Error("Stored name is empty");
  if (name.size() > kMaxTableNameBytes) {
    throw Error("Stored name '" + Shortened(name) + "' is longer than " +
                std::to_string(kMaxTableNameBytes) + " bytes");
  }
  if (!IsValidUtf8(name)) throw Error("Stored name is not valid UTF-8");
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
  // control characters.
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    throw Error("Stored name contains a control character");
  }
}

}  // namespace Kor::Sim::detail
