// Values and failures handed between threads: every taker gets the library's own exception type
// and text, thrown in its own thread.
#include <gtest/gtest.h>
#include <korlib/types.h>

#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "net/handover.h"

namespace {

using Kor::Net::detail::Failure;
using Kor::Net::detail::Handover;
using Clock = std::chrono::steady_clock;

// Checks the object that passes one value or one failure between threads. The parameterized test
// lets three takers wait on a shared handover while a giver fails it, and runs once for each
// failure kind with the exception type expected for it. The plain tests cover settling twice, a
// deadline that passes, and turning a caught exception into a failure.
struct FailureCase {
  const char* name;
  Failure::Kind kind;
  const std::type_info& type;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class HandoverFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HandoverFailure, EveryTakerGetsTheKindAndTextInItsOwnThread) {
  const auto& c = GetParam();
  auto handover = std::make_shared<Handover<std::string>>();
  // Each taker writes only its own element and the vector is read after the joins, so no lock is
  // needed.
  std::vector<std::string> seen(3);
  std::vector<std::thread> takers;
  for (auto& what : seen) {
    takers.emplace_back([handover, &what, &c] {
      try {
        handover->WaitUntil(Clock::now() + std::chrono::seconds(30));
        what = "no failure";
      } catch (const Kor::Error& error) {
        // typeid gives the thrown object's exact type, so a derived exception does not pass where
        // plain Kor::Error is expected.
        what = typeid(error) == c.type ? error.what() : std::string("wrong type ") + c.name;
      }
    });
  }
  std::thread giver([handover, &c] {
    handover->Fail({c.kind, "Connection to h:1 lost: x"});
    // The failure has already settled the handover, so this value must not reach any taker.
    handover->Give("too late");
  });
  giver.join();
  for (auto& taker : takers) taker.join();
  for (const auto& what : seen) EXPECT_EQ(what, "Connection to h:1 lost: x");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HandoverFailure,
    ::testing::Values(FailureCase{"Error", Failure::Kind::Error, typeid(Kor::Error)},
                      FailureCase{"DeadlineExceeded", Failure::Kind::DeadlineExceeded,
                                  typeid(Kor::DeadlineExceeded)},
                      FailureCase{"ConnectionLost", Failure::Kind::ConnectionLost,
                                  typeid(Kor::ConnectionLost)}),
    [](const auto& kind) { return std::string(kind.param.name); });

TEST(Handover, TheFirstSettlementStaysAndADeadlineWithoutOneGivesNothing) {
  Handover<std::string> waited_in_vain;
  EXPECT_FALSE(waited_in_vain.WaitUntil(Clock::now()));

  Handover<std::string> given;
  given.Give("1");
  given.Fail({Failure::Kind::ConnectionLost, "late"});
  EXPECT_EQ(given.WaitUntil(Clock::now()), "1");
  // Waiting does not use the value up: a second wait returns it again.
  EXPECT_EQ(given.WaitUntil(Clock::now()), "1");
}

// What a caught exception of any kind becomes, so that a waiting thread throws the same again.
TEST(Handover, TheFailureOfACaughtExceptionKeepsItsKind) {
  const auto of = [](auto error) {
    try {
      throw error;
    } catch (...) {
      // Must be called inside the catch block, while the exception is still the current one.
      return Failure::OfCurrentException();
    }
  };
  EXPECT_EQ(of(Kor::DeadlineExceeded("a")).kind, Failure::Kind::DeadlineExceeded);
  EXPECT_EQ(of(Kor::ConnectionLost("b")).kind, Failure::Kind::ConnectionLost);
  EXPECT_EQ(of(Kor::Error("c")).kind, Failure::Kind::Error);
  EXPECT_EQ(of(std::runtime_error("d")).text, "d");
}

}  // namespace
