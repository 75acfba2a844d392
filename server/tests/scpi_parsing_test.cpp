// Framing and parsing of program messages, and the command tree against the device's commands.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <span>
#include <tuple>

#include "command_tree.h"
#include "scpi/control_command.h"
#include "scpi/message_framer.h"
#include "scpi/simulation_control.h"

namespace orta::server {
namespace {

using Kor::Net::detail::FramedMessage;
using Kor::Net::detail::MessageFramer;

// With `into_room`, a block's bytes are received into the room the framer offers, a piece at a
// time, as the server's connections read them; everything else is fed.
std::vector<FramedMessage> Frame(const std::string& bytes, std::size_t chunk = 3,
                                 bool into_room = false) {
  MessageFramer framer;
  std::vector<FramedMessage> messages;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto n = std::min(chunk, bytes.size() - at);
    if (const auto room = into_room ? framer.BlockRoom(2 * chunk) : std::span<char>();
        !room.empty()) {
      const auto received = std::min(n, room.size());
      std::memcpy(room.data(), bytes.data() + at, received);
      framer.BlockReceived(received);
      at += received;
      continue;
    }
    framer.Feed(bytes.data() + at, n, [&](FramedMessage m) { messages.push_back(std::move(m)); });
    at += n;
  }
  return messages;
}

TEST(MessageFramer, BlocksKeepTheirLineEndsAndBoundsDropOnlyTheLongMessage) {
  const std::string block = "#15a\nb\"c";
  const auto messages = Frame("*IDN?\r\nX " + block + ",\"q\nY\n");
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text, "*IDN?");
  EXPECT_EQ(messages[1].text, "X " + block + ",\"q");  // a line end closes an open quote too
  EXPECT_EQ(messages[2].text, "Y");

  const auto long_line = Frame(std::string(MessageFramer::kMaxText + 10, 'a') + "\n*OPC?\n", 4096);
  ASSERT_EQ(long_line.size(), 2u);
  EXPECT_TRUE(long_line[0].too_long);
  EXPECT_EQ(long_line[1].text, "*OPC?");

  const auto long_block = Frame("X #9999999999\n*OPC?\n");
  ASSERT_EQ(long_block.size(), 2u);
  EXPECT_TRUE(long_block[0].too_long);
  EXPECT_EQ(long_block[1].text, "*OPC?");
}

// A network cuts the stream anywhere: a block's bytes split across reads, or a read that holds a
// block and the messages after it, give the same messages whatever the pieces. (The bound on a
// whole message, met in the middle of a block, is MessageFraming.ManyBlocksOnOneLine... in the
// library's tests.)
// The second parameter receives blocks into the framer's room.
class FramingInPiecesTest : public testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(FramingInPiecesTest, GivesTheSameMessagesWhereverTheStreamIsCut) {
  const std::string block = "#213a\nb\"c;d\r\n#1xy";
  const std::string table = "#3100" + std::string(100, '\n');
  const std::string stream =
      "A " + block + ",1\nB #15hello\n*IDN?\nC " + table + "," + block + "\nD #10\nE?\n";
  const auto [piece, into_room] = GetParam();
  const auto chunk = piece == 0 ? stream.size() : piece;
  const auto messages = Frame(stream, chunk, into_room);
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0].text, "A " + block + ",1");
  EXPECT_EQ(messages[1].text, "B #15hello");
  EXPECT_EQ(messages[2].text, "*IDN?");
  EXPECT_EQ(messages[3].text, "C " + table + "," + block);
  EXPECT_EQ(messages[4].text, "D #10");
  EXPECT_EQ(messages[5].text, "E?");
  for (const auto& message : messages) EXPECT_FALSE(message.too_long) << message.text;
}

// 0: the whole stream in one piece.
INSTANTIATE_TEST_SUITE_P(Pieces, FramingInPiecesTest,
                         testing::Combine(testing::Values(1, 2, 5, 64, 0), testing::Bool()));

// A block received into the room stops at the bound on a whole message at the same byte as a fed
// one: the message is dropped up to its line end and the next line is read as usual.
TEST(MessageFramer, ABlockReceivedIntoTheRoomMeetsTheSameBound) {
  const std::string block =
      "#7" + std::to_string(MessageFramer::kMaxBlock) + std::string(MessageFramer::kMaxBlock, 'b');
  const std::string stream = "X " + block + "," + block + "\n*OPC?\n";
  for (const bool into_room : {false, true}) {
    const auto messages = Frame(stream, 1 << 20, into_room);
    ASSERT_EQ(messages.size(), 2u) << into_room;
    EXPECT_TRUE(messages[0].too_long) << into_room;
    EXPECT_EQ(messages[1].text, "*OPC?") << into_room;
  }
}

struct ParseCase {
  std::string text;
  int error;  // 0: parses
  std::string header;
  bool query;
  std::vector<std::string> values;
};

class ParseMessageTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseMessageTest, ParsesOrNamesTheError) {
  const auto& c = GetParam();
  if (c.error != 0) {
    try {
      ParseMessage(c.text);
      FAIL() << "parsed: " << c.text;
    } catch (const ScpiError& error) {
      EXPECT_EQ(error.Code(), c.error) << error.what();
    }
    return;
  }
  const auto message = ParseMessage(c.text);
  EXPECT_EQ(message.header, c.header);
  EXPECT_EQ(message.query, c.query);
  std::vector<std::string> values;
  for (const auto& p : message.parameters) values.push_back(p.value);
  EXPECT_EQ(values, c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ParseMessageTest,
    testing::Values(
        ParseCase{"*IDN?", 0, "*IDN", true, {}},
        ParseCase{"  VCO:ROUT CH1_FREQUENCY , A ", 0, "VCO:ROUT", false, {"CH1_FREQUENCY", "A"}},
        ParseCase{"INST:SEL \"S\"\"1\",'x'", 0, "INST:SEL", false, {"S\"1", "x"}},
        ParseCase{"T? #210ab,\ncd\nef1,3", 0, "T", true, {"ab,\ncd\nef1", "3"}},
        ParseCase{"", 0, "", false, {}}, ParseCase{"?", -100, "", false, {}},
        ParseCase{"VCO:ROUT\x01", -100, "", false, {}}, ParseCase{"A 1,", -109, "", false, {}},
        ParseCase{"A 1,,2", -109, "", false, {}}, ParseCase{"A 1 2", -100, "", false, {}},
        ParseCase{"*CLS;*IDN?", -100, "", false, {}}, ParseCase{"A \"open", -100, "", false, {}},
        ParseCase{"A #0abc", -104, "", false, {}}, ParseCase{"A #15ab", -104, "", false, {}},
        ParseCase{"A #3x", -104, "", false, {}}));

// Which device commands there are, and with how many parameters, korlib's command_tables_test
// keeps in step with the simulated device; here each header leads to its own entry, and the
// control commands, which the client sends by the same rows, to theirs and never to a device's.
TEST(CommandTree, FindsEveryDeviceAndControlCommandByItsHeader) {
  using Kor::Net::detail::ControlCommand;
  using Kor::Net::detail::ControlCommands;
  using Kor::Net::detail::ControlOp;
  using Kor::Net::detail::FindControl;
  ASSERT_FALSE(ScpiCommands().empty());
  for (const auto& entry : ScpiCommands()) {
    EXPECT_EQ(FindEntry(entry.scpi_header), &entry) << entry.scpi_header;
    EXPECT_EQ(FindControl(entry.scpi_header, false), nullptr) << entry.scpi_header;
    EXPECT_EQ(FindControl(entry.scpi_header, true), nullptr) << entry.scpi_header;
  }
  ASSERT_FALSE(ControlCommands().empty());
  for (const auto& control : ControlCommands()) {
    const std::string header(control.header);
    EXPECT_EQ(FindEntry(header), nullptr) << header;
    for (const bool query : {false, true}) {
      if (control.form != ControlCommand::Form::Either &&
          (control.form == ControlCommand::Form::Query) != query) {
        continue;
      }
      const auto* found = FindControl(header, query);
      ASSERT_NE(found, nullptr) << header << (query ? "?" : "");
      EXPECT_EQ(found->op, control.op) << header << (query ? "?" : "");
      EXPECT_EQ(found->parameters, control.parameters) << header;
    }
  }
  // Short forms in any case; a header is a control command only in the forms it is sent in.
  ASSERT_NE(FindControl("inst:sel", false), nullptr);
  ASSERT_NE(FindControl("inst:sel", true), nullptr);
  EXPECT_EQ(FindControl("inst:sel", false)->op, ControlOp::SelectDevice);
  EXPECT_EQ(FindControl("inst:sel", true)->op, ControlOp::SelectedDevice);
  EXPECT_EQ(FindControl("*IDN", false), nullptr);
  EXPECT_EQ(FindControl("EVENt:TOKen", false), nullptr);
}

// What the library's client sends is what the server reads back: every kind of argument, texts
// with quotes and separators, numbers that need all their digits, and a table.
TEST(CommandTree, ArgumentsComeBackAsTheClientSentThem) {
  using Kor::Operation;
  using Kor::detail::Arg;
  using Kor::detail::PointTable;
  const std::vector<std::pair<Operation, std::vector<Arg>>> cases = {
      {Operation::ConfigureIIRFilter, {true, 0.1 + 0.2, std::int64_t{-7}}},
      {Operation::Route, {std::string("CH1_AMPLITUDE"), std::string("A")}},
      {Operation::SetFrequencyRange, {1e-7, 499.99999999999994, std::string("ch2")}},
      {Operation::StoreTable,
       {std::string("NON_DEFAULT"), std::string("a \"b\";c,d"),
        PointTable{{100.0, 50.5, -3.0}, {200.25, 0.0, 179.5}}}},
  };
  for (const auto& [op, args] : cases) {
    const auto* entry = Kor::Net::detail::CommandForOp(op);
    ASSERT_NE(entry, nullptr) << Kor::Info(op).name;
    const auto message = ParseMessage(Kor::Net::detail::DeviceQueryText(*entry, args));
    EXPECT_TRUE(message.query) << entry->name;
    EXPECT_EQ(FindEntry(message.header), entry) << entry->name;
    EXPECT_EQ(ReadArgs(*entry, message.parameters), args) << entry->name;
  }
}

TEST(CommandTree, MatchesLongAndShortFormsOnly) {
  EXPECT_TRUE(HeaderMatches("vco:freq:rang", "VCO:FREQuency:RANGe"));
  EXPECT_TRUE(HeaderMatches(":VCO:FREQUENCY:RANGE", "VCO:FREQuency:RANGe"));
  EXPECT_FALSE(HeaderMatches("VCO:FREQU:RANG", "VCO:FREQuency:RANGe"));
  EXPECT_FALSE(HeaderMatches("VCO:FREQ", "VCO:FREQuency:RANGe"));
  EXPECT_FALSE(HeaderMatches("VCO:FREQ:RANG:X", "VCO:FREQuency:RANGe"));
}

TEST(CommandTree, ArgumentsTakeTheirKindsAndTablesComeFromBlocks) {
  const auto* filter = FindEntry("VCO:FILT:IIR");
  ASSERT_NE(filter, nullptr);
  const auto args = ReadArgs(*filter, {{.value = "ON"}, {.value = "+2.5e1"}, {.value = "7"}});
  EXPECT_EQ(std::get<bool>(args[0]), true);
  EXPECT_EQ(std::get<double>(args[1]), 25.0);
  EXPECT_EQ(std::get<std::int64_t>(args[2]), 7);

  const auto code = [&](std::vector<Parameter> p) {
    try {
      ReadArgs(*filter, p);
    } catch (const ScpiError& error) {
      return error.Code();
    }
    return 0;
  };
  EXPECT_EQ(code({{.value = "YES"}, {.value = "1"}, {.value = "1"}}), -104);
  EXPECT_EQ(code({{.value = "1"}, {.value = "1x"}, {.value = "1"}}), -104);
  EXPECT_EQ(code({{.value = "1"}, {.value = "1"}, {.value = "1.5"}}), -104);
  EXPECT_EQ(code({{.value = "1"}, {.value = "1"}}), -109);
  EXPECT_EQ(code({{.value = "1"}, {.value = "1"}, {.value = "1"}, {.value = "1"}}), -108);

  const auto* download = FindEntry("COMP:DOWN");
  ASSERT_NE(download, nullptr);
  std::string bytes;
  for (const double v : {100.0, 50.5, -3.0}) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  }
  const auto table = ReadArgs(*download, {{.kind = Parameter::Kind::Block, .value = bytes}});
  EXPECT_EQ(std::get<Kor::detail::PointTable>(table[0]),
            (Kor::detail::PointTable{{100.0, 50.5, -3.0}}));
  EXPECT_THROW(ReadArgs(*download, {{.kind = Parameter::Kind::Block, .value = "1234"}}), ScpiError);
}

// What the journal's writer puts on one response line its reader gives back exactly, whatever
// the texts hold, as a client reads it after framing.
TEST(SimulationControl, JournalAndFaultParametersReadBackExactly) {
  namespace net = Kor::Net::detail;
  using Outcome = Kor::Sim::JournalEntry::Outcome;
  const std::vector<Kor::Sim::JournalEntry> journal{
      {"SIM0",
       "CompensationTableDownload.Store",
       {"NON_DEFAULT", "\"a\", b\nc,#1x"},
       Outcome::Failed,
       "Stored name 'x' is\r\nlong"},
      {"../odd port", "VCO.Route", {"CH1_AMPLITUDE", ""}, Outcome::ReturnedFalse, ""},
      {"SIM1", "System.Connect", {}, Outcome::Ok, ""}};
  const auto framed = Frame(net::JournalText(journal) + "\n", 7);
  ASSERT_EQ(framed.size(), 1u);
  const auto back = net::ReadJournal(net::ParseParameters(framed[0].text));
  ASSERT_EQ(back.size(), journal.size());
  for (std::size_t i = 0; i < journal.size(); ++i) {
    EXPECT_EQ(back[i].port, journal[i].port);
    EXPECT_EQ(back[i].op, journal[i].op);
    EXPECT_EQ(back[i].args, journal[i].args);
    EXPECT_EQ(back[i].outcome, journal[i].outcome);
    EXPECT_EQ(back[i].failure, journal[i].failure);
  }
  EXPECT_TRUE(net::ReadJournal(net::ParseParameters(net::JournalText({}))).empty());
  // A count that promises more arguments than follow is refused, not read beyond.
  EXPECT_THROW(net::ReadJournal(net::ParseParameters("#14SIM0,#12Op,OK,#10,3,#11a")),
               net::ScpiError);

  const net::FaultRequest fault{
      "VCO.Route",
      {.kind = Kor::Sim::Fault::Kind::NoEvent, .text = "a, \"b\"\n", .count = 0, .skip = 2},
      "SIM1"};
  const auto read = net::ReadFault(net::ParseParameters(net::FaultParameters(fault)));
  EXPECT_EQ(read.op, fault.op);
  EXPECT_EQ(read.fault.kind, fault.fault.kind);
  EXPECT_EQ(read.fault.text, fault.fault.text);
  EXPECT_EQ(read.fault.count, 0);
  EXPECT_EQ(read.fault.skip, 2);
  EXPECT_EQ(read.port, "SIM1");
  EXPECT_THROW(net::ReadFault(net::ParseParameters("\"VCO.Route\",SOMETIMES,\"x\",1,0,\"\"")),
               net::ScpiError);
  EXPECT_THROW(net::ReadFault(net::ParseParameters("\"VCO.Route\",THROW,\"x\",1e99,0,\"\"")),
               net::ScpiError);

  const Kor::Sim::Timing timing{.connect = std::chrono::milliseconds(7),
                                .read_voltage = std::chrono::milliseconds(0),
                                .download = std::chrono::milliseconds(60000),
                                .verify = std::chrono::milliseconds(3),
                                .store = std::chrono::milliseconds(4),
                                .scan = std::chrono::milliseconds(9)};
  const auto timed =
      net::ReadTiming(net::ParseParameters(net::TimingParameters(timing)), Kor::Sim::Timing{});
  EXPECT_EQ(timed.connect, timing.connect);
  EXPECT_EQ(timed.read_voltage, timing.read_voltage);
  EXPECT_EQ(timed.download, timing.download);
  EXPECT_EQ(timed.verify, timing.verify);
  EXPECT_EQ(timed.store, timing.store);
  EXPECT_EQ(timed.scan, Kor::Sim::Timing{}.scan);  // the server's own
  EXPECT_THROW(net::ReadTiming(net::ParseParameters("1,2,-3,4,5"), {}), net::ScpiError);
}

}  // namespace
}  // namespace orta::server
