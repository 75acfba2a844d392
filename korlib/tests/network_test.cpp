// The network module against kor-server and against servers that misbehave: discovery by hints,
// ranges, settings and environment, search by identifier, and links that fall silent, answer
// garbage, hang up or die in the middle of a download.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_server.h"
#include "kor_server_process.h"
#include "net/net_backend.h"
#include "net/server_address.h"
#include "sim_fixture.h"

namespace korlib_test {
namespace {

using std::chrono::milliseconds;

std::vector<std::string> Ports(const std::vector<Kor::KORSystem>& systems) {
  std::vector<std::string> ports;
  for (const auto& system : systems) ports.push_back(system->ConnPort());
  return ports;
}

class NetworkTest : public SimTest {
 protected:
  ServerProcess server{{.systems = "Orta;Keth"}};
};

TEST_F(NetworkTest, HintsAndPortRangesFindTheServersDevices) {
  Kor::ConnectionList list;
  const auto first = list.Scan("TCP", {server.Address()});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ConnPort(), server.Address() + "/SIM0");

  const unsigned port = server.Port();
  const auto range = "127.0.0.1:" + std::to_string(port - 3) + "-" + std::to_string(port + 3);
  list.Settings("TCP", Kor::NetworkSettings({range}));
  const auto all = list.Scan();
  EXPECT_EQ(Ports(all), (std::vector<std::string>{"SIM0", server.Address() + "/SIM0",
                                                  server.Address() + "/SIM1"}));
  all[2]->Connect();
  EXPECT_EQ(all[2]->Ctlr().Model(), "Keth");
}

TEST_F(NetworkTest, PlainScanAsksTheServersOfTheEnvironment) {
  ::setenv("KOR_NET_HOSTS", (ClosedAddress() + ", " + server.Address()).c_str(), 1);
  Kor::ConnectionList list;
  const auto ports = Ports(list.Scan());
  ::unsetenv("KOR_NET_HOSTS");
  EXPECT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports.back(), server.Address() + "/SIM1");
  EXPECT_EQ(Ports(Kor::ConnectionList().Scan()), std::vector<std::string>{"SIM0"});
}

TEST_F(NetworkTest, FindTakesTheIdentifierThatConnPortGives) {
  Kor::ConnectionList list;
  const auto keth = list.Find("TCP", server.Address() + "/SIM1", {});
  ASSERT_TRUE(keth);
  EXPECT_EQ(keth->ConnPort(), server.Address() + "/SIM1");
  keth->Connect();
  EXPECT_EQ(keth->Synth().Model(), "Keth");
  EXPECT_EQ(list.Find("TCP", server.Address() + "/SIM7", {}), nullptr);
  EXPECT_EQ(list.Find("TCP", "SIM0", {}), nullptr);
}

struct BadHint {
  std::string text;
  std::string complaint;
};

void PrintTo(const BadHint& c, std::ostream* out) { *out << c.text; }

class BadHintTest : public ::testing::TestWithParam<BadHint> {};

TEST_P(BadHintTest, IsRefusedWithItsReason) {
  Kor::ConnectionList list;
  try {
    list.Scan("TCP", {GetParam().text});
    FAIL() << "accepted";
  } catch (const Kor::Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Bad server address '" + GetParam().text + "': " + GetParam().complaint);
  }
  EXPECT_THROW(list.Settings("TCP", Kor::NetworkSettings({GetParam().text})), Kor::Error);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, BadHintTest,
    ::testing::Values(BadHint{"host:0", "ports are whole numbers from 1 to 65535"},
                      BadHint{"host:65536", "ports are whole numbers from 1 to 65535"},
                      BadHint{"host:5030-5025", "the range ends before it starts"},
                      BadHint{"host:5000-5064", "a range covers at most 64 ports"},
                      BadHint{"::1:5025", "write an IPv6 host in brackets, as [::1]:5025"},
                      BadHint{"[::1", "no ']' after an IPv6 host"},
                      BadHint{":5025", "no host name or address"},
                      BadHint{"a/b:5025", "no host name or address"}));

TEST(ServerAddresses, RangesExpandWithinTheirBoundsWithoutRepeats) {
  using Kor::Net::detail::ParseAddresses;
  using Kor::Net::detail::ServerAddress;
  EXPECT_EQ(ParseAddresses({"[::1]:7-8", "bench", "bench:5025", "10.0.0.2:6000-6063"}).size(),
            2u + 1u + 64u);
  EXPECT_EQ(ParseAddresses({"[::1]:7"}).front().Text(), "[::1]:7");
  std::vector<std::string> many;
  for (int i = 0; i < 5; ++i) many.push_back("h" + std::to_string(i) + ":1000-1063");
  EXPECT_THROW(ParseAddresses(many), Kor::Error);  // 320 servers, above the bound of 256
}

// A scan whose servers are down, silent or speaking nonsense ends by its time-out and still
// lists the other modules' systems and the server that answers.
TEST_F(NetworkTest, ServersThatAreDownSilentOrGarbledCostAtMostTheTimeOut) {
  FakeServer silent([](const std::string&) { return std::nullopt; });
  FakeServer garbler([](const std::string&) { return std::string("\x01#9\xff", 4); });
  // It lists a device, but it is not a kor-server.
  FakeServer impostor([](const std::string& line) {
    return line.starts_with("*IDN?") ? "Acme,Widget,1" : "\"SIM0\"";
  });
  asio::io_context io;
  asio::ip::tcp::acceptor deaf(io, {asio::ip::make_address("127.0.0.1"), 0});  // never accepts
  const auto deaf_address = "127.0.0.1:" + std::to_string(deaf.local_endpoint().port());

  constexpr milliseconds kTimeout(1000);
  Kor::ConnectionList list(kTimeout);
  list.Settings("TCP",
                Kor::NetworkSettings({ClosedAddress(), silent.Address(), deaf_address,
                                      garbler.Address(), impostor.Address(), server.Address()}));
  const auto started = std::chrono::steady_clock::now();
  const auto ports = Ports(list.Scan());
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(ports, (std::vector<std::string>{"SIM0", server.Address() + "/SIM0",
                                             server.Address() + "/SIM1"}));
  // A bound that shows no wait beyond the time-out, with room for a loaded machine.
  EXPECT_LT(took, kTimeout + milliseconds(1500));
}

// What a misbehaving server does to one command: the failure the caller gets, and that the next
// command is not stuck behind it.
struct LinkFault {
  std::string name;
  FakeServer::Responder answer;
  std::function<void(const std::exception&)> check;
};

void PrintTo(const LinkFault& c, std::ostream* out) { *out << c.name; }

class LinkFaultTest : public ::testing::TestWithParam<LinkFault> {};

TEST_P(LinkFaultTest, FailsTheCommandWithoutAHang) {
  FakeServer fake(GetParam().answer);
  const auto address = Kor::Net::detail::ParseAddresses({fake.Address()}).front();
  auto backend = std::make_shared<Kor::Net::detail::NetBackend>(address, "SIM0");
  const Kor::detail::Command command{.op = Kor::Operation::ControllerModel,
                                     .timeout = milliseconds(200)};
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      backend->Execute(command);
      FAIL() << "the command succeeded";
    } catch (const std::exception& error) {
      GetParam().check(error);
    }
  }
}

template <typename E>
std::function<void(const std::exception&)> Fails(std::string text) {
  return [text](const std::exception& error) {
    EXPECT_NE(dynamic_cast<const E*>(&error), nullptr) << error.what();
    EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
  };
}

INSTANTIATE_TEST_SUITE_P(
    Servers, LinkFaultTest,
    ::testing::Values(
        LinkFault{"Silent", [](const std::string&) { return std::nullopt; },
                  Fails<Kor::DeadlineExceeded>("No answer from 127.0.0.1:")},
        LinkFault{"Garbage", [](const std::string&) { return "\x01\xfe junk"; },
                  Fails<Kor::Error>("Ctlr.Model: unexpected answer from the server: '?? junk'")},
        LinkFault{"WrongKind", [](const std::string&) { return "1"; },
                  Fails<Kor::Error>("unexpected answer from the server: '1'")},
        LinkFault{"ServerTimeOut",
                  [](const std::string&) { return "ERROR 101,\"Device did not answer\""; },
                  Fails<Kor::DeadlineExceeded>("Device did not answer")},
        LinkFault{"DeviceRefuses", [](const std::string&) { return "ERROR -200,\"No \"\"X\"\"\""; },
                  Fails<Kor::Error>("No \"X\"")},
        LinkFault{"HangsUp", [](const std::string&) { return FakeServer::kHangUp; },
                  Fails<Kor::ConnectionLost>("Connection to 127.0.0.1:")},
        LinkFault{"Overlong", [](const std::string&) { return std::string(70 * 1024, 'x'); },
                  Fails<Kor::ConnectionLost>("sent an overlong answer")}),
    [](const auto& test) { return test.param.name; });

TEST(NetworkLink, ALinkThatCannotBeSetUpIsClosed) {
  FakeServer mute([](const std::string&) { return std::nullopt; }, /*handshake=*/false);
  const auto address = Kor::Net::detail::ParseAddresses({mute.Address()}).front();
  auto backend = std::make_shared<Kor::Net::detail::NetBackend>(address, "SIM0");
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_THROW(
        backend->Execute({.op = Kor::Operation::ControllerModel, .timeout = milliseconds(100)}),
        Kor::DeadlineExceeded);
  }
  EXPECT_TRUE(mute.WaitForOpenConnections(0));
}

// A server that serves too many connections tells a newcomer why and closes it, whether the
// reason comes before the first query or as its answer.
TEST(NetworkLink, AServerTurningTheConnectionAwayGivesItsReason) {
  const std::string reason = "Too many connections: the server serves at most 64 at a time";
  std::atomic<bool> told{false};
  FakeServer full(
      [&](const std::string&) -> std::optional<std::string> {
        if (told.exchange(true)) return FakeServer::kHangUp;
        return "ERROR 103,\"" + reason + "\"";
      },
      /*handshake=*/false);
  const auto address = Kor::Net::detail::ParseAddresses({full.Address()}).front();
  auto backend = std::make_shared<Kor::Net::detail::NetBackend>(address, "SIM0");
  try {
    backend->Execute({.op = Kor::Operation::ControllerModel, .timeout = milliseconds(2000)});
    FAIL() << "connected to a full server";
  } catch (const Kor::ConnectionLost& error) {
    EXPECT_EQ(error.what(), reason);
  }
}

// The event connection's loss ends the link as the command connection's does: the caller opening
// the link hears why at once (not at its deadline), and both connections close.
TEST(NetworkLink, AnEventConnectionTheServerHangsUpEndsTheLink) {
  FakeServer server(
      [](const std::string& line) -> std::optional<std::string> {
        if (line.starts_with("INSTrument:SELect?")) return "\"SIM0\"";
        if (line.starts_with("EVENt:TOKen?")) return "0123456789ABCDEF0123456789ABCDEF";
        if (line.starts_with("EVENt:LISTen?")) return FakeServer::kHangUp;
        return std::nullopt;
      },
      /*handshake=*/false);
  const auto address = Kor::Net::detail::ParseAddresses({server.Address()}).front();
  auto backend = std::make_shared<Kor::Net::detail::NetBackend>(address, "SIM0");
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      backend->Execute(
          {.op = Kor::Operation::ControllerModel, .timeout = std::chrono::seconds(10)});
      FAIL() << "the link opened";
    } catch (const Kor::ConnectionLost& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("Event connection to 127.0.0.1:"))
          << error.what();
    }
  }
  EXPECT_TRUE(server.WaitForOpenConnections(0));
}

TEST(NetworkLink, AServerThatIsDownIsReportedAsLost) {
  const auto address = Kor::Net::detail::ParseAddresses({ClosedAddress()}).front();
  auto backend = std::make_shared<Kor::Net::detail::NetBackend>(address, "SIM0");
  try {
    backend->Execute({.op = Kor::Operation::Connect, .timeout = milliseconds(500)});
    FAIL() << "connected to nothing";
  } catch (const Kor::ConnectionLost& error) {
    EXPECT_NE(std::string(error.what()).find("Cannot reach 127.0.0.1:"), std::string::npos);
  }
}

TEST_F(NetworkTest, ServerKilledDuringADownloadEndsItWithADownloadError) {
  ServerProcess slow({.device_delay = "1500"});
  Kor::ConnectionList list;
  const auto system = list.Scan("TCP", {slow.Address()});
  ASSERT_TRUE(system);
  system->Connect();
  std::vector<Kor::CompensationPoint> points(100, {Kor::Percent(50), Kor::Degrees(0)});
  Kor::CompensationTableDownload download(system, {Kor::MHz(40), Kor::MHz(120), points});
  auto handler = std::make_shared<RecordingHandler>();
  download.CompensationTableDownloadEventSubscribe(Kor::CompensationEvents::DOWNLOAD_ERROR,
                                                   handler);
  EXPECT_TRUE(download.StartDownload());
  slow.Kill();
  const auto deliveries = handler->WaitFor(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].message, Kor::MessageId(Kor::CompensationEvents::DOWNLOAD_ERROR));
  EXPECT_THROW(download.StartDownload(), Kor::ConnectionLost);
}

// Returns once the server has closed, as idle, a connection that never said anything.
void WaitForAnIdleConnectionToEnd(unsigned short port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  char byte = 0;
  asio::error_code end;
  socket.read_some(asio::buffer(&byte, 1), end);
  EXPECT_TRUE(end) << "the server said something";
}

// The server closes a link that has been idle; the next command opens a new one, and the
// subscriptions are made again on it.
TEST(NetworkLink, ALinkTheServerClosedAsIdleIsOpenedAgainByTheNextCommand) {
  ServerProcess server({.extra_arguments = {"--idle-timeout", "0.2"}});
  Kor::ConnectionList list;
  const auto system = list.Find("TCP", server.Address() + "/SIM0", {server.Address()});
  ASSERT_TRUE(system);
  system->Connect();
  Kor::VCO vco(system);
  auto handler = std::make_shared<RecordingHandler>();
  vco.VCOEventSubscribe(Kor::VCOEvents::VCO_UPDATE_AVAILABLE, handler);
  for (std::size_t round = 1; round <= 2; ++round) {
    // Two connections opened after the last command and closed as idle one after the other: by
    // the end of the second, the library's link has been closed a whole time-out before.
    WaitForAnIdleConnectionToEnd(server.Port());
    WaitForAnIdleConnectionToEnd(server.Port());
    EXPECT_TRUE(vco.ApplyDigitalGain(Kor::VCOGain::X2));
    EXPECT_TRUE(vco.ReadVoltageInput());
    EXPECT_EQ(handler->WaitFor(round).size(), round);
  }
}

// Handlers run on the thread that reads the event connection. The failure event that a link's end
// raises for a reading it owed may call a command at once: the command opens a new link (whose
// event connection is set up while that thread is in the handler) and is answered, rather than
// failing at its deadline; the new link's events reach the handlers.
TEST(NetworkLink, AHandlerOfTheFailureThatALinksEndRaisesMayOpenTheLinkAgain) {
  ServerProcess server(
      {.device_delay = "5,read=60000", .extra_arguments = {"--idle-timeout", "0.2"}});
  Kor::ConnectionList list;
  const auto system = list.Find("TCP", server.Address() + "/SIM0", {server.Address()});
  ASSERT_TRUE(system);
  system->Connect();
  Kor::VCO vco(system);
  class Reconnecting : public RecordingHandler {
   public:
    explicit Reconnecting(Kor::VCO& vco) : _vco(vco) {}
    std::atomic<int> answered{0};
    std::string failure;  // written before the delivery is recorded, read after it

   protected:
    void Add(int message, int param) override {
      if (message == Kor::MessageId(Kor::VCOEvents::VCO_READ_FAILED)) {
        try {
          answered += _vco.ApplyDigitalGain(Kor::VCOGain::X2) ? 1 : 0;
        } catch (const std::exception& error) {
          failure = error.what();
        }
      }
      RecordingHandler::Add(message, param);
    }

   private:
    Kor::VCO& _vco;
  };
  auto handler = std::make_shared<Reconnecting>(vco);
  vco.VCOEventSubscribe(Kor::VCOEvents::VCO_READ_FAILED, handler);
  EXPECT_TRUE(vco.ReadVoltageInput());  // owed for a minute; the link is closed as idle before
  const auto deliveries = handler->WaitFor(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].message, Kor::MessageId(Kor::VCOEvents::VCO_READ_FAILED));
  EXPECT_EQ(handler->failure, "");
  EXPECT_EQ(handler->answered, 1);
  // The link opened from the handler carries events: its own reading's end, once it too is idle.
  EXPECT_TRUE(vco.ReadVoltageInput());
  EXPECT_EQ(handler->WaitFor(2).size(), 2u);
}

}  // namespace
}  // namespace korlib_test
