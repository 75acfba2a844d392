// The network module's cost, measured in one run: one command's round trip to a kor-server over
// loopback against a bare TCP echo of the same bytes, and a 4-channel table of 16384 points per
// channel downloaded over the link against the built-in simulated device. Both devices run with
// no simulated delay, so what differs is the transport alone.
#include <benchmark/benchmark.h>
#include <korlib/korlib.h>
#include <korlib/sim.h>

#include <unistd.h>
#include <asio.hpp>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kor_server_process.h"

namespace {

using std::chrono::milliseconds;

// Echoes every line back on a thread of its own: the least a TCP request and answer can cost.
class EchoServer {
 public:
  EchoServer() : _acceptor(_io, {asio::ip::make_address("127.0.0.1"), 0}) {
    _acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
      if (error) return;
      _socket.emplace(std::move(socket));
      _socket->set_option(asio::ip::tcp::no_delay(true));
      Echo();
    });
    _thread = std::thread([this] { _io.run(); });
  }
  ~EchoServer() {
    _io.stop();
    _thread.join();
  }
  unsigned short Port() const { return _acceptor.local_endpoint().port(); }

 private:
  void Echo() {
    asio::async_read_until(*_socket, _input, '\n',
                           [this](const asio::error_code& error, std::size_t n) {
                             if (error) return;
                             _line.resize(n);
                             _input.sgetn(_line.data(), static_cast<std::streamsize>(n));
                             asio::async_write(*_socket, asio::buffer(_line),
                                               [this](const asio::error_code& failed, std::size_t) {
                                                 if (!failed) Echo();
                                               });
                           });
  }

  asio::io_context _io;
  asio::ip::tcp::acceptor _acceptor;
  std::optional<asio::ip::tcp::socket> _socket;
  asio::streambuf _input;
  std::string _line;
  std::thread _thread;
};

// Reads tables of a known size and answers each with one byte, on a thread of its own: what
// carrying a table's bytes over loopback costs at the least, with no parsing and no device.
class TableSink {
 public:
  explicit TableSink(std::size_t table_bytes)
      : _acceptor(_io, {asio::ip::make_address("127.0.0.1"), 0}), _table(table_bytes) {
    _thread = std::thread([this] {
      asio::error_code error;
      auto socket = _acceptor.accept(error);
      if (error) return;
      socket.set_option(asio::ip::tcp::no_delay(true));
      const char done = '1';
      while (asio::read(socket, asio::buffer(_table), error) == _table.size() && !error) {
        if (asio::write(socket, asio::buffer(&done, 1), error) != 1) return;
      }
    });
  }
  ~TableSink() { _thread.join(); }  // ends when its client closes
  unsigned short Port() const { return _acceptor.local_endpoint().port(); }

 private:
  asio::io_context _io;
  asio::ip::tcp::acceptor _acceptor;
  std::vector<char> _table;
  std::thread _thread;
};

// The simulated devices of this process and of the server, with no delays.
struct Bench {
  Bench() {
    Kor::Sim::SetStateDirectory(state);
    Kor::Sim::SetTiming(
        {milliseconds(0), milliseconds(0), milliseconds(0), milliseconds(0), milliseconds(0)});
  }
  ~Bench() { std::filesystem::remove_all(state); }

  Kor::KORSystem System(const std::string& transport) {
    Kor::ConnectionList list;
    auto system = transport == "TCP" ? list.Scan("TCP", {server.Address()}) : list.Scan("SIM", {});
    system->Connect();
    return system;
  }

  std::filesystem::path state =
      std::filesystem::temp_directory_path() / ("network-bench-" + std::to_string(::getpid()));
  korlib_test::ServerProcess server{{.systems = "Orta", .device_delay = "0"}};
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

void Command(benchmark::State& state, const std::string& transport) {
  const auto system = Shared().System(transport);
  Kor::SignalPath sp(system);
  for (auto _ : state) benchmark::DoNotOptimize(sp.UpdateDDSPowerLevel(Kor::Percent(50)));
}

// The bytes of that command as the network module sends them, echoed.
void EchoOfTheSameBytes(benchmark::State& state) {
  EchoServer echo;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), echo.Port()});
  socket.set_option(asio::ip::tcp::no_delay(true));
  const std::string line = "SIGNalpath:DDSPower? 50\n";
  std::string answer;
  for (auto _ : state) {
    asio::write(socket, asio::buffer(line));
    answer.clear();
    asio::read_until(socket, asio::dynamic_buffer(answer), '\n');
  }
}

constexpr int kChannels = 4;
constexpr int kPoints = 16384;
constexpr std::size_t kPointBytes = 24;  // three binary64

// The bytes of the four tables of DownloadFourChannels, each written by a blocking client and
// answered by one byte: the floor under the network download's extra cost.
void BareTablesOverLoopback(benchmark::State& state) {
  const std::size_t table_bytes = kPoints * kPointBytes;
  std::vector<char> table(table_bytes, 'p');
  char answer = 0;
  {
    TableSink sink(table_bytes);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), sink.Port()});
    socket.set_option(asio::ip::tcp::no_delay(true));
    for (auto _ : state) {
      for (int channel = 0; channel < kChannels; ++channel) {
        asio::write(socket, asio::buffer(table));
        asio::read(socket, asio::buffer(&answer, 1));
      }
    }
    socket.close();
  }
  state.SetBytesProcessed(state.iterations() * kChannels * static_cast<long>(table_bytes));
}

// Hears the end of each download.
class Finished : public Kor::IEventHandler {
 public:
  void EventAction(void*, int) override { Add(); }
  void EventAction(void*, int, int) override { Add(); }
  void EventAction(void*, int, int, int) override { Add(); }
  void EventAction(void*, int, double) override { Add(); }
  void EventAction(void*, int, int, const std::vector<std::uint8_t>&) override { Add(); }
  void Wait(int count) {
    std::unique_lock lock(_mutex);
    _done.wait(lock, [&] { return _count >= count; });
    _count -= count;
  }

 private:
  void Add() {
    std::lock_guard lock(_mutex);
    ++_count;
    _done.notify_all();
  }
  std::mutex _mutex;
  std::condition_variable _done;
  int _count = 0;
};

void DownloadFourChannels(benchmark::State& state, const std::string& transport) {
  const auto system = Shared().System(transport);
  std::vector<Kor::CompensationPoint> points;
  for (int i = 0; i < kPoints; ++i) {
    points.emplace_back(Kor::Percent(40.0 + (i % 50)), Kor::Degrees(i % 360));
  }
  const Kor::CompensationTable table(Kor::MHz(40), Kor::MHz(120), points);
  auto finished = std::make_shared<Finished>();
  std::vector<std::unique_ptr<Kor::CompensationTableDownload>> downloads;
  for (int channel = 0; channel < kChannels; ++channel) {
    downloads.push_back(std::make_unique<Kor::CompensationTableDownload>(system, table));
    downloads.back()->CompensationTableDownloadEventSubscribe(
        Kor::CompensationEvents::DOWNLOAD_FINISHED, finished);
  }
  for (auto _ : state) {
    // One channel after another, as the Compensation tab downloads them.
    for (auto& download : downloads) {
      if (!download->StartDownload()) state.SkipWithError("download refused");
      finished->Wait(1);
    }
  }
  state.SetBytesProcessed(state.iterations() * kChannels * kPoints * kPointBytes);
}

BENCHMARK(EchoOfTheSameBytes)->UseRealTime();
BENCHMARK_CAPTURE(Command, TCP, std::string("TCP"))->UseRealTime();
BENCHMARK_CAPTURE(Command, SIM, std::string("SIM"))->UseRealTime();
BENCHMARK_CAPTURE(DownloadFourChannels, TCP, std::string("TCP"))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadFourChannels, SIM, std::string("SIM"))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BareTablesOverLoopback)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
