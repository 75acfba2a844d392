// Links whose server floods events, handlers that call back into the library, and scans repeated
// many times: the client's queues stay within their bounds, nothing deadlocks and no thread or
// socket is left behind.
#include <dirent.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend.h"
#include "fake_server.h"
#include "net/net_backend.h"
#include "net/server_address.h"
#include "net/server_link.h"
#include "scpi/message_framer.h"
#include "sim_fixture.h"

namespace korlib_test {
namespace {

using std::chrono::milliseconds;

constexpr const char* kServerSource = "7";

// A kor-server stand-in that pushes whatever the test says on the event connection. Every query
// is answered "1", except the link set-up, which it answers as the real server does.
class EventPusher {
 public:
  EventPusher() : _acceptor(_io, {asio::ip::make_address("127.0.0.1"), 0}) {
    Accept();
    _thread = std::thread([this] { _io.run(); });
  }
  ~EventPusher() {
    _io.stop();
    _thread.join();
  }

  std::string Address() const {
    return "127.0.0.1:" + std::to_string(_acceptor.local_endpoint().port());
  }

  // Writes `bytes` on the event connection and then closes it.
  void PushAndClose(std::string bytes) {
    asio::post(_io, [this, bytes = std::make_shared<std::string>(std::move(bytes))] {
      asio::async_write(*_events, asio::buffer(*bytes),
                        [this, bytes](const asio::error_code&, auto) {
                          asio::error_code ignored;
                          _events->close(ignored);
                          std::lock_guard lock(_mutex);
                          _pushed = true;
                          _changed.notify_all();
                        });
    });
  }
  // Waits until the bytes of PushAndClose have all gone into the connection; false after `limit`.
  bool WaitForPushed(std::chrono::milliseconds limit) {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, limit, [&] { return _pushed; });
  }
  void Push(std::string bytes) {
    asio::post(_io, [this, bytes = std::make_shared<std::string>(std::move(bytes))] {
      asio::async_write(*_events, asio::buffer(*bytes), [bytes](const asio::error_code&, auto) {});
    });
  }

  // Waits until the client has hung up a command connection, which it does only after it has
  // read everything before the end of its event connection.
  bool WaitForCommandsClosed() {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, std::chrono::seconds(10), [&] { return _commands_closed; });
  }

 private:
  struct Connection {
    explicit Connection(asio::io_context& io)
        : socket(std::make_shared<asio::ip::tcp::socket>(io)) {}
    std::shared_ptr<asio::ip::tcp::socket> socket;
    asio::streambuf input;
    std::string output;
    bool carries_events = false;
  };

  void Accept() {
    _acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
      if (error) return;
      auto connection = std::make_shared<Connection>(_io);
      *connection->socket = std::move(socket);
      Read(connection);
      Accept();
    });
  }

  void Read(const std::shared_ptr<Connection>& c) {
    asio::async_read_until(
        *c->socket, c->input, '\n', [this, c](const asio::error_code& error, std::size_t) {
          if (error) {
            if (!c->carries_events) {
              std::lock_guard lock(_mutex);
              _commands_closed = true;
              _changed.notify_all();
            }
            return;
          }
          std::string line;
          std::getline(std::istream(&c->input), line);
          if (line.find('?') == std::string::npos) return Read(c);
          c->output = Answer(*c, line) + "\n";
          asio::async_write(*c->socket, asio::buffer(c->output),
                            [this, c](const asio::error_code& failed, std::size_t) {
                              if (!failed) Read(c);
                            });
        });
  }

  std::string Answer(Connection& c, const std::string& line) {
    if (line.starts_with("INSTrument:SELect?")) return "\"SIM0\"";
    if (line.starts_with("EVENt:TOKen?")) return "0123456789ABCDEF0123456789ABCDEF";
    if (line.starts_with("EVENt:SOURce:OPEN?")) return kServerSource;
    if (line.starts_with("EVENt:LISTen?")) {
      c.carries_events = true;
      _events = c.socket;
    }
    return "1";
  }

  asio::io_context _io;
  asio::ip::tcp::acceptor _acceptor;
  std::shared_ptr<asio::ip::tcp::socket> _events;  // touched on the I/O thread only
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _commands_closed = false;
  bool _pushed = false;
  std::thread _thread;
};

// Blocks within bounds, one after another on a line that never ends, must not add up to a message
// without bound: on either side of a link that would be memory for as long as the peer sends.
TEST(MessageFraming, ManyBlocksOnOneLineAreBoundedAsAWhole) {
  using Kor::Net::detail::FramedMessage;
  using Kor::Net::detail::MessageFramer;
  MessageFramer framer;
  std::vector<FramedMessage> messages;
  const auto keep = [&](FramedMessage m) { messages.push_back(std::move(m)); };
  const std::string block = "#41024" + std::string(1024, 'b');
  const std::size_t blocks = (MessageFramer::kMaxText + MessageFramer::kMaxBlock) / 1024 * 2;
  for (std::size_t i = 0; i < blocks && messages.empty(); ++i) {
    framer.Feed(block.data(), block.size(), keep);
  }
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].too_long);
  // The rest of the line is dropped; the next line is read as usual.
  const std::string rest = block + "\n*IDN?\n";
  framer.Feed(rest.data(), rest.size(), keep);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, "*IDN?");
}

std::shared_ptr<Kor::Net::detail::NetBackend> BackendFor(const std::string& address) {
  return std::make_shared<Kor::Net::detail::NetBackend>(
      Kor::Net::detail::ParseAddresses({address}).front(), "SIM0");
}

std::string Lines(const std::string& line, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += line + "\n";
  return text;
}

// Counts deliveries by event and holds the library's event thread in its first delivery until the
// test lets it go.
class BlockingHandler : public Kor::IEventHandler {
 public:
  void Release() {
    if (!_released_once.exchange(true)) _release.set_value();
  }
  // Waits until `message` has come; false after ten seconds without it.
  bool WaitFor(int message) {
    std::unique_lock lock(_mutex);
    return _arrived.wait_for(lock, std::chrono::seconds(10), [&] { return _counts[message] > 0; });
  }
  std::size_t Count(int message) {
    std::lock_guard lock(_mutex);
    return _counts[message];
  }

  void EventAction(void*, int message) override { Add(message); }
  void EventAction(void*, int message, int) override { Add(message); }
  void EventAction(void*, int message, int, int) override { Add(message); }
  void EventAction(void*, int message, double) override { Add(message); }
  void EventAction(void*, int message, int, const std::vector<std::uint8_t>&) override {
    Add(message);
  }

 private:
  void Add(int message) {
    {
      std::lock_guard lock(_mutex);
      ++_counts[message];
      _arrived.notify_all();
    }
    if (!_blocked.exchange(true)) _released.wait();
  }

  std::mutex _mutex;
  std::condition_variable _arrived;
  std::map<int, std::size_t> _counts;
  std::promise<void> _release;
  std::shared_future<void> _released = _release.get_future().share();
  std::atomic<bool> _blocked{false};
  std::atomic<bool> _released_once{false};
};

const int kFinished = Kor::MessageId(Kor::CompensationEvents::DOWNLOAD_FINISHED);
const int kReadFailed = Kor::MessageId(Kor::VCOEvents::VCO_READ_FAILED);

// A server may push events faster than the program's handlers take them. The library's event
// thread reads the event connection between handlers, so a busy handler holds the reading up: the
// flood waits in the connection and on the server's side (whose queue is bounded), not in the
// program. Once the handler returns, every line is delivered in turn, and then the read that the
// link's end turns into a failure event.
TEST(NetworkEvents, AFloodWaitingForABusyHandlerIsBounded) {
  EventPusher server;
  const auto backend = BackendFor(server.Address());
  auto handler = std::make_shared<BlockingHandler>();
  // A failed assertion must not leave the event thread held for the tests that follow.
  const std::shared_ptr<void> release(nullptr, [&](void*) { handler->Release(); });
  const auto source = backend->OpenEventSource(nullptr);
  backend->Subscribe("", source, kFinished, handler);
  backend->Subscribe("", source, kReadFailed, handler);
  // A read is owed an answer, so the end of the link reports it failed, after the flood.
  EXPECT_EQ(
      std::get<bool>(backend->Execute({.op = Kor::Operation::ReadVoltageInput, .source = source})),
      true);

  // About 9 MB, more than the sockets' buffers on both sides hold (about 4 MB on loopback): each
  // event followed by a line that is nobody's event, which the program reads and drops.
  constexpr std::size_t kLines = 40'000;
  server.PushAndClose(
      Lines(std::string(kServerSource) + ",DOWNLOAD_FINISHED\n0," + std::string(200, 'x'), kLines));
  EXPECT_FALSE(server.WaitForPushed(milliseconds(500))) << "the program took the whole flood";
  handler->Release();
  ASSERT_TRUE(server.WaitForCommandsClosed());
  ASSERT_TRUE(handler->WaitFor(kReadFailed));
  EXPECT_EQ(handler->Count(kFinished), kLines);
  backend->CloseEventSource(source);
}

// A handler runs without any lock of the library held: it may run commands and change
// subscriptions, its own included, on the same link.
TEST(NetworkEvents, AHandlerMayCallBackIntoTheLibrary) {
  EventPusher server;
  const auto backend = BackendFor(server.Address());
  const auto source = backend->OpenEventSource(nullptr);

  class CallingBack : public RecordingHandler {
   public:
    std::function<void()> call;

   protected:
    void Add(int message, int param) override {
      call();
      RecordingHandler::Add(message, param);
    }
  };
  auto handler = std::make_shared<CallingBack>();
  auto other = std::make_shared<RecordingHandler>();
  std::vector<bool> answers;
  handler->call = [&] {
    answers.push_back(std::get<bool>(
        backend->Execute({.op = Kor::Operation::ReadVoltageInput, .source = source})));
    backend->Unsubscribe("", source, kFinished, handler);
    backend->Subscribe("", source, kReadFailed, other);
  };
  backend->Subscribe("", source, kFinished, handler);
  ASSERT_TRUE(
      std::get<bool>(backend->Execute({.op = Kor::Operation::ReadVoltageInput, .source = source})));
  server.Push(Lines(std::string(kServerSource) + ",DOWNLOAD_FINISHED", 2));
  ASSERT_EQ(handler->WaitFor(1).size(), 1u);
  EXPECT_EQ(answers, std::vector<bool>{true});
  server.PushAndClose(Lines(std::string(kServerSource) + ",VCO_READ_FAILED", 1));
  EXPECT_EQ(other->WaitFor(1).front().message, kReadFailed);
  backend->CloseEventSource(source);
}

std::size_t Entries(const char* directory) {
  std::size_t count = 0;
  if (DIR* dir = opendir(directory)) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

// Scans, links and their release, many times over: the process ends with the threads and
// descriptors it had after the first round.
TEST(NetworkScan, RepeatedScansLeaveNoThreadOrSocketBehind) {
  FakeServer server([](const std::string& line) -> std::optional<std::string> {
    if (line.starts_with("*IDN?")) return "Quorix,Orta,0,1.0.0";
    if (line.starts_with("INSTrument:CATalog?")) return "\"SIM0\"";
    if (line.starts_with("CONTroller:MODel?")) return "\"Orta\"";
    return std::nullopt;
  });
  const auto round = [&] {
    // Long enough to find the server on a loaded machine; the scan ends once both answered.
    Kor::ConnectionList list(std::chrono::seconds(10));
    const auto system = list.Scan("TCP", {server.Address(), ClosedAddress()});
    ASSERT_TRUE(system);
    EXPECT_EQ(std::get<std::string>(Kor::detail::SystemAccess::BackendOf(*system)->Execute(
                  {.op = Kor::Operation::ControllerModel})),
              "Orta");
  };
  round();
  ASSERT_TRUE(server.WaitForOpenConnections(0));
  const auto threads = Entries("/proc/self/task");
  const auto descriptors = Entries("/proc/self/fd");
  constexpr std::size_t kRounds = 30;
  for (std::size_t i = 0; i < kRounds; ++i) round();
  ASSERT_TRUE(server.WaitForOpenConnections(0));
  // A scan's threads end just after they hand in their answers, so one of the last round may
  // still be ending here, and one of an earlier scan may have been at the first count: wait for
  // the count to come down. A thread left by every round never does.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Entries("/proc/self/task") > threads && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_LE(Entries("/proc/self/task"), threads);
  // The fake server counts a connection closed just before its socket goes, and the last link's
  // own five descriptors (two sockets and its I/O context's three) go on the network thread just
  // after the server sees its connections close, so a few may still be open at either count; a
  // descriptor left by every round would pass any slack.
  EXPECT_LT(Entries("/proc/self/fd"), descriptors + kRounds / 2);
}

// A fake server that holds a "HOLD?" query until released, then answers it with `held_reply`, and
// answers "ECHO? X" with X at once; with links to it.
class HoldingServer {
 public:
  explicit HoldingServer(std::string held_reply) : _held_reply(std::move(held_reply)) {}

  // Waits until the server holds a "HOLD?" query.
  void WaitUntilHolding() { _holding.get_future().wait(); }
  void Release() { _release.set_value(); }

  std::shared_ptr<Kor::Net::detail::ServerLink> OpenLink(
      std::chrono::steady_clock::time_point deadline) {
    using Kor::Net::detail::ServerLink;
    const auto address = Kor::Net::detail::ParseAddresses({_fake.Address()}).front();
    auto link = std::make_shared<ServerLink>(
        address, [](const ServerLink&, std::string) {}, [](const ServerLink&) {});
    link->Open("SIM0", deadline);
    return link;
  }

 private:
  std::string _held_reply;
  std::promise<void> _holding;
  std::promise<void> _release;
  std::shared_future<void> _released = _release.get_future().share();
  // Last, so that it goes first: its threads may be waiting on the promises above.
  FakeServer _fake{[this](const std::string& line) -> std::optional<std::string> {
    if (line.starts_with("HOLD?")) {
      _holding.set_value();
      _released.wait();
      return _held_reply;
    }
    if (line.starts_with("ECHO? ")) return line.substr(6);
    return std::nullopt;
  }};
};

// Callers on several threads share one link, each running it in turn: every caller gets the
// answer to its own query, and a caller that gave up on an answer the server held back does not
// shift the answers of those queued behind it, nor stop them.
TEST(NetworkLink, CallersOnManyThreadsGetTheirOwnAnswersPastOneThatGaveUp) {
  HoldingServer server("late");
  const auto soon = [](auto wait) { return std::chrono::steady_clock::now() + wait; };
  const auto link = server.OpenLink(soon(std::chrono::seconds(10)));

  std::string held_answer = "none";
  std::thread holder([&] {
    try {
      held_answer = link->Query("HOLD?", std::nullopt, soon(milliseconds(300)));
    } catch (const Kor::DeadlineExceeded&) {
      held_answer = "gave up";
    }
  });
  server.WaitUntilHolding();
  constexpr int kThreads = 3;
  constexpr int kQueries = 40;
  std::vector<std::vector<std::string>> answers(kThreads);
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int q = 0; q < kQueries; ++q) {
        const auto id = std::to_string(t) + "." + std::to_string(q);
        try {
          answers[t].push_back(
              link->Query("ECHO? " + id, std::nullopt, soon(std::chrono::seconds(10))) == id
                  ? "ok"
                  : "wrong answer to " + id);
        } catch (const std::exception& error) {
          answers[t].push_back(error.what());
        }
      }
    });
  }
  holder.join();
  server.Release();
  for (auto& caller : callers) caller.join();

  EXPECT_EQ(held_answer, "gave up");
  for (const auto& mine : answers) {
    EXPECT_EQ(mine, std::vector<std::string>(kQueries, "ok"));
  }
  EXPECT_EQ(link->Query("ECHO? after", std::nullopt, soon(std::chrono::seconds(10))), "after");
  link->Close();
}

// A request that the socket cannot take whole while the server is busy waits for room: once the
// server reads again, the rest goes out, written by whichever caller then waits for an answer, and
// the query sent after it is answered.
TEST(NetworkLink, ARequestTheSocketCannotTakeAtOnceGoesOutWhenTheServerReadsAgain) {
  HoldingServer server("held");
  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(20); };
  const auto link = server.OpenLink(soon());
  const auto query = [&](const std::string& text) {
    try {
      return link->Query(text, std::nullopt, soon());
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  };

  std::string held_answer;
  std::thread holder([&] { held_answer = query("HOLD?"); });
  server.WaitUntilHolding();
  // More than the socket buffers of both ends of a loopback connection hold, and within what the
  // channel queues.
  link->Send("LONG " + std::string(12 * 1024 * 1024, 'x'));
  std::string answer_after;
  std::thread asker([&] { answer_after = query("ECHO? after"); });
  server.Release();
  holder.join();
  asker.join();

  EXPECT_EQ(held_answer, "held");
  EXPECT_EQ(answer_after, "after");
  link->Close();
}

}  // namespace
}  // namespace korlib_test
