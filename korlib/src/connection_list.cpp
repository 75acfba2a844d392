// Discovery of systems across the connection modules.
#include <algorithm>

#include "connection_module.h"
#include "korlib/connection.h"

namespace Kor {

// The modules are made once per list, so what Settings configures stays in force for its later
// scans.
struct ConnectionList::Impl {
  std::chrono::milliseconds timeout;
  std::vector<std::shared_ptr<detail::ConnectionModule>> modules;

  std::shared_ptr<detail::ConnectionModule> Module(const std::string& name) const {
    const auto found = std::find_if(modules.begin(), modules.end(),
                                    [&](const auto& module) { return module->Name() == name; });
    // The name comes from the caller and may be of any length, so at most 64 characters are
    // quoted.
    if (found == modules.end()) throw Error("Unknown interface '" + name.substr(0, 64) + "'");
    return *found;
  }
};

ConnectionList::ConnectionList(std::chrono::milliseconds discovery_timeout)
    : _impl(std::make_unique<Impl>()) {
  // Zero is accepted; only a negative time-out is refused, before any module is made.
  if (discovery_timeout.count() < 0) throw Error("Discovery time-out must not be negative");
  _impl->timeout = discovery_timeout;
  _impl->modules = detail::MakeModules();
}

ConnectionList::~ConnectionList() = default;

void ConnectionList::Settings(const std::string& module, const IConnectionSettings& settings) {
  _impl->Module(module)->Configure(settings);
}

std::vector<KORSystem> ConnectionList::Scan() {
  return detail::DiscoverAll(_impl->modules, _impl->timeout, {});
}

KORSystem ConnectionList::Scan(const std::string& interface,
                               const std::vector<std::string>& address_hints) {
  // An unknown interface throws before any discovery starts. Of several systems found, the first
  // is returned and the rest are let go.
  const auto systems =
      detail::DiscoverAll({_impl->Module(interface)}, _impl->timeout, address_hints);
  return systems.empty() ? nullptr : systems.front();
}

KORSystem ConnectionList::Find(const std::string& interface, const std::string& system_id,
                               const std::vector<std::string>& address_hints) {
  const auto module = _impl->Module(interface);
  // The caller's hints win over the module's. If both are empty, the module looks wherever a plain
  // scan does.
  const auto hints = address_hints.empty() ? module->HintsForSystem(system_id) : address_hints;
  for (auto& system : detail::DiscoverAll({module}, _impl->timeout, hints)) {
    // The identifier is compared with the port each system reports, in discovery order, and the
    // first match wins. If a system fails to answer with text, the exception ends the search.
    if (system->ConnPort() == system_id) return system;
  }
  return nullptr;
}

}  // namespace Kor
