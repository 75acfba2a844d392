// A fuzzer's input fed to a fresh message framer in uneven pieces, as a network delivers them,
// and then a line end, so that the last message is delivered too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "scpi/message_framer.h"

namespace orta::fuzz {

inline void FeedInPieces(const std::uint8_t* data, std::size_t size,
                         const std::function<void(Kor::Net::detail::FramedMessage)>& deliver) {
  Kor::Net::detail::MessageFramer framer;
  const auto* bytes = reinterpret_cast<const char*>(data);
  std::size_t at = 0;
  for (std::size_t piece = 1; at < size; piece = piece * 2 + 1) {
    const auto n = std::min(piece, size - at);
    framer.Feed(bytes + at, n, deliver);
    at += n;
  }
  framer.Feed("\n", 1, deliver);
}

}  // namespace orta::fuzz
