// The fixture's two transports: korlib/sim.h in this process, or the SIMulation commands of a
// kor-server started for the test.
#include "device_fixture.h"

#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <stdexcept>

#include "kor_server_process.h"
#include "scpi/message_framer.h"
#include "scpi/scpi_message.h"
#include "scpi/simulation_control.h"

namespace korlib_test {

namespace {

namespace net = Kor::Net::detail;
using std::chrono::milliseconds;

// Short delays, so that the tests wait for events without sleeping long.
const Kor::Sim::Timing kShortDelays{milliseconds(0), milliseconds(1), milliseconds(5),
                                    milliseconds(5), milliseconds(1)};

// kor-server's --device-delay text for these delays.
std::string DelayText(const Kor::Sim::Timing& t) {
  return std::to_string(t.connect.count()) + ",read=" + std::to_string(t.read_voltage.count()) +
         ",download=" + std::to_string(t.download.count()) +
         ",verify=" + std::to_string(t.verify.count()) +
         ",store=" + std::to_string(t.store.count());
}

}  // namespace

bool TransportIsTcp() {
  constexpr const char* kVariable = "KORLIB_TEST_TRANSPORT";
  const char* name = std::getenv(kVariable);
  const std::string transport = name ? name : "sim";
  if (transport != "sim" && transport != "tcp") {
    throw std::invalid_argument(std::string(kVariable) + " is 'sim' or 'tcp', not '" +
                                transport.substr(0, 20) + "'");
  }
  return transport == "tcp";
}

// A SCPI connection of the test's own to its kor-server, for the simulation's controls. A failure
// of a control comes back as the Kor::Error that korlib/sim.h would have thrown.
class ControlLink {
 public:
  explicit ControlLink(unsigned short port) : _socket(_io) {
    _socket.connect({asio::ip::make_address("127.0.0.1"), port});
  }

  // The answer's parameters.
  std::vector<net::Parameter> Query(const std::string& text) {
    Send(text);
    const auto line = Line();
    if (line.starts_with("ERROR ")) throw Kor::Error(Failure(line.substr(6)));
    return net::ParseParameters(line);
  }

  // Fails with the error the command left in the queue.
  void Command(const std::string& text) {
    Send(text);
    Send("SYSTem:ERRor?");
    const auto line = Line();
    if (!line.starts_with("0,")) throw Kor::Error(Failure(line));
  }

 private:
  void Send(const std::string& text) { asio::write(_socket, asio::buffer(text + "\n")); }

  // "<code>,<text>": the text.
  static std::string Failure(const std::string& error) {
    const auto parameters = net::ParseParameters(error);
    return parameters.size() == 2 ? parameters[1].value : error;
  }

  std::string Line() {
    while (_lines.empty()) {
      char data[4096];
      const auto received = _socket.read_some(asio::buffer(data));
      _framer.Feed(data, received, [&](net::FramedMessage message) {
        if (message.too_long) throw std::runtime_error("the server's answer is too long");
        _lines.push_back(std::move(message.text));
      });
    }
    auto line = std::move(_lines.front());
    _lines.pop_front();
    return line;
  }

  asio::io_context _io;
  asio::ip::tcp::socket _socket;
  net::MessageFramer _framer;
  std::deque<std::string> _lines;
};

// The server that the tests of this process share, with the systems it was started for; it stops
// when the process ends.
struct SharedServer {
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<ControlLink> control;
  std::string systems;
};

SharedServer& Shared() {
  static SharedServer shared;
  return shared;
}

DeviceTest::DeviceTest() = default;
DeviceTest::~DeviceTest() = default;

bool DeviceTest::OverTcp() {
  static const bool tcp = TransportIsTcp();
  return tcp;
}

void DeviceTest::SetUp() {
  static std::atomic<int> counter{0};
  _state_dir = std::filesystem::temp_directory_path() /
               ("korlib-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(_state_dir);
  _timing = kShortDelays;
  Kor::Sim::Reset();
  Kor::Sim::SetStateDirectory(_state_dir);
  Kor::Sim::SetTiming(_timing);
  // Over TCP the scans find the server's devices only.
  if (OverTcp()) Kor::Sim::SetSystems({});
  UseSystems("Orta");
}

void DeviceTest::TearDown() {
  Kor::Sim::Reset();
  std::filesystem::remove_all(_state_dir);
}

void DeviceTest::UseSystems(const std::string& systems) {
  if (!OverTcp()) return Kor::Sim::SetSystems(Kor::Sim::ParseSystems(systems));
  _systems = systems;
  _server_reset = false;
}

ServerProcess& DeviceTest::Server() {
  auto& shared = Shared();
  if (!shared.server || shared.systems != _systems || !shared.server->Running()) {
    shared.control.reset();
    shared.server.reset();
    shared.server = std::make_unique<ServerProcess>(
        ServerProcess::Options{.systems = _systems,
                               .device_delay = DelayText(_timing),
                               .extra_arguments = {"--simulation-control"}});
    shared.control = std::make_unique<ControlLink>(shared.server->Port());
    shared.systems = _systems;
    _server_reset = true;
  }
  if (!_server_reset) {
    _server_reset = true;
    ResetServer();
  }
  return *shared.server;
}

ControlLink& DeviceTest::Control() {
  Server();
  return *Shared().control;
}

// Back to what a new server would have: the devices restart from memory files that are no
// longer there, so with factory settings, and with their connections gone.
void DeviceTest::ResetServer() {
  auto& control = *Shared().control;
  control.Command("SIMulation:FAULt:CLEar");
  control.Command("SIMulation:TIMing " + net::TimingParameters(_timing));
  for (const auto& entry : std::filesystem::directory_iterator(Shared().server->StateDirectory())) {
    std::filesystem::remove_all(entry.path());
  }
  for (const auto& port : control.Query("INSTrument:CATalog?")) {
    control.Command("INSTrument:SELect " + net::Quoted(port.value));
    control.Command("*RST");
  }
  control.Command("SIMulation:JOURnal:CLEar");
}

std::vector<Kor::KORSystem> DeviceTest::Scan() {
  Kor::ConnectionList list;
  if (OverTcp()) list.Settings("TCP", Kor::NetworkSettings({Server().Address()}));
  return list.Scan();
}

Kor::KORSystem DeviceTest::ConnectedSystem() {
  auto systems = Scan();
  EXPECT_FALSE(systems.empty());
  if (systems.empty()) return nullptr;
  systems.front()->Connect();
  return systems.front();
}

std::string DeviceTest::ConnPort(const std::string& port) const {
  return OverTcp() ? Shared().server->Address() + "/" + port : port;
}

std::filesystem::path DeviceTest::StateDirectory() const {
  return OverTcp() ? Shared().server->StateDirectory() : _state_dir;
}

std::optional<std::string> DeviceTest::State(const std::string& port, const std::string& key) {
  if (!OverTcp()) return Kor::Sim::State(port, key);
  Control().Command("INSTrument:SELect " + net::Quoted(port));
  try {
    const auto answer = Control().Query("SIMulation:STATe? " + net::Block(key));
    if (answer.size() == 1) return answer[0].value;
  } catch (const Kor::Error&) {
    // an unknown key, as State() answers nullopt for it
  }
  return std::nullopt;
}

void DeviceTest::InjectFault(const std::string& op, const Kor::Sim::Fault& fault,
                             const std::string& port) {
  if (!OverTcp()) return Kor::Sim::InjectFault(op, fault, port);
  Control().Command("SIMulation:FAULt " + net::FaultParameters({op, fault, port}));
}

void DeviceTest::ClearFaults() {
  if (!OverTcp()) return Kor::Sim::ClearFaults();
  Control().Command("SIMulation:FAULt:CLEar");
}

void DeviceTest::SetTiming(const Kor::Sim::Timing& timing) {
  _timing = timing;
  if (!OverTcp()) return Kor::Sim::SetTiming(timing);
  Control().Command("SIMulation:TIMing " + net::TimingParameters(timing));
}

void DeviceTest::PowerCycle(const std::string& port) {
  if (!OverTcp()) return Kor::Sim::PowerCycle(port);
  Control().Command("INSTrument:SELect " + net::Quoted(port));
  Control().Command("*RST");
}

std::vector<Kor::Sim::JournalEntry> DeviceTest::Journal() {
  if (!OverTcp()) return Kor::Sim::Journal();
  return net::ReadJournal(Control().Query("SIMulation:JOURnal?"));
}

std::vector<std::string> DeviceTest::JournalOps() {
  std::vector<std::string> ops;
  for (const auto& entry : Journal()) ops.push_back(entry.op);
  return ops;
}

void DeviceTest::ClearJournal() {
  if (!OverTcp()) return Kor::Sim::ClearJournal();
  Control().Command("SIMulation:JOURnal:CLEar");
}

}  // namespace korlib_test
