// The token that pairs an event connection with its command connection: 128 bits from the
// operating system's random source, so that one client cannot work out another's token from its
// own, and compared in constant time, so that answers' timing tells nothing of it either.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orta::server {

class EventToken {
 public:
  static constexpr std::size_t kBytes = 16;
  static constexpr std::size_t kDigits = 2 * kBytes;

  // Fails with std::system_error when the operating system gives no random bytes.
  static EventToken Draw();
  // Exactly kDigits hex digits, either case; nothing otherwise.
  static std::optional<EventToken> FromText(std::string_view text);

  // kDigits upper-case hex digits, as EVENt:TOKen? gives them.
  std::string Text() const;
  // Takes the same time wherever the two differ.
  bool Matches(const EventToken& other) const noexcept;

 private:
  std::array<std::uint8_t, kBytes> _bytes{};
};

}  // namespace orta::server
