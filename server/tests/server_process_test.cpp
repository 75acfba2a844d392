// kor-server in a process of its own, driven over loopback as any SCPI client would.
#include <gtest/gtest.h>

#include <array>
#include <asio.hpp>
#include <bit>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kor_server_process.h"

namespace {

using namespace std::chrono_literals;

class Client {
 public:
  Client(asio::io_context& io, unsigned short port) : _io(io), _socket(io) {
    _socket.connect({asio::ip::make_address("127.0.0.1"), port});
  }
  // With a receive buffer of about `receive_buffer` bytes: a reader that the server fills soon.
  Client(asio::io_context& io, unsigned short port, int receive_buffer) : _io(io), _socket(io) {
    _socket.open(asio::ip::tcp::v4());
    _socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    _socket.connect({asio::ip::make_address("127.0.0.1"), port});
  }
  void Send(const std::string& bytes) { asio::write(_socket, asio::buffer(bytes)); }
  std::string Line() {
    asio::read_until(_socket, _input, '\n');
    std::string line;
    std::getline(std::istream(&_input), line);
    return line;
  }
  std::string Ask(const std::string& query) {
    Send(query + "\n");
    return Line();
  }
  // The next line, kClosed when the server ends the connection first, kSilent when nothing ends
  // within `limit`.
  static constexpr const char* kClosed = "<closed>";
  static constexpr const char* kSilent = "<silent>";
  std::string LineWithin(std::chrono::milliseconds limit) {
    std::string outcome = kSilent;
    asio::async_read_until(_socket, _input, '\n', [&](const asio::error_code& error, std::size_t) {
      if (error) {
        outcome = kClosed;
        return;
      }
      std::getline(std::istream(&_input), outcome);
    });
    _io.restart();
    _io.run_for(limit);
    if (!_io.stopped()) {
      _socket.cancel();  // the read ends with operation_aborted, which is let go
      _io.restart();
      _io.run();
      outcome = kSilent;
    }
    return outcome;
  }
  void Vanish() { _socket.close(); }

 private:
  asio::io_context& _io;
  asio::ip::tcp::socket _socket;
  asio::streambuf _input;
};

class ServerProcessTest : public testing::Test {
 protected:
  korlib_test::ServerProcess server{{.systems = "Orta;Keth", .device_delay = "2"}};
  asio::io_context io;
};

TEST_F(ServerProcessTest, AnswersCommandsWithResultsAndTheDevicesFailureTexts) {
  EXPECT_NE(server.Banner().find("listening on 127.0.0.1:"), std::string::npos) << server.Banner();
  Client client(io, server.Port());
  EXPECT_EQ(client.Ask("*IDN?"), "Quorix,Orta,SIM0,1.4.2");
  EXPECT_EQ(client.Ask("INST:CAT?"), "\"SIM0\",\"SIM1\"");
  EXPECT_EQ(client.Ask("VCO:ROUT? CH1_FREQUENCY,A"), "ERROR -200,\"System SIM0 is not connected\"");
  EXPECT_EQ(client.Ask("SYSTem:CONNect?"), "OK");
  EXPECT_EQ(client.Ask("vco:route? CH1_FREQUENCY,A"), "1");
  EXPECT_EQ(client.Ask("VCO:FREQ:RANG? 30,10,ch1"), "0");  // the device refuses: false
  // A command without '?' answers nothing; its failure waits in the error queue.
  client.Send("VCO:GAIN X3\n");
  EXPECT_EQ(client.Ask("SYST:ERR?").substr(0, 22), "-200,\"Unknown digital ");
  EXPECT_EQ(client.Ask("SYST:ERR?"), "0,\"No error\"");
  EXPECT_EQ(client.Ask("CONT:VERS?"), "1,4,2");

  // The second device answers on the same connection once selected.
  client.Send("INST:SEL SIM1\n");
  EXPECT_EQ(client.Ask("*IDN?"), "Quorix,Keth,SIM1,1.4.2");
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(ServerProcessTest, PushesEventsOnTheSecondConnection) {
  Client control(io, server.Port());
  Client events(io, server.Port());
  const auto token = control.Ask("EVENt:TOKen?");
  ASSERT_EQ(token.size(), 32u) << token;  // 128 bits
  EXPECT_EQ(events.Ask("EVENt:LISTen? " + token), "1");

  EXPECT_EQ(control.Ask("SYST:CONN?"), "OK");
  EXPECT_EQ(control.Ask("EVEN:SOUR:OPEN?"), "1");
  control.Send("EVEN:SOUR 1\n");
  EXPECT_EQ(control.Ask("EVEN:SUBS? 1,VCO_UPDATE_AVAILABLE"), "1");
  EXPECT_EQ(control.Ask("EVEN:SUBS? 1,NO_SUCH_EVENT"), "ERROR -224,\"Unknown event name\"");
  EXPECT_EQ(control.Ask("VCO:READ?"), "1");
  EXPECT_EQ(events.Line(), "1,VCO_UPDATE_AVAILABLE,1");
  const auto data = control.Ask("VCO:DATA?");
  EXPECT_NE(data.find("\","), std::string::npos) << data;

  // A wrong token ends the would-be event connection, with a line that says why, and nothing else.
  Client stranger(io, server.Port());
  stranger.Send("EVEN:LIST 0123456789ABCDEF0123456789ABCDEF\n");
  EXPECT_EQ(stranger.LineWithin(10s), "ERROR -224,\"No command connection has this token\"");
  EXPECT_EQ(stranger.LineWithin(10s), Client::kClosed);
  EXPECT_EQ(control.Ask("*OPC?"), "1");
}

// Subscribes source 1 of `control` to readings and reads until one reaches `events` (an event
// raised before the event connection is in place is dropped, as documented).
std::string FirstReading(Client& control, Client& events) {
  EXPECT_EQ(control.Ask("SYST:CONN?"), "OK");
  EXPECT_EQ(control.Ask("EVEN:SOUR:OPEN?"), "1");
  control.Send("EVEN:SOUR 1\n");
  EXPECT_EQ(control.Ask("EVEN:SUBS? 1,VCO_UPDATE_AVAILABLE"), "1");
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(control.Ask("VCO:READ?"), "1");
    auto line = events.LineWithin(200ms);
    if (line != Client::kSilent) return line;
  }
  return Client::kSilent;
}

TEST_F(ServerProcessTest, ListenWithoutAQuestionMarkCarriesEventsToo) {
  Client control(io, server.Port());
  Client events(io, server.Port());
  events.Send("EVEN:LIST " + control.Ask("EVEN:TOK?") + "\n");
  EXPECT_TRUE(FirstReading(control, events).starts_with("1,VCO_UPDATE_AVAILABLE,"));
}

TEST_F(ServerProcessTest, ATokenHasOneEventConnectionWhichEndsWithItsCommandConnection) {
  Client control(io, server.Port());
  Client events(io, server.Port());
  const auto token = control.Ask("EVEN:TOK?");
  EXPECT_EQ(events.Ask("EVEN:LIST? " + token), "1");
  // Later listeners on the same token are told why, in either form, and closed.
  const std::string taken = "ERROR -200,\"The token's connection has an event connection already\"";
  Client second(io, server.Port());
  EXPECT_EQ(second.Ask("EVEN:LIST? " + token), taken);
  EXPECT_EQ(second.LineWithin(10s), Client::kClosed);
  Client third(io, server.Port());
  third.Send("EVEN:LIST " + token + "\n");
  EXPECT_EQ(third.LineWithin(10s), taken);
  EXPECT_EQ(third.LineWithin(10s), Client::kClosed);
  // The first keeps its events, and goes when its command connection goes.
  EXPECT_TRUE(FirstReading(control, events).starts_with("1,VCO_UPDATE_AVAILABLE,"));
  control.Vanish();
  std::string line;
  do line = events.LineWithin(10s);
  while (line.starts_with("1,VCO_UPDATE_AVAILABLE,"));  // readings still on their way
  EXPECT_EQ(line, Client::kClosed);
}

// A line whose header is a query answers one line whatever is wrong after the header, and its
// error is not queued as well.
TEST_F(ServerProcessTest, AQueryThatCannotBeParsedStillAnswersItsError) {
  struct Case {
    std::string line;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"VCO:GAIN? 'unterminated", "ERROR -100,\"Unterminated string\""},
      {"VCO:ROUT? CH1_FREQUENCY A", "ERROR -100,\"Expected ',' before 'A'\""},
      {"VCO:ROUT? CH1_FREQUENCY,", "ERROR -109,\"Empty parameter\""},
      {"VCO:GAIN? X1;", "ERROR -100,\"One command per line (';' is not accepted)\""},
      {"VCO:GAIN? #0",
       "ERROR -104,\"Only definite-length blocks (#<digits><length><bytes>) are accepted\""},
      {"INST:SEL? ,", "ERROR -109,\"Empty parameter\""},
      {"*IDN? a b", "ERROR -100,\"Expected ',' before 'b'\""},
      {"*IDN?;*OPC?", "ERROR -100,\"Invalid character in header '*IDN?;*OPC?'\""},
      {std::string("*IDN?\0", 6),
       "ERROR -100,\"Invalid character in header '*IDN?"
       "?'\""},
      {"VCO:GAIN? " + std::string(70 * 1024, 'x'),
       "ERROR -223,\"Message longer than the server accepts\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    Client client(io, server.Port());
    client.Send(c.line + "\n*OPC?\n");
    const auto first = client.LineWithin(10s);
    EXPECT_EQ(first, c.answer);
    if (first == c.answer) {
      EXPECT_EQ(client.LineWithin(10s), "1");
    }
    EXPECT_EQ(client.Ask("SYST:ERR?"), "0,\"No error\"");
  }
}

// Where the grammar wants a word (a boolean, a number, a source, an event's name, a token) a
// string or a block is refused, and so is a source that the commands' device would never raise
// events on; the same command in the form the grammar wants is taken (a port may be a string, as
// the library's client sends it).
TEST_F(ServerProcessTest, RefusesArgumentsOfTheWrongKind) {
  struct Case {
    std::vector<std::string> before;  // run first, each without an error
    std::string line;
    std::string answer;
    std::string taken;  // the right form, run after the refusal, without an error
  };
  const std::string boolean = "ERROR -104,\"Expected a boolean (ON, OFF, 1 or 0) as parameter 1\"";
  const std::string token(32, '0');
  const std::vector<Case> cases = {
      {{"SYST:CONN?"}, "FUNC:AMPL? \"ON\"", boolean, "FUNC:AMPL? ON"},
      {{"SYST:CONN?"}, "FUNC:AMPL? '1'", boolean, "FUNC:AMPL? 1"},
      {{"SYST:CONN?"}, "FUNC:AMPL? #12ON", boolean, "FUNC:AMPL? off"},
      {{},
       "INST:SEL #14SIM1",
       "ERROR -104,\"Expected an instrument's port, not a block\"",
       "INST:SEL \"SIM1\""},
      {{"EVEN:SOUR:OPEN?"},
       "EVEN:SOUR \"1\"",
       "ERROR -104,\"Expected an identifier\"",
       "EVEN:SOUR 1"},
      {{"EVEN:SOUR:OPEN?"},
       "EVEN:SUBS? 1,\"VCO_UPDATE_AVAILABLE\"",
       "ERROR -104,\"Expected an event's name, not a string or block\"",
       "EVEN:SUBS? 1,VCO_UPDATE_AVAILABLE"},
      {{}, "EVEN:LIST? '" + token + "'", "ERROR -104,\"Expected a token of 32 hex digits\"", ""},
      {{"EVEN:SOUR:OPEN?", "INST:SEL SIM1"},
       "EVEN:SOUR 1",
       "ERROR -224,\"Event source 1 belongs to SIM0, not to the selected SIM1\"",
       "EVEN:SOUR 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Client client(io, server.Port());
    // The line's answer: a query's own, a command's error from the queue.
    const auto run = [&](const std::string& line) {
      if (line.find('?') != std::string::npos) return client.Ask(line);
      client.Send(line + "\n");
      return "ERROR " + client.Ask("SYST:ERR?");
    };
    for (const auto& line : c.before) {
      EXPECT_FALSE(run(line).starts_with("ERROR -")) << line;
    }
    EXPECT_EQ(run(c.line), c.answer);
    if (!c.taken.empty()) {
      EXPECT_FALSE(run(c.taken).starts_with("ERROR -")) << c.taken;
    }
  }
}

std::string TableBlock(const std::vector<std::array<double, 3>>& points) {
  std::string bytes;
  for (const auto& point : points) {
    for (const double v : point) {
      const auto bits = std::bit_cast<std::uint64_t>(v);
      for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
  }
  const auto length = std::to_string(bytes.size());
  return "#" + std::to_string(length.size()) + length + bytes;
}

TEST_F(ServerProcessTest, CarriesCompensationTablesAsBlocks) {
  Client control(io, server.Port());
  Client events(io, server.Port());
  EXPECT_EQ(events.Ask("EVEN:LIST? " + control.Ask("EVEN:TOK?")), "1");
  EXPECT_EQ(control.Ask("SYST:CONN?"), "OK");
  EXPECT_EQ(control.Ask("EVEN:SOUR:OPEN?"), "1");
  control.Send("EVEN:SOUR 1\nEVEN:SUBS 1,DOWNLOAD_FINISHED\nEVEN:SUBS 1,VERIFY_SUCCESS\n");
  // A frequency just above 120 MHz whose lowest byte is a line end: the block carries it whole.
  const double with_line_end = std::bit_cast<double>(std::uint64_t{0x405E00000000000A});
  const auto table = TableBlock({{10.0, 50.0, 0.0}, {with_line_end, 100.0, -45.5}});
  EXPECT_EQ(control.Ask("COMP:DOWN? " + table), "1");
  EXPECT_EQ(events.Line(), "1,DOWNLOAD_FINISHED,0");
  EXPECT_EQ(control.Ask("COMP:VER? " + table), "1");
  EXPECT_EQ(events.Line(), "1,VERIFY_SUCCESS,0");
  EXPECT_EQ(control.Ask("COMP:VER:ERR?"), "0");
  EXPECT_EQ(control.Ask("COMP:STOR? NON_DEFAULT,\"bench\"," + table), "0");
  const auto refused = control.Ask("COMP:DOWN? " + TableBlock({{10.0, 150.0, 0.0}}));
  EXPECT_TRUE(refused.starts_with("ERROR -200,\"Compensation point 0: amplitude")) << refused;
  EXPECT_EQ(control.Ask("COMP:DOWN? #15abcde"),
            "ERROR -104,\"Expected a block of points, 24 bytes each (three little-endian "
            "binary64) as parameter 1\"");
}

TEST_F(ServerProcessTest, GarbageGivesErrorsAndTheConnectionStays) {
  Client client(io, server.Port());
  std::string garbage("\x00\x01\xff junk\n", 9);
  garbage += "VCO:ROUT \"open\n";
  garbage += "A #9999999999 and more\n";
  garbage += std::string(70 * 1024, 'x') + "\n";
  garbage += "VCO:FILT:IIR ON,1\n";
  garbage += "NO:SUCH:HEADER\n";
  client.Send(garbage);
  EXPECT_EQ(client.Ask("*IDN?"), "Quorix,Orta,SIM0,1.4.2");
  std::vector<std::string> codes;
  for (int i = 0; i < 7; ++i) {
    const auto error = client.Ask("SYST:ERR?");
    codes.push_back(error.substr(0, error.find(',')));
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"-100", "-100", "-223", "-223", "-109", "-113", "0"}));
  EXPECT_EQ(client.Ask("NO:SUCH?"), "ERROR -113,\"Undefined header\"");
}

TEST_F(ServerProcessTest, SurvivesClientsVanishingMidCommand) {
  {
    Client events(io, server.Port());
    Client control(io, server.Port());
    events.Ask("EVEN:LIST? " + control.Ask("EVEN:TOK?"));
    control.Ask("EVEN:SOUR:OPEN?");
    control.Send("EVEN:SOUR 1\nEVEN:SUBS 1,VCO_UPDATE_AVAILABLE\n");
    // Connecting takes device time: the client is gone before the answer.
    control.Send("SYST:CONN?\nVCO:READ?\nVCO:READ?\n");
    control.Send("VCO:ROUT? #9100000");  // half a block
    events.Vanish();
    control.Vanish();
  }
  Client client(io, server.Port());
  EXPECT_EQ(client.Ask("*IDN?"), "Quorix,Orta,SIM0,1.4.2");
  EXPECT_EQ(client.Ask("SYST:CONN?"), "OK");
  EXPECT_TRUE(server.Running());
}

// An event connection whose client does not read holds up neither the device nor the command
// connection: what its socket does not take waits in the server's bounded queue, and what is beyond
// that is counted. The client then reads whole lines in the order of the readings, and the counts
// of those dropped, which add up to every reading raised.
TEST(SlowEventReader, HoldsUpNothingAndGetsWholeLinesInOrderWithTheCountDropped) {
  korlib_test::ServerProcess server{{.device_delay = "0"}};
  asio::io_context io;
  Client control(io, server.Port());
  Client events(io, server.Port(), /*receive_buffer=*/4096);
  EXPECT_EQ(events.Ask("EVEN:LIST? " + control.Ask("EVEN:TOK?")), "1");
  EXPECT_EQ(control.Ask("SYST:CONN?"), "OK");
  EXPECT_EQ(control.Ask("EVEN:SOUR:OPEN?"), "1");
  control.Send("EVEN:SOUR 1\n");
  EXPECT_EQ(control.Ask("EVEN:SUBS? 1,VCO_UPDATE_AVAILABLE"), "1");
  // Far more lines than the sockets' buffers (over a megabyte on the server's side) and the queue
  // hold together; the readings are started without answers, so that they come fast.
  constexpr int kBursts = 80;
  constexpr int kPerBurst = 2000;
  std::string burst;
  for (int i = 0; i < kPerBurst; ++i) burst += "VCO:READ\n";
  for (int b = 0; b < kBursts; ++b) {
    control.Send(burst);
    ASSERT_EQ(control.Ask("*OPC?"), "1") << b;  // answered however full the event connection is
  }
  EXPECT_EQ(control.Ask("SYST:ERR?"), "0,\"No error\"");  // every reading started
  Client other(io, server.Port());
  EXPECT_EQ(other.Ask("*IDN?"), "Quorix,Orta,SIM0,1.4.2");

  long readings = 0;
  long dropped = 0;
  long last_sequence = -1;
  int malformed = 0;
  int out_of_order = 0;
  for (std::string line; (line = events.LineWithin(2s)) != Client::kSilent;) {
    ASSERT_NE(line, Client::kClosed);
    const std::string reading = "1,VCO_UPDATE_AVAILABLE,";
    const std::string overflow = "0,OVERFLOW,";
    const bool is_reading = line.starts_with(reading);
    const auto digits = line.substr(is_reading ? reading.size() : overflow.size());
    if ((!is_reading && !line.starts_with(overflow)) || digits.empty() ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      if (++malformed <= 3) ADD_FAILURE() << "not a whole line: '" << line << "'";
      continue;
    }
    if (!is_reading) {
      dropped += std::stol(digits);
      continue;
    }
    ++readings;
    const long sequence = std::stol(digits);
    if (sequence <= last_sequence) ++out_of_order;
    last_sequence = sequence;
  }
  EXPECT_EQ(malformed, 0);
  EXPECT_EQ(out_of_order, 0);
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(readings + dropped, kBursts * kPerBurst)
      << readings << " read, " << dropped << " dropped";
}

// Connections that come and go one after another are each served from the start, whichever side
// ended the one before (a thread of the server serves one connection after another).
TEST_F(ServerProcessTest, ConnectionsThatComeAndGoAreEachServed) {
  for (int i = 0; i < 60; ++i) {
    Client control(io, server.Port());
    EXPECT_EQ(control.Ask("*IDN?"), "Quorix,Orta,SIM0,1.4.2") << i;
    if (i % 3 == 0) {
      Client events(io, server.Port());
      EXPECT_EQ(events.Ask("EVEN:LIST? " + control.Ask("EVEN:TOK?")), "1") << i;
      if (i % 2 == 0) events.Vanish();
    } else if (i % 3 == 1) {
      control.Send("SYST:CONN?\n");  // still being run as the client goes
    }
  }
  EXPECT_TRUE(server.Running());
}

// Each connection is served on its own: commands that take the device's time on many connections
// at once hold up none of the others, however many there are.
TEST(SlowCommands, HoldUpOnlyTheirOwnConnections) {
  korlib_test::ServerProcess server{{.device_delay = "2000"}};
  asio::io_context io;
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 6; ++i) {
    slow.push_back(std::make_unique<Client>(io, server.Port()));
    slow.back()->Send("SYST:CONN?\n");
  }
  Client quick(io, server.Port());
  EXPECT_EQ(quick.Ask("*IDN?"), "Quorix,Orta,SIM0,1.4.2");
  // Answered while every slow command still runs.
  for (auto& client : slow) EXPECT_EQ(client->LineWithin(1ms), Client::kSilent);
  for (auto& client : slow) EXPECT_EQ(client->Line(), "OK");
}

// Connections that say nothing give their places up, so that idle or forgotten clients cannot
// lock others out; the one beyond the bound is told why.
class IdleConnectionTest : public testing::Test {
 protected:
  korlib_test::ServerProcess server{{.extra_arguments = {"--idle-timeout", "0.3"}}};
  asio::io_context io;
};

// With a time-out long enough for all the connections to be made first: each starts a thread of the
// server's, which takes up to 16 ms under ThreadSanitizer on a small virtual machine.
TEST(IdleConnection, TheConnectionBeyondTheBoundIsToldWhyAndIdleOnesMakeRoom) {
  korlib_test::ServerProcess server{{.extra_arguments = {"--idle-timeout", "3"}}};
  asio::io_context io;
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 64; ++i) idle.push_back(std::make_unique<Client>(io, server.Port()));
  Client first(io, server.Port());
  EXPECT_EQ(first.Line(),
            "ERROR 103,\"Too many connections: the server serves at most 64 at a time\"");
  EXPECT_THROW(first.Line(), asio::system_error);  // and closed
  // A newcomer that speaks first still reads the refusal before the end of the connection.
  Client talker(io, server.Port());
  talker.Send("*IDN?\nSYST:CONN?\n");
  EXPECT_EQ(talker.Line().substr(0, 10), "ERROR 103,");
  EXPECT_THROW(talker.Line(), asio::system_error);

  // Each idle connection ends by itself ...
  for (auto& client : idle) EXPECT_THROW(client->Line(), asio::system_error);
  // ... and the next client is served.
  Client next(io, server.Port());
  EXPECT_EQ(next.Ask("*IDN?"), "Quorix,Orta,SIM0,1.4.2");
}

TEST_F(IdleConnectionTest, AnIdleCommandConnectionEndsWithItsEventConnection) {
  Client control(io, server.Port());
  Client events(io, server.Port());
  EXPECT_EQ(events.Ask("EVEN:LIST? " + control.Ask("EVEN:TOK?")), "1");
  EXPECT_EQ(control.Ask("*OPC?"), "1");
  EXPECT_THROW(control.Line(), asio::system_error);
  EXPECT_THROW(events.Line(), asio::system_error);
}

// Idleness counts from the last complete command: a client that drips the bytes of a line that
// never ends is closed like a silent one, while one that keeps sending commands stays.
TEST_F(IdleConnectionTest, BytesOfALineThatNeverEndsDoNotKeepTheConnection) {
  Client served(io, server.Port());
  Client drip(io, server.Port());
  std::string outcome = Client::kSilent;
  for (int i = 0; i < 100 && (i < 10 || outcome == Client::kSilent); ++i) {
    EXPECT_EQ(served.Ask("*OPC?"), "1");
    if (outcome != Client::kSilent) continue;
    try {
      drip.Send("x");
      outcome = drip.LineWithin(100ms);  // a third of the time-out between bytes
    } catch (const asio::system_error&) {
      outcome = Client::kClosed;
    }
  }
  EXPECT_EQ(outcome, Client::kClosed);
}

// A command that takes the device longer than the idle time-out is being served, not idle.
TEST(IdleConnection, ACommandLongerThanTheTimeOutIsAnswered) {
  korlib_test::ServerProcess server{
      {.device_delay = "1000", .extra_arguments = {"--idle-timeout", "0.2"}}};
  asio::io_context io;
  Client control(io, server.Port());
  EXPECT_EQ(control.Ask("SYST:CONN?"), "OK");  // takes the device 1 s
  EXPECT_EQ(control.Ask("*OPC?"), "1");
}

}  // namespace

namespace {

// The simulation's test controls are refused unless the server was started to offer them, and
// then reach the selected device.
TEST(SimulationControl, IsOffUnlessTurnedOnAndReachesTheSelectedDevice) {
  asio::io_context io;
  korlib_test::ServerProcess plain{{}};
  Client refused(io, plain.Port());
  EXPECT_EQ(
      refused.Ask("SIM:STAT? \"vco.gain\""),
      "ERROR -113,\"Simulation control is off: kor-server --simulation-control turns it on\"");
  refused.Send("SIM:FAUL \"VCO.ApplyDigitalGain\",THROW,\"x\",1,0,\"\"\n");
  EXPECT_EQ(refused.Ask("SYST:ERR?").substr(0, 31), "-113,\"Simulation control is off");

  korlib_test::ServerProcess server{
      {.systems = "Orta;Keth", .extra_arguments = {"--simulation-control"}}};
  Client client(io, server.Port());
  client.Send("INST:SEL SIM1\n");
  client.Send("SIM:FAUL \"VCO.ApplyDigitalGain\",THROW,\"PLL unlocked\",1,0,\"SIM1\"\n");
  EXPECT_EQ(client.Ask("SYST:ERR?"), "0,\"No error\"");
  EXPECT_EQ(client.Ask("SYST:CONN?"), "OK");
  EXPECT_EQ(client.Ask("VCO:GAIN? X2"), "ERROR -200,\"PLL unlocked\"");
  EXPECT_EQ(client.Ask("VCO:GAIN? X4"), "1");
  EXPECT_EQ(client.Ask("SIM:STAT? \"vco.gain\""), "#12X4");
  EXPECT_EQ(client.Ask("SIM:STAT? \"no.such.key\""), "ERROR -224,\"No such state key\"");
  client.Send("INST:SEL SIM0\n");
  EXPECT_EQ(client.Ask("SIM:STAT? \"vco.gain\""), "#12X1");
  client.Send("SIM:FAUL \"VCO.Nothing\",THROW,\"x\",1,0,\"\"\n");
  EXPECT_EQ(client.Ask("SYST:ERR?"),
            "-200,\"Cannot inject Throw: Unknown operation 'VCO.Nothing'\"");
}

}  // namespace
