// Discovery of systems across the connection modules.
#include <algorithm>

#include "connection_module.h"
#include "korlib/connection.h"

namespace Kor {

struct ConnectionList::Impl {
  std::chrono::milliseconds timeout;
  std::vector<std::unique_ptr<detail::ConnectionModule>> modules;

  detail::ConnectionModule& Module(const std::string& name) {
    const auto found = std::find_if(modules.begin(), modules.end(),
                                    [&](const auto& module) { return module->Name() == name; });
    if (found == modules.end()) throw Error("Unknown interface '" + name + "'");
    return **found;
  }
};

ConnectionList::ConnectionList(std::chrono::milliseconds discovery_timeout)
    : _impl(std::make_unique<Impl>()) {
  if (discovery_timeout.count() < 0) throw Error("Discovery time-out must not be negative");
  _impl->timeout = discovery_timeout;
  _impl->modules.push_back(detail::MakeSimulatorModule());
}

ConnectionList::~ConnectionList() = default;

void ConnectionList::Settings(const std::string& module, const IConnectionSettings& settings) {
  _impl->Module(module).Configure(settings);
}

std::vector<KORSystem> ConnectionList::Scan() {
  std::vector<KORSystem> systems;
  for (const auto& module : _impl->modules) {
    auto found = module->Discover(_impl->timeout, {});
    systems.insert(systems.end(), found.begin(), found.end());
  }
  return systems;
}

KORSystem ConnectionList::Scan(const std::string& interface,
                               const std::vector<std::string>& address_hints) {
  auto systems = _impl->Module(interface).Discover(_impl->timeout, address_hints);
  return systems.empty() ? nullptr : systems.front();
}

KORSystem ConnectionList::Find(const std::string& interface, const std::string& system_id,
                               const std::vector<std::string>& address_hints) {
  for (auto& system : _impl->Module(interface).Discover(_impl->timeout, address_hints)) {
    if (system->ConnPort() == system_id) return system;
  }
  return nullptr;
}

}  // namespace Kor
