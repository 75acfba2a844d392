// The network's connection module ("TCP"): finds the devices of kor-servers named by address hints,
// by its settings or by the KOR_NET_HOSTS environment variable.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "connection_module.h"
#include "net/net_backend.h"
#include "net/server_address.h"
#include "net/server_probe.h"

namespace Kor::detail {

namespace {

using Net::detail::ServerAddress;

constexpr const char* kHostsVariable = "KOR_NET_HOSTS";
constexpr std::size_t kMaxHostsText = 4096;

std::vector<std::string> HostsFromEnvironment() {
  const char* text = std::getenv(kHostsVariable);
  if (!text) return {};
  if (std::strlen(text) > kMaxHostsText) {
    throw Error(std::string(kHostsVariable) + " is longer than " + std::to_string(kMaxHostsText) +
                " characters");
  }
  return Net::detail::SplitHostList(text);
}

class NetworkModule : public ConnectionModule {
 public:
  std::string Name() const override { return "TCP"; }

  void Configure(const IConnectionSettings& settings) override {
    const auto* network = dynamic_cast<const NetworkSettings*>(&settings);
    if (!network) throw Error("Settings for module 'TCP' must be network settings");
    Net::detail::ParseAddresses(network->Hosts());  // refuses a bad address now, not at a scan
    std::lock_guard lock(_mutex);
    _hosts = network->Hosts();
  }

  std::vector<KORSystem> Discover(Clock::time_point deadline,
                                  const std::vector<std::string>& address_hints) override {
    std::vector<std::string> texts = address_hints;
    if (texts.empty()) {
      std::lock_guard lock(_mutex);
      texts = _hosts ? *_hosts : HostsFromEnvironment();
    }
    const auto addresses = Net::detail::ParseAddresses(texts);
    if (addresses.empty()) return {};
    // The scan drops an answer that comes after its deadline, so the servers that are still
    // silent are given up a tenth of the time-out before it.
    const auto now = Clock::now();
    const auto devices = Net::detail::ProbeServers(
        addresses, deadline > now ? now + (deadline - now) * 9 / 10 : now);
    std::vector<KORSystem> systems;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      for (const auto& device : devices[i]) {
        systems.push_back(std::make_shared<System>(
            std::make_shared<Net::detail::NetBackend>(addresses[i], device)));
      }
    }
    return systems;
  }

  // "host:port/DEVICE" names its server.
  std::vector<std::string> HintsForSystem(const std::string& system_id) const override {
    const auto slash = system_id.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    return {system_id.substr(0, slash)};
  }

 private:
  std::mutex _mutex;  // Settings and Scan may run on different threads
  std::optional<std::vector<std::string>> _hosts;
};

}  // namespace

std::shared_ptr<ConnectionModule> MakeNetworkModule() { return std::make_shared<NetworkModule>(); }

}  // namespace Kor::detail
