// Drawing, writing, reading and comparing event tokens.
#include "event_token.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace orta::server {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Returns 0 to 15, or -1 for a character that is no hex digit, which FromText takes as a refusal.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

EventToken EventToken::Draw() {
  EventToken token;
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, so each round requests only the rest. An
  // interrupted call is repeated; other errors throw, so a partly filled token is never returned.
  while (filled < kBytes) {
    const auto got = ::getrandom(token._bytes.data() + filled, kBytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  return token;
}

std::optional<EventToken> EventToken::FromText(std::string_view text) {
  // This check also keeps the index 2 * i + 1 below inside the text.
  if (text.size() != kDigits) return std::nullopt;
  EventToken token;
  for (std::size_t i = 0; i < kBytes; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    token._bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return token;
}

// Writes the high half of each byte first, as FromText reads it: 0x3F becomes "3F", and 3 * 16 +
// 15 gives 63 again.
std::string EventToken::Text() const {
  std::string text;
  text.reserve(kDigits);
  for (const auto byte : _bytes) {
    text.push_back(kHexDigits[byte >> 4]);
    text.push_back(kHexDigits[byte & 0xF]);
  }
  return text;
}

bool EventToken::Matches(const EventToken& other) const noexcept {
  // Every byte is looked at, and the difference gathered without a branch on it.
  volatile std::uint8_t difference = 0;
  for (std::size_t i = 0; i < kBytes; ++i) {
    // XOR gives zero only for equal bytes, and OR keeps each bit once set: 0x41 against 0x43
    // leaves 0x02, whatever follows.
    difference = static_cast<std::uint8_t>(difference | (_bytes[i] ^ other._bytes[i]));
  }
  return difference == 0;
}

}  // namespace orta::server
