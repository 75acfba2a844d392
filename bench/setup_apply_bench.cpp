// Applying a full setup to a simulated Orta over TCP (kor-server), against a script that sends
// the same commands as queries over a socket, each waiting for its answer (docs/performance.md).
#include <benchmark/benchmark.h>
#include <korlib/korlib.h>
#include <korlib/sim.h>
#include <unistd.h>

#include <asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kor_server_process.h"
#include "setups/setup_apply.h"
#include "setups/setup_file.h"

namespace {

// The sample setup's 25 commands as a script writes them.
const std::vector<std::string> kScript{
    "VCO:FREQ:RANG? 40,120,ch1",
    "VCO:FREQ:RANG? 40,120,ch2",
    "VCO:AMPL:RANG? 10,90,ch1",
    "VCO:AMPL:RANG? 10,90,ch2",
    "VCO:ROUT? CH1_FREQUENCY,A",
    "VCO:TRAC? CH1_FREQUENCY,TRACK",
    "VCO:ROUT? CH1_AMPLITUDE,B",
    "VCO:TRAC? CH1_AMPLITUDE,HOLD",
    "VCO:MUTE? UNMUTE,ch1",
    "VCO:MUTE? UNMUTE,ch2",
    "VCO:FREQ:CONS? 80,ch2",
    "VCO:ROUT? CH2_FREQUENCY,A",
    "VCO:TRAC? CH2_FREQUENCY,CONSTANT",
    "SIGN:RESY?",
    "VCO:AMPL:CONS? 50,ch2",
    "VCO:ROUT? CH2_AMPLITUDE,B",
    "VCO:TRAC? CH2_AMPLITUDE,CONSTANT",
    "SIGN:COMP? ACTIVE,ACTIVE",
    "FUNC:AMPL? ON",
    "SIGN:DDSP? 50",
    "SIGN:AMPL? WIPER_1,75,ch1",
    "SIGN:AMPL? WIPER_2,75,ch2",
    "VCO:FILT:CIC? ON,8",
    "VCO:FILT:IIR? ON,10,2",
    "VCO:GAIN? X2",
};

struct Bench {
  Bench() { Kor::Sim::SetStateDirectory(state); }
  ~Bench() { std::filesystem::remove_all(state); }

  // The process id in the name keeps runs at the same time from sharing, and then deleting, one
  // directory.
  std::filesystem::path state =
      std::filesystem::temp_directory_path() / ("setup-bench-" + std::to_string(::getpid()));
  korlib_test::ServerProcess server{{.systems = "Orta", .device_delay = "0", .trace = true}};
  // Members are initialised in declaration order, so the server must stay above this one, whose
  // initialiser asks for its address, and the three modules below, which are built from the
  // connected system. Destruction runs in reverse, so the server goes after them.
  Kor::KORSystem system = [this] {
    Kor::ConnectionList list;
    auto found = list.Scan("TCP", {server.Address()});
    found->Connect();
    return found;
  }();
  Kor::VCO vco{system};
  Kor::SignalPath sp{system};
  Kor::SystemFunc sysf{system};
  orta::setups::Settings settings =
      orta::setups::ReadSetupFile(ORTA_EXAMPLES_DIR "/bench_two_tone.orta-setup").settings;
};

// Built on the first call, which CheckSameCommands makes before any benchmark runs, so starting
// the server and connecting are not timed.
Bench& Shared() {
  static Bench bench;
  return bench;
}

class Script {
 public:
  Script() {
    _socket.connect({asio::ip::make_address("127.0.0.1"), Shared().server.Port()});
    // With Nagle's algorithm on, a small write could be held back until earlier data is
    // acknowledged, and that wait would count as command time.
    _socket.set_option(asio::ip::tcp::no_delay(true));
    Ask("SYST:CONN?");
  }
  void Run() {
    for (const auto& line : kScript) Ask(line);
  }

 private:
  // Blocks until the answer's newline arrives, so one command is in flight at a time; an answer
  // starting with ERROR ends the program.
  void Ask(const std::string& line) {
    asio::write(_socket, asio::buffer(line + "\n"));
    // read_until appends to the string and returns at once if it already holds a newline, so an
    // old answer left here would pass for the new one.
    _answer.clear();
    asio::read_until(_socket, asio::dynamic_buffer(_answer), '\n');
    if (_answer.starts_with("ERROR")) {
      std::fprintf(stderr, "%s: %s", line.c_str(), _answer.c_str());
      std::exit(1);
    }
  }
  asio::io_context _io;
  asio::ip::tcp::socket _socket{_io};
  std::string _answer;
};

// The device commands in the trace since `from` lines, without the connection's own.
std::vector<std::string> Traced(std::size_t& from) {
  std::ifstream in(Shared().server.TracePath());
  std::vector<std::string> commands;
  std::string line;
  for (std::size_t i = 0; std::getline(in, line); ++i) {
    if (i < from) continue;
    ++from;
    // Drops the first two space-separated fields: "a b c d" leaves "c d".
    const auto command = line.substr(line.find(' ', line.find(' ') + 1) + 1);
    if (!command.starts_with("System.") && !command.starts_with("Ctlr.") &&
        !command.starts_with("Synth.")) {
      commands.push_back(command);
    }
  }
  return commands;
}

// Both send the same commands, in the same order, or nothing is measured.
void CheckSameCommands() {
  Bench& bench = Shared();
  std::size_t from = 0;
  // Only moves `from` past what connecting has already traced; the result is dropped.
  Traced(from);
  orta::setups::Apply(bench.settings, {bench.vco, bench.sp, bench.sysf});
  const auto by_program = Traced(from);
  Script().Run();
  const auto by_script = Traced(from);
  // The size check is needed too, since two empty traces would compare equal.
  if (by_program != by_script || by_program.size() != kScript.size()) {
    std::fprintf(stderr, "the setup and the script send different commands\n");
    std::exit(1);
  }
}

void ApplySetupOverTcp(benchmark::State& state) {
  Bench& bench = Shared();
  for (auto _ : state) {
    const auto report = orta::setups::Apply(bench.settings, {bench.vco, bench.sp, bench.sysf});
    if (!report.AllApplied()) state.SkipWithError("a setting was refused");
  }
}

void SameCommandsFromAScript(benchmark::State& state) {
  // Connecting happens here, outside the timed loop.
  Script script;
  for (auto _ : state) script.Run();
}

}  // namespace

// Wall time, because much of each iteration is spent waiting for the server process, which this
// thread's CPU time leaves out.
BENCHMARK(ApplySetupOverTcp)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SameCommandsFromAScript)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CheckSameCommands();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
