// The command line of kor-server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orta::server {

struct ServerOptions {
  std::uint16_t port = 5025;
  std::string bind = "127.0.0.1";
  std::optional<std::string> systems;  // as KOR_SIM_SYSTEMS
  std::optional<std::string> state_directory;
  // Delays of the simulated devices in milliseconds, for tests; an absent one keeps the
  // simulator's own.
  struct DeviceDelays {
    std::optional<unsigned> connect, read, download, verify, store;
  } device_delay_ms;
  // A connection that sends nothing for this long is closed (its event connection with it);
  // 0 keeps idle connections for ever.
  double idle_timeout_s = 300;
  // Clients may inject faults, set delays and read the journal and state (docs/scpi.md).
  bool simulation_control = false;
  bool help = false;
  bool version = false;
};

// Fails with std::invalid_argument naming the bad argument.
ServerOptions ParseServerOptions(const std::vector<std::string>& arguments);

std::string ServerHelp();

}  // namespace orta::server
