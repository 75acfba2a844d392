// kor-server: simulated devices on the network.
#include <malloc.h>

#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "instrument_server.h"
#include "korlib/sim.h"
#include "korlib/sim_host.h"
#include "server_options.h"

namespace {

// Table commands pass buffers of up to a block's size (4 MiB) through the parser and the device.
// With the C library's defaults each freed buffer went back to the kernel and the next command's
// was faulted in afresh, page by page: that was most of the server's time per table. Kept here
// instead, freed memory stays for the next command; what is kept is never more than the most the
// server held at once, which the bounds on connections and messages already limit.
void KeepFreedMemoryForReuse() {
  constexpr int kLargestBuffer = 8 * 1024 * 1024;  // above a whole message with its block
  constexpr int kKeptFree = 64 * 1024 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kLargestBuffer);
  ::mallopt(M_TRIM_THRESHOLD, kKeptFree);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orta::server;
  KeepFreedMemoryForReuse();
  ServerOptions options;
  try {
    options = ParseServerOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kor-server: %s\nTry 'kor-server --help'.\n", error.what());
    return 2;
  }
  if (options.help) {
    std::fputs(ServerHelp().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("kor-server %s\n", KOR_SERVER_VERSION);
    return 0;
  }
  try {
    if (options.state_directory) Kor::Sim::SetStateDirectory(*options.state_directory);
    {
      const auto& delays = options.device_delay_ms;
      Kor::Sim::Timing timing = Kor::Sim::CurrentTiming();
      const auto apply = [](std::chrono::milliseconds& to, std::optional<unsigned> delay) {
        if (delay) to = std::chrono::milliseconds(*delay);
      };
      apply(timing.connect, delays.connect);
      apply(timing.read_voltage, delays.read);
      apply(timing.download, delays.download);
      apply(timing.verify, delays.verify);
      apply(timing.store, delays.store);
      Kor::Sim::SetTiming(timing);
    }
    auto devices = Kor::Sim::Host(
        options.systems ? std::optional(Kor::Sim::ParseSystems(*options.systems)) : std::nullopt);
    if (devices.empty()) throw std::runtime_error("No systems to serve");

    asio::io_context io;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options.bind), options.port);
    InstrumentServer server(endpoint, devices,
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(options.idle_timeout_s)),
                            options.simulation_control);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const asio::error_code&, int) { io.stop(); });

    std::string ports;
    for (const auto& device : devices) ports += (ports.empty() ? "" : ", ") + device.spec.port;
    const auto local = server.LocalEndpoint();
    std::printf("kor-server: listening on %s:%u (%s)\n", local.address().to_string().c_str(),
                static_cast<unsigned>(local.port()), ports.c_str());
    std::fflush(stdout);
    io.run();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kor-server: %s\n", error.what());
    return 1;
  }
}
