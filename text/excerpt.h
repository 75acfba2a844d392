// Outside text as failure texts quote it back: shortened, so that a long input cannot make a long
// message, and, where the input may hold any bytes at all, with what cannot be shown replaced.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orta::text {

inline constexpr std::size_t kQuotedTextLimit = 64;
inline constexpr std::size_t kShownLimit = 40;

// The text itself when it has at most `limit` bytes; else its first bytes (never half a UTF-8
// character) and "...".
inline std::string Shortened(std::string_view text, std::size_t limit = kQuotedTextLimit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

// At most `limit` bytes of the text, each byte outside printable ASCII shown as '?', and "..."
// when the text was longer.
inline std::string Shown(std::string_view text, std::size_t limit = kShownLimit) {
  std::string shown;
  for (const char c : text.substr(0, limit)) {
    const auto byte = static_cast<unsigned char>(c);
    shown.push_back(byte >= 0x20 && byte < 0x7F ? c : '?');
  }
  if (text.size() > limit) shown += "...";
  return shown;
}

}  // namespace orta::text
