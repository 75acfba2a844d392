// The waiter's record storage: values held in the record, and the ring of slots that keeps the
// records' order while it wraps, grows and gives its slots back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "events/event_record.h"
#include "events/event_ring.h"

namespace {

using orta::EventParam;
using orta::EventParams;
using orta::EventRecord;
using orta::EventRing;
using Bytes = std::vector<std::uint8_t>;

// A slot not in use holds a value too (0, or what a longer record left there): none of it may show.
TEST(EventParams, ShowOnlyTheValuesHeld) {
  const EventParams none;
  const EventParams one{1};
  const EventParams pair{1, 0};
  EXPECT_EQ(none.size(), 0u);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(pair.size(), 2u);

  EXPECT_NE(none, (EventParams{0}));
  EXPECT_NE(one, pair);
  EXPECT_EQ(pair, (EventParams{1, 0}));
  EXPECT_NE(pair, (EventParams{1, 0.0})) << "an integer and a floating-point value compared equal";
  EXPECT_EQ((EventParams{3, Bytes{1, 2}}), (EventParams{3, Bytes{1, 2}}));
  EXPECT_NE((EventParams{3, Bytes{1, 2}}), (EventParams{3, Bytes{1}}));

  EXPECT_THROW(none.at(0), std::out_of_range);
  EXPECT_THROW(one.at(1), std::out_of_range);
  EXPECT_EQ(std::get<int>(pair.at(1)), 0);
  EXPECT_EQ(std::vector<EventParam>(one.begin(), one.end()), std::vector<EventParam>{1});
}

// A ring driven by a fixed random mix of appends and takes gives what a deque gives, in every form
// of record, while its slots wrap and it grows with the oldest record anywhere in them.
TEST(EventRing, TakesWhatADequeWouldThroughWrapsAndGrowth) {
  std::mt19937 random(20261218);
  EventRing ring;
  std::deque<EventRecord> model;
  std::size_t deepest = 0;
  for (int n = 0; n < 20000; ++n) {
    // Appends a little more often than takes, so that the ring grows while it is wrapped.
    if (random() % 100 < 55 || model.empty()) {
      EventRecord record;
      switch (n % 4) {
        case 0:
          record = {n, {}};
          break;
        case 1:
          record = {n, {n}};
          break;
        case 2:
          record = {n, {n, -n}};
          break;
        default:
          record = {n, {n, Bytes(static_cast<std::size_t>(n % 7), static_cast<std::uint8_t>(n))}};
          break;
      }
      model.push_back(record);
      ring.push(std::move(record));
    } else {
      ASSERT_EQ(ring.pop(), model.front()) << "take " << n;
      model.pop_front();
    }
    ASSERT_EQ(ring.size(), model.size());
    ASSERT_EQ(ring.capacity() & (ring.capacity() - 1), 0u) << "not a power of two";
    deepest = std::max(deepest, model.size());
  }
  EXPECT_GT(deepest, EventRing::kFirstSlots * 8) << "the mix never made the ring grow";
  while (!model.empty()) {
    ASSERT_EQ(ring.pop(), model.front());
    model.pop_front();
  }
  EXPECT_TRUE(ring.empty());
}

// A slot reused by a record with fewer values shows only the new record's.
TEST(EventRing, AReusedSlotKeepsNothingOfItsLastRecord) {
  EventRing ring;
  for (std::size_t i = 0; i < EventRing::kFirstSlots; ++i) {
    ring.push({1, {7, Bytes{1, 2, 3}}});
    ring.pop();
    ring.push({2, {}});
    EXPECT_EQ(ring.pop(), (EventRecord{2, {}}));
  }
}

struct ReleaseCase {
  const char* name;
  std::size_t pushed;
  std::size_t left;  // records still queued when release() is called
  bool released;
};

void PrintTo(const ReleaseCase& release_case, std::ostream* out) { *out << release_case.name; }

class EventRingRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(EventRingRelease, GivesItsSlotsBackOnlyWhenEmptyAndGrownPastTheKeptCount) {
  const ReleaseCase& c = GetParam();
  EventRing ring;
  for (std::size_t i = 0; i < c.pushed; ++i) ring.push({static_cast<int>(i), {}});
  for (std::size_t i = 0; i < c.pushed - c.left; ++i) ring.pop();
  const std::size_t capacity = ring.capacity();

  const std::vector<EventRecord> slots = ring.release();
  EXPECT_EQ(slots.size(), c.released ? capacity : 0u);
  EXPECT_EQ(ring.capacity(), c.released ? 0u : capacity);

  // Usable afterwards, in order, whether or not it let go.
  for (int i = 0; i < 40; ++i) ring.push({1000 + i, {}});
  for (std::size_t i = c.pushed - c.left; i < c.pushed; ++i) {
    EXPECT_EQ(ring.pop().message, static_cast<int>(i));
  }
  for (int i = 0; i < 40; ++i) EXPECT_EQ(ring.pop().message, 1000 + i);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventRingRelease,
    ::testing::Values(ReleaseCase{"NeverGrown", 3, 0, false},
                      ReleaseCase{"AtTheKeptCount", EventRing::kSlotsKept, 0, false},
                      ReleaseCase{"PastTheKeptCountAndEmpty", EventRing::kSlotsKept + 1, 0, true},
                      ReleaseCase{"PastTheKeptCountWithOneLeft", EventRing::kSlotsKept + 1, 1,
                                  false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
