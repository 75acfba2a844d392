// Each SCPI wire form read back as it was written: arguments, answers, errors and event lines,
// with the values at the edges of what each form carries.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "korlib/types.h"
#include "scpi/wire_forms.h"

namespace korlib_test {
namespace {

using namespace Kor::Net::detail;
using Kor::ArgKind;
using Kor::detail::Arg;
using Kor::detail::EventParams;
using Kor::detail::Reply;

// Writes values with the wire format's own writers, reads the text back with the matching readers
// and compares the result with the original, without a device or a connection. The tests run
// through tables that pair a value with the kind handed to the reader. Further cases check what
// must be refused: line ends in a text, an answer of the wrong kind, malformed error lines and
// events that cannot be read back.
struct ArgCase {
  ArgKind kind;
  Arg value;
};

TEST(WireForms, ArgumentsComeBackAsWritten) {
  // The extremes of a double: a written form that rounds could turn the largest into infinity and
  // the smallest into zero.
  const double most = std::numeric_limits<double>::max();
  const double least = std::numeric_limits<double>::denorm_min();
  const std::vector<ArgCase> cases = {
      {ArgKind::Bool, true},
      {ArgKind::Bool, false},
      {ArgKind::Integer, std::numeric_limits<std::int64_t>::min()},
      {ArgKind::Integer, std::numeric_limits<std::int64_t>::max()},
      {ArgKind::Number, 0.1 + 0.2},
      {ArgKind::Number, -most},
      {ArgKind::Number, least},
      {ArgKind::Number, 500.0},
      {ArgKind::Enumerator, std::string("CH2_AMPLITUDE")},
      {ArgKind::Channel, std::string("all")},
      {ArgKind::Text, std::string("")},
      {ArgKind::Text, std::string("a \"b\";c,d 'e' #12")},
      {ArgKind::Table, Kor::detail::PointTable{}},
      {ArgKind::Table, Kor::detail::PointTable{{1.0, 0.0, -360.0}, {499.5, 100.0, 359.25}}},
  };
  for (const auto& [kind, value] : cases) {
    // The parser expects a header ahead of the parameters, so a dummy one comes first and WriteArg
    // appends to it.
    std::string text = "X ";
    WriteArg(value, text);
    SCOPED_TRACE(text.substr(0, 60));
    const auto message = ParseMessage(text);
    // Exactly one parameter shows that commas, semicolons and quotes inside a text did not split
    // it. ASSERT also stops before the index below could go out of range.
    ASSERT_EQ(message.parameters.size(), 1u);
    // The comparison is exact: 0.1 + 0.2 must return as 0.30000000000000004, which takes 17
    // significant digits, and not as 0.3.
    EXPECT_EQ(ReadArg(kind, message.parameters[0]), value);
  }
}

TEST(WireForms, ATextWithALineEndIsNotWritten) {
  // Either line-end character is enough for a refusal, also when it is the whole text.
  for (const std::string text : {"a\nb", "a\rb", "\n"}) {
    std::string out;
    EXPECT_THROW(WriteArg(text, out), Kor::Error) << text;
  }
}

TEST(WireForms, AnswersComeBackAsWritten) {
  const std::vector<std::pair<Kor::ReplyKind, Reply>> cases = {
      {Kor::ReplyKind::None, std::monostate{}},
      {Kor::ReplyKind::Bool, true},
      {Kor::ReplyKind::Bool, false},
      {Kor::ReplyKind::Integer, std::int64_t{-42}},
      {Kor::ReplyKind::Integer, std::numeric_limits<std::int64_t>::max()},
      {Kor::ReplyKind::Text, std::string("")},
      {Kor::ReplyKind::Text, std::string("SIM0 \"quoted\", and more")},
      {Kor::ReplyKind::Version, Kor::FWVersion{2, 10, 0}},
      {Kor::ReplyKind::Data, Kor::AnalogDataStr{}},
      {Kor::ReplyKind::Data,
       Kor::AnalogDataStr{{"Voltage \"A\"", Kor::Percent(12.5)}, {"B,C", Kor::Percent(0.1 + 0.2)}}},
  };
  for (const auto& [kind, reply] : cases) {
    const auto line = WriteReply(reply);
    SCOPED_TRACE(line);
    // The operation's name serves the error text, so it plays no part in an answer that reads
    // well.
    EXPECT_EQ(ReadReply(kind, line, "Test.Op"), reply);
  }
}

TEST(WireForms, AnAnswerOfAnotherKindIsRefusedNamingTheOperation) {
  // Each pair asks for one kind but is given the line written for a value of another.
  const std::vector<std::pair<Kor::ReplyKind, Reply>> cases = {
      {Kor::ReplyKind::Bool, std::int64_t{2}},
      {Kor::ReplyKind::Text, true},
      {Kor::ReplyKind::None, std::string("OK")},
      {Kor::ReplyKind::Version, std::int64_t{1}},
  };
  for (const auto& [kind, reply] : cases) {
    const auto line = WriteReply(reply);
    try {
      ReadReply(kind, line, "Test.Op");
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << line << " was read";
    } catch (const Kor::Error& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("Test.Op: unexpected answer")) << line;
    }
  }
}

// The code of an error decides what the client throws; its text is what the operator sees.
TEST(WireForms, ErrorsComeBackAsWrittenAndAsTheExceptionTheirCodeNames) {
  struct Case {
    int code;
    std::string text;
    // The name of the most specific class expected, compared with the name that the catch clauses
    // below record.
    const char* thrown;
  };
  const std::vector<Case> cases = {
      {scpi_codes::kDeadlineExceeded, "No answer within 200 ms", "DeadlineExceeded"},
      {scpi_codes::kConnectionLost, "Link lost", "ConnectionLost"},
      {scpi_codes::kExecutionError, "Lower frequency 0 MHz is outside \"the\" range", "Error"},
      {scpi_codes::kUndefinedHeader, "", "Error"},
  };
  for (const auto& c : cases) {
    const auto line = WriteError(c.code, c.text);
    SCOPED_TRACE(line);
    EXPECT_EQ(ReadError(line), (ErrorLine{c.code, c.text}));
    // Stays "nothing" if ReadReply returns, so the comparison fails then too. The catch clauses go
    // from the specific types to Kor::Error, because a base class caught first would take its
    // derived types as well.
    std::string thrown = "nothing";
    try {
      ReadReply(Kor::ReplyKind::Bool, line, "Test.Op");
    } catch (const Kor::DeadlineExceeded& error) {
      thrown = "DeadlineExceeded";
      EXPECT_EQ(error.what(), c.text);
    } catch (const Kor::ConnectionLost& error) {
      thrown = "ConnectionLost";
      EXPECT_EQ(error.what(), c.text);
    } catch (const Kor::Error& error) {
      thrown = "Error";
      EXPECT_EQ(error.what(), c.text);
    }
    EXPECT_EQ(thrown, c.thrown);
  }
  for (const std::string line :
       {"OK", "ERROR", "ERROR 1", "ERROR x,\"t\"", "ERROR 1,t", "1,\"t\""}) {
    // The lines lack, in turn, code and text, both again without the space, the text, a numeric
    // code, the quotes around the text, and the leading word.
    EXPECT_FALSE(ReadError(line)) << line;
  }
  // ReadError only returns nothing for such a line, but ReadReply must throw, or a damaged error
  // could pass for an answer. The inner handler checks the text and rethrows, so that EXPECT_THROW
  // still sees the exception.
  EXPECT_THROW(
      {
        try {
          ReadReply(Kor::ReplyKind::Bool, "ERROR 1,t", "Test.Op");
        } catch (const Kor::Error& error) {
          EXPECT_TRUE(std::string(error.what()).starts_with("Test.Op: malformed error"));
          throw;
        }
      },
      Kor::Error);
}

// Turns the parameters into text that can be compared and read in a failure. The leading word
// keeps the kinds apart, so an int 2 and a double 2 differ. Doubles are shown with six decimals,
// 2.5 as "2.500000".
std::string Shown(const EventParams& params) {
  struct Writer {
    std::string operator()(std::monostate) const { return "none"; }
    std::string operator()(int v) const { return "int " + std::to_string(v); }
    std::string operator()(const Kor::detail::IntPair& v) const {
      return "pair " + std::to_string(v.param) + " " + std::to_string(v.param2);
    }
    std::string operator()(double v) const { return "double " + std::to_string(v); }
    std::string operator()(const Kor::detail::IntData& v) const {
      return "data " + std::to_string(v.param) + " " + std::string(v.data.begin(), v.data.end());
    }
  };
  return std::visit(Writer{}, params);
}

TEST(WireForms, EventLinesComeBackAsWritten) {
  const int read = Kor::MessageId(Kor::VCOEvents::VCO_UPDATE_AVAILABLE);
  const int verified = Kor::MessageId(Kor::CompensationEvents::VERIFY_FAIL);
  const std::vector<std::tuple<std::uint64_t, int, EventParams>> cases = {
      {1, read, std::monostate{}},
      {std::numeric_limits<std::uint64_t>::max(), read, -7},
      {3, verified, Kor::detail::IntPair{4, -5}},
      {4, verified, 2.5},
      {5, read, Kor::detail::IntData{9, {'a', '\n', 0, ',', '"', 0xFF}}},
  };
  for (const auto& [source, message, params] : cases) {
    const auto line = WriteEventLine(source, message, params);
    SCOPED_TRACE(line);
    const auto event = ReadEventLine(line);
    // Must hold before `event` is dereferenced below.
    ASSERT_TRUE(event);
    EXPECT_EQ(event->source, source);
    EXPECT_EQ(event->message, message);
    EXPECT_EQ(Shown(event->params), Shown(params));
  }
  // What a reader cannot take back: an event that has no name, and no source.
  EXPECT_FALSE(ReadEventLine(WriteEventLine(1, 0x7777, std::monostate{})));
  EXPECT_FALSE(ReadEventLine(WriteEventLine(0, read, std::monostate{})));
}

}  // namespace
}  // namespace korlib_test
