// Event tokens: drawn afresh for each connection, written and read back as 32 hex digits.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "event_token.h"

namespace orta::server {
namespace {

// Checks that a token survives the trip through its text and that malformed text yields no token.
// The first test draws a hundred tokens, using a set to catch repeats, and compares each with the
// one read back; the second feeds in near misses.
TEST(EventToken, IsDrawnAfreshAndReadsBackFromItsText) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto token = EventToken::Draw();
    const auto text = token.Text();
    ASSERT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
    EXPECT_TRUE(seen.insert(text).second) << text;
    const auto again = EventToken::FromText(text);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->Matches(token));
  }
  // Lower case is accepted on reading, but the text written is upper case.
  const auto lower = EventToken::FromText("0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(lower.has_value());
  EXPECT_EQ(lower->Text(), "0123456789ABCDEF0123456789ABCDEF");
}

TEST(EventToken, TextOfAnyOtherShapeIsNoToken) {
  const std::string good = "0123456789ABCDEF0123456789ABCDEF";
  // The first four have the wrong length (31, 33, 0 and 16); the rest have 32 characters, but one
  // is no hex digit.
  const std::vector<std::string> others{
      good.substr(1),       good + "0",           std::string(),        "0123456789ABCDEF",
      good.substr(1) + "G", " " + good.substr(1), "0x" + good.substr(2)};
  for (const auto& text : others) {
    EXPECT_FALSE(EventToken::FromText(text).has_value()) << text;
  }
  // Tokens that differ in their last bit only do not match.
  const auto a = EventToken::FromText(good);
  // F is 1111 and E is 1110 in binary.
  const auto b = EventToken::FromText(good.substr(0, 31) + "E");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->Matches(*b));
}

}  // namespace
}  // namespace orta::server
