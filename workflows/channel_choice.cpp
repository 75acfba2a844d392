// Channel selector texts to channels.
#include "workflows/channel_choice.h"

#include <stdexcept>

namespace orta {

namespace {

// Maps a selector's text to a channel, trying "1" and "2" exactly and then "both" through a
// comparison that ignores case.
bool equal_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Folds only A to Z, so "BOTH" matches; lower_word is compared as given and must be lower case
    // already.
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != lower_word[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

Kor::RFChannel channel_from_text(std::string_view text) {
  if (text == "1") {
    return Kor::RFChannel(1);
  }
  if (text == "2") {
    return Kor::RFChannel(2);
  }
  if (equal_ignoring_case(text, "both")) {
    return Kor::RFChannel();
  }
  throw std::invalid_argument(kInvalidChannel);
}

}  // namespace orta
