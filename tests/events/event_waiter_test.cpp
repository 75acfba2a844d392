// The event waiter: which events it keeps, in what order, how its waits end, and its one-shot
// report, with the library's callbacks made from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <korlib/types.h>

#include "events/kor_events.h"
#include "support/stdout_capture.h"

namespace {

using orta::EventMessages;
using orta::EventParam;
using orta::EventRecord;
using orta::EventTimeout;
using orta::EventWaiter;
using orta::test::StdoutCapture;
using Bytes = std::vector<std::uint8_t>;

// Delivers events to an EventWaiter through EventAction, takes them back with wait or try_wait,
// and compares the records. An id has to be given to listen_for before its events arrive, or they
// are dropped. The tests begin on one thread, then set producers and takers against each other,
// using numbered events to show loss, repetition or reordering. A closing wait(0) that throws
// EventTimeout shows that the queue is empty. The last tests check the line that
// WaitOnEventsThenPrint writes for a record or a time-out.
constexpr int kUpdate = 0x0100;
constexpr int kReadFailed = 0x0101;
// In decimal the three ids are 256, 257 and 512, the form in which the expected texts below show
// them.
constexpr int kOther = 0x0200;

TEST(EventWaiter, QueuesWatchedEventsOfEveryFormInArrivalOrderAndDropsTheRest) {
  EventWaiter waiter;
  waiter.listen_for({kUpdate, kReadFailed});
  waiter.listen_for({kUpdate});  // watching an id twice keeps one entry

  int sender = 0;
  waiter.EventAction(&sender, kOther);
  waiter.EventAction(&sender, kUpdate);
  waiter.EventAction(&sender, kReadFailed, 7);
  waiter.EventAction(&sender, kOther, 1, 2);
  waiter.EventAction(&sender, kUpdate, 3, 4);
  waiter.EventAction(&sender, kUpdate, 2.5);
  waiter.EventAction(&sender, kOther, 9, Bytes{1});
  waiter.EventAction(&sender, kReadFailed, 5, Bytes{0x00, 0xff, 0x10});
  waiter.EventAction(&sender, kUpdate);

  // Nine events went in and the three with kOther are left out. The sender has no place in a
  // record.
  const std::vector<EventRecord> expected{
      {kUpdate, {}},
      {kReadFailed, {7}},
      {kUpdate, {3, 4}},
      {kUpdate, {2.5}},
      {kReadFailed, {5, Bytes{0x00, 0xff, 0x10}}},
      {kUpdate, {}},
  };
  for (const EventRecord& record : expected) {
    EXPECT_EQ(waiter.wait(0), record);
  }
  EXPECT_THROW(waiter.wait(0), EventTimeout) << "the unwatched events were queued";
}

TEST(EventWaiter, EventsBeforeTheirIdIsWatchedAreDroppedNotHeld) {
  EventWaiter waiter;
  waiter.EventAction(nullptr, kUpdate, 1);
  // Watching is not retroactive: event 1 stays lost, and event 2 is the first record out.
  waiter.listen_for({kUpdate});
  waiter.EventAction(nullptr, kUpdate, 2);
  EXPECT_EQ(waiter.wait(0), (EventRecord{kUpdate, {2}}));
  EXPECT_THROW(waiter.wait(0), EventTimeout);
}

TEST(EventWaiter, TimeoutTextListsEveryWatchedIdEvenAfterItsEventsWereTaken) {
  EventWaiter nothing_watched;
  try {
    nothing_watched.wait(0.01);
    FAIL() << "a waiter with nothing queued returned";
  } catch (const EventTimeout& timeout) {
    EXPECT_STREQ(timeout.what(), "Timeout waiting for any of []");
  }

  EventWaiter waiter;
  // Given as 257, 256, 512, while the text expected below lists them in ascending order.
  waiter.listen_for({kReadFailed, kUpdate, kOther});
  waiter.EventAction(nullptr, kUpdate);
  // Takes the one record, so that the next wait finds the queue empty with the ids still watched.
  waiter.wait(0);
  try {
    waiter.wait(0);
    FAIL() << "an empty queue returned a record";
  } catch (const EventTimeout& timeout) {
    EXPECT_STREQ(timeout.what(), "Timeout waiting for any of [256, 257, 512]");
  }
}

// The time-out is its own kind of failure, apart from the library's errors.
TEST(EventWaiter, TimeoutIsNotALibraryError) {
  EventWaiter waiter;
  bool caught_as_library_error = false;
  try {
    waiter.wait(0);
  } catch (const Kor::Error&) {
    // This handler stands first, so it would catch the time-out if EventTimeout derived from
    // Kor::Error.
    caught_as_library_error = true;
  } catch (const EventTimeout&) {
  }
  EXPECT_FALSE(caught_as_library_error);
}

// Zero, negative and NaN time-outs do not wait; the test would hang on a wait without limit.
// try_wait gives no record where wait fails, and otherwise the same records in the same order.
TEST(EventWaiter, TimeoutsThatDoNotWaitFailAtOnceOnAnEmptyQueue) {
  EventWaiter waiter;
  waiter.listen_for({kUpdate});
  // NaN compares false with everything, so a plain "timeout <= 0" check would let it through to
  // the wait.
  for (double timeout : {0.0, -1.0, std::nan("")}) {
    EXPECT_THROW(waiter.wait(timeout), EventTimeout) << timeout;
    EXPECT_EQ(waiter.try_wait(timeout), std::nullopt) << timeout;
  }
  waiter.EventAction(nullptr, kUpdate, 1);
  waiter.EventAction(nullptr, kUpdate, 2);
  // One record by each method: both take from the same queue, so the second call gets event 2.
  EXPECT_EQ(waiter.try_wait(0), (EventRecord{kUpdate, {1}}));
  EXPECT_EQ(waiter.wait(0), (EventRecord{kUpdate, {2}}));
  EXPECT_EQ(waiter.try_wait(0.01), std::nullopt);
}

TEST(EventWaiter, WaitWithoutLimitReturnsTheRecordThatAnotherThreadDeliversLater) {
  auto waiter = std::make_shared<EventWaiter>();
  waiter->listen_for({kUpdate});
  std::promise<void> waiting;
  auto consumer = std::async(std::launch::async, [&] {
    // Signals that the thread runs, not that it is blocked yet. Either order passes, since an
    // event delivered before the wait begins is queued for it.
    waiting.set_value();
    return waiter->wait();
  });
  waiting.get_future().wait();
  // Neither a blocked consumer nor new ids being watched hold up the library's thread.
  std::thread library([&] {
    // Adds an id while the consumer may be blocked; if listen_for had to wait for the consumer,
    // the event below would never be sent and the test would hang.
    waiter->listen_for({kReadFailed});
    waiter->EventAction(nullptr, kUpdate, 42);
  });
  library.join();
  EXPECT_EQ(consumer.get(), (EventRecord{kUpdate, {42}}));
}

TEST(EventWaiter, TimedWaitReturnsARecordThatArrivesDuringTheWait) {
  EventWaiter waiter;
  waiter.listen_for({kUpdate});
  std::promise<void> waiting;
  auto consumer = std::async(std::launch::async, [&] {
    waiting.set_value();
    // The 30 seconds are a ceiling that keeps a lost wake-up from hanging the test; the record
    // ends the wait early.
    return waiter.wait(30.0);
  });
  waiting.get_future().wait();
  waiter.EventAction(nullptr, kUpdate, 0.25);
  EXPECT_EQ(consumer.get(), (EventRecord{kUpdate, {0.25}}));
}

// Producers take turns by a shared counter, so the order of the appends across threads is known;
// the consumer, taking records at the same time, must see exactly that order.
TEST(EventWaiter, ManyProducerThreadsKeepOneGlobalOrder) {
  constexpr int kProducers = 4;
  constexpr int kEvents = 2000;
  EventWaiter waiter;
  waiter.listen_for({kUpdate});
  // The number of the event to be delivered next; a producer spins until it reaches its own.
  std::atomic<int> turn{0};

  std::vector<std::jthread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      // Producer p sends p, p + 4, p + 8 and so on: producer 1 sends 1, 5, 9, and together they
      // cover 0 to 1999 once.
      for (int n = p; n < kEvents; n += kProducers) {
        while (turn.load(std::memory_order_acquire) != n) std::this_thread::yield();
        waiter.EventAction(nullptr, kUpdate, n, p);
        // Passed on after EventAction has returned, so the next append cannot overtake this one.
        // The release pairs with the acquire in the spin above.
        turn.store(n + 1, std::memory_order_release);
      }
    });
  }
  std::vector<int> order;
  for (int n = 0; n < kEvents; ++n) {
    order.push_back(std::get<int>(waiter.wait(30.0).params.at(0)));
  }
  // Destroying a jthread joins it, so no producer is still running when the queue is checked for
  // leftovers.
  producers.clear();

  std::vector<int> expected(kEvents);
  for (int n = 0; n < kEvents; ++n) expected[n] = n;
  EXPECT_EQ(order, expected);
  EXPECT_THROW(waiter.wait(0), EventTimeout);
}

// Free-running producers, each delivering in every form; none is lost or reordered within its
// producer, and ids not watched never come out.
TEST(EventWaiter, FreeRunningProducersLoseNothing) {
  constexpr int kProducers = 3;
  constexpr int kEvents = 3000;
  EventWaiter waiter;
  waiter.listen_for({kUpdate});

  std::vector<std::jthread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&waiter, p] {
      for (int n = 0; n < kEvents; ++n) {
        // An unwatched event goes before each watched one; if one slipped through, the id check in
        // the consumer would fail.
        waiter.EventAction(nullptr, kOther, p, n);
        switch (n % 3) {
          case 0:
            waiter.EventAction(nullptr, kUpdate, p, n);
            break;
          case 1:
            // The cast wraps past 255: event 256 carries the byte 0. The consumer applies the same
            // cast when it builds its expected value.
            waiter.EventAction(nullptr, kUpdate, p, Bytes{static_cast<std::uint8_t>(n), 1, 2});
            break;
          default:
            // This form has room for one value, so producer and number are packed together:
            // producer 2, event 5 gives 2 * 3000 + 5 = 6005. The consumer gets the producer back
            // as 6005 / 3000 = 2.
            waiter.EventAction(nullptr, kUpdate, static_cast<double>(p * kEvents + n));
            break;
        }
      }
    });
  }
  // The event number due next from each producer. It is counted here and not read from the record,
  // so a lost or reordered record shows as a mismatch.
  std::vector<int> next(kProducers, 0);
  for (int i = 0; i < kProducers * kEvents; ++i) {
    const EventRecord record = waiter.wait(30.0);
    ASSERT_EQ(record.message, kUpdate);
    // A null result means that the first parameter is an integer, as in the two forms that carry a
    // second one.
    if (const double* number = std::get_if<double>(&record.params.at(0))) {
      const int p = static_cast<int>(*number) / kEvents;
      const int n = next.at(p)++;
      // Only events whose number leaves 2 when divided by 3 are sent as a floating-point value.
      ASSERT_EQ(n % 3, 2);
      ASSERT_EQ(*number, p * kEvents + n);
      continue;
    }
    const int p = std::get<int>(record.params.at(0));
    const int n = next.at(p)++;
    ASSERT_EQ(record.params.size(), 2u);
    const EventParam expected =
        n % 3 == 0 ? EventParam(n) : EventParam(Bytes{static_cast<std::uint8_t>(n), 1, 2});
    ASSERT_EQ(record.params[1], expected);
  }
  producers.clear();
  EXPECT_THROW(waiter.wait(0), EventTimeout);
}

// Two threads taking from one waiter share its records: each record comes out once, and each
// taker sees its share in the order it was appended.
TEST(EventWaiter, TwoTakersEachGetEveryRecordOnceInOrder) {
  constexpr int kEvents = 4000;
  EventWaiter waiter;
  waiter.listen_for({kUpdate});
  // Shared by both takers and raised after a record is stored, so neither stops before all 4000
  // are accounted for.
  std::atomic<int> taken{0};
  // One list per taker, written by that thread alone, so no lock is needed.
  std::vector<int> got[2];
  {
    std::vector<std::jthread> takers;
    for (int t = 0; t < 2; ++t) {
      takers.emplace_back([&, t] {
        while (taken.load() < kEvents) {
          try {
            // The wait must be limited: the other taker may get the last record, and this one then
            // has to time out and look at the count again.
            got[t].push_back(std::get<int>(waiter.wait(0.05).params.at(0)));
            ++taken;
          } catch (const EventTimeout&) {
          }
        }
      });
    }
    // Delivers while the takers are running. The end of the block joins them, so their lists can
    // be read after it.
    for (int n = 0; n < kEvents; ++n) waiter.EventAction(nullptr, kUpdate, n);
  }
  std::vector<int> all;
  for (const auto& share : got) {
    EXPECT_TRUE(std::is_sorted(share.begin(), share.end()));
    all.insert(all.end(), share.begin(), share.end());
  }
  // Once merged and sorted, a record lost or taken twice makes the list differ from 0 to 3999.
  std::sort(all.begin(), all.end());
  std::vector<int> expected(kEvents);
  for (int n = 0; n < kEvents; ++n) expected[n] = n;
  EXPECT_EQ(all, expected);
}

struct PrintCase {
  const char* name;
  std::function<void(EventWaiter&)> deliver;
  const char* line;
};

// GoogleTest finds this by argument type and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const PrintCase& print_case, std::ostream* out) { *out << print_case.name; }

class WaitOnEventsThenPrintTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(WaitOnEventsThenPrintTest, WritesOneLine) {
  // kOther is watched below but has no text here, which leads to the "Unknown event 512" line.
  const EventMessages messages{{kUpdate, "VCO Update"}, {kReadFailed, "VCO Read Failed"}};
  EventWaiter waiter;
  waiter.listen_for({kUpdate, kReadFailed, kOther});
  GetParam().deliver(waiter);
  // Capture starts after the delivery, so the text compared is that of the print call.
  StdoutCapture out;
  // The event is already queued, so a zero time-out finds it; the TimeOut case delivers nothing
  // and fails at once.
  orta::WaitOnEventsThenPrint(waiter, messages, 0.0);
  EXPECT_EQ(out.text(), std::string(GetParam().line) + "\n");
}

// The long case holds 40 bytes, of which the first 16 are printed, followed by the full count. The
// names become part of the test names, where GoogleTest accepts letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, WaitOnEventsThenPrintTest,
    ::testing::Values(
        PrintCase{"NoParameters", [](EventWaiter& w) { w.EventAction(nullptr, kUpdate); },
                  "Event : VCO Update, params: ()"},
        PrintCase{"OneInteger", [](EventWaiter& w) { w.EventAction(nullptr, kReadFailed, 12); },
                  "Event : VCO Read Failed, params: (12)"},
        PrintCase{"TwoIntegers", [](EventWaiter& w) { w.EventAction(nullptr, kUpdate, -1, 2); },
                  "Event : VCO Update, params: (-1, 2)"},
        PrintCase{"FloatingPoint", [](EventWaiter& w) { w.EventAction(nullptr, kUpdate, 0.1); },
                  "Event : VCO Update, params: (0.1)"},
        PrintCase{"Bytes",
                  [](EventWaiter& w) {
                    // Bytes are printed as two hexadecimal digits apiece, so 0 gives 00 and 7
                    // gives 07.
                    w.EventAction(nullptr, kUpdate, 3, Bytes{0, 0xab, 7});
                  },
                  "Event : VCO Update, params: (3, <00 ab 07>)"},
        PrintCase{"LongBytesAreShortened",
                  [](EventWaiter& w) { w.EventAction(nullptr, kUpdate, 1, Bytes(40, 0x11)); },
                  "Event : VCO Update, params: (1, <11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 "
                  "11 ... 40 bytes>)"},
        PrintCase{"UnknownId", [](EventWaiter& w) { w.EventAction(nullptr, kOther, 5); },
                  "Event : Unknown event 512, params: (5)"},
        PrintCase{"TimeOut", [](EventWaiter&) {}, "\u23F1\uFE0F Timed out waiting for events."}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// It takes one record only; the rest stay queued.
TEST(WaitOnEventsThenPrint, TakesAtMostOneRecord) {
  EventWaiter waiter;
  waiter.listen_for({kUpdate});
  waiter.EventAction(nullptr, kUpdate, 1);
  waiter.EventAction(nullptr, kUpdate, 2);
  {
    StdoutCapture out;
    // With no texts given, even a watched id is printed by its number.
    orta::WaitOnEventsThenPrint(waiter, {}, 0.0);
    EXPECT_EQ(out.text(), "Event : Unknown event 256, params: (1)\n");
  }
  // Event 2 still being here shows that the print call took event 1 and nothing more.
  EXPECT_EQ(waiter.wait(0), (EventRecord{kUpdate, {2}}));
}

}  // namespace
