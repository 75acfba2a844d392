// The rows of the library's operations against what the simulated device does with them: every
// operation reads the arguments that its row names, and every ranged argument of the Orta is
// accepted at both ends of its range and refused just outside it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "backend.h"
#include "device_fixture.h"
#include "korlib/operations.h"
#include "scpi/enum_names.h"

namespace korlib_test {
namespace {

using Kor::ArgKind;
using Kor::Enumeration;
using Kor::detail::Arg;

template <typename E>
std::string FirstName() {
  return Kor::detail::EnumNames<E>::table.front().second;
}

std::string FirstNameOf(Enumeration e) {
  switch (e) {
    case Enumeration::VCOInput:
      return FirstName<Kor::VCOInput>();
    case Enumeration::VCOOutput:
      return FirstName<Kor::VCOOutput>();
    case Enumeration::VCOGain:
      return FirstName<Kor::VCOGain>();
    case Enumeration::VCOTracking:
      return FirstName<Kor::VCOTracking>();
    case Enumeration::VCOMute:
      return FirstName<Kor::VCOMute>();
    case Enumeration::AmplitudeControl:
      return FirstName<Kor::AmplitudeControl>();
    case Enumeration::Compensation:
      return FirstName<Kor::Compensation>();
    case Enumeration::FileDefault:
      // The simulated device stores only this one.
      return Kor::ToString(Kor::FileDefault::NON_DEFAULT);
    case Enumeration::None:
      break;
  }
  return "none";
}

// A value of the argument's kind that the Orta accepts.
Arg Accepted(const Kor::Argument& argument) {
  const auto middle = argument.range ? (argument.range->low + argument.range->high) / 2 : 1.0;
  switch (argument.kind) {
    case ArgKind::Bool:
      return true;
    case ArgKind::Integer:
      return static_cast<std::int64_t>(std::round(middle));
    case ArgKind::Number:
      return middle;
    case ArgKind::Enumerator:
      return FirstNameOf(argument.enumeration);
    case ArgKind::Channel:
      return std::string("all");
    case ArgKind::Text:
      return std::string("Rows");
    case ArgKind::Table:
      return Kor::detail::PointTable{{100.0, 50.0, 0.0}, {200.0, 60.0, 10.0}};
  }
  return false;
}

std::vector<Arg> AcceptedArgs(const Kor::OperationInfo& row) {
  std::vector<Arg> args;
  for (const auto& argument : row.args) args.push_back(Accepted(argument));
  return args;
}

class OperationRowsTest : public ConnectedSystemTest {
 protected:
  Kor::detail::Reply Run(Kor::Operation op, std::vector<Arg> args) {
    return Kor::detail::Call(system, op, std::move(args));
  }
};

// A row whose kinds or count differ from what the device reads fails as a malformed command; a
// reply of another kind than the row's would reach the network client as a wrong answer.
TEST_F(OperationRowsTest, EveryOperationReadsTheArgumentsOfItsRowAndAnswersItsKind) {
  for (const auto& row : Kor::Operations()) {
    if (row.op == Kor::Operation::Disconnect) continue;  // would end the test's connection
    SCOPED_TRACE(std::string(row.name));
    Kor::detail::Reply reply;
    ASSERT_NO_THROW(reply = Run(row.op, AcceptedArgs(row)));
    const auto expected = [&]() -> std::size_t {
      switch (row.reply) {
        case Kor::ReplyKind::None:
          return 0;
        case Kor::ReplyKind::Bool:
          return 1;
        case Kor::ReplyKind::Text:
          return 2;
        case Kor::ReplyKind::Version:
          return 3;
        case Kor::ReplyKind::Data:
          return 4;
        case Kor::ReplyKind::Integer:
          return 5;
      }
      return 99;
    }();
    EXPECT_EQ(reply.index(), expected);
  }
}

struct RangedArgument {
  Kor::Operation op;
  std::size_t index;
};

std::vector<RangedArgument> RangedArguments() {
  std::vector<RangedArgument> ranged;
  for (const auto& row : Kor::Operations()) {
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      if (row.args[i].range) ranged.push_back({row.op, i});
    }
  }
  return ranged;
}

class RangeTest : public OperationRowsTest, public ::testing::WithParamInterface<RangedArgument> {};

TEST_P(RangeTest, TheOrtaAcceptsTheEndsOfTheRangeAndRefusesJustOutside) {
  const auto& row = Kor::Info(GetParam().op);
  const auto& argument = row.args[GetParam().index];
  const bool whole = argument.kind == ArgKind::Integer;
  const auto with = [&](double value) {
    auto args = AcceptedArgs(row);
    if (whole) {
      args[GetParam().index] = static_cast<std::int64_t>(value);
    } else {
      args[GetParam().index] = value;
    }
    return args;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double below = whole ? argument.range->low - 1 : std::nextafter(argument.range->low, -inf);
  const double above = whole ? argument.range->high + 1 : std::nextafter(argument.range->high, inf);
  EXPECT_NO_THROW(Run(row.op, with(argument.range->low)));
  EXPECT_NO_THROW(Run(row.op, with(argument.range->high)));
  for (const double outside : {below, above}) {
    try {
      Run(row.op, with(outside));
      ADD_FAILURE() << argument.name << " " << outside << " was accepted";
    } catch (const Kor::Error& error) {
      EXPECT_NE(std::string(error.what()).find("outside the range"), std::string::npos)
          << error.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RangeTest, ::testing::ValuesIn(RangedArguments()),
                         [](const ::testing::TestParamInfo<RangedArgument>& param) {
                           const auto& row = Kor::Info(param.param.op);
                           std::string name(row.name.substr(row.name.find('.') + 1));
                           return name + "_" + std::string(row.args[param.param.index].name);
                         });

}  // namespace
}  // namespace korlib_test
