// The simulator's connection module: finds the simulated systems like any hardware interface.
#include <algorithm>
#include <optional>

#include "connection_module.h"
#include "sim/sim_control.h"
#include "sim/sim_device.h"

namespace Kor::detail {

namespace {

// A hint names a port exactly, or a port prefix when it ends in '*'.
bool MatchesHint(const std::string& port, const std::string& hint) {
  if (!hint.empty() && hint.back() == '*') return port.starts_with(hint.substr(0, hint.size() - 1));
  return port == hint;
}

bool MatchesHints(const std::string& port, const std::vector<std::string>& hints) {
  if (hints.empty()) return true;
  return std::any_of(hints.begin(), hints.end(),
                     [&](const std::string& hint) { return MatchesHint(port, hint); });
}

class SimulatorModule : public ConnectionModule {
 public:
  std::string Name() const override { return "SIM"; }

  void Configure(const IConnectionSettings& settings) override {
    const auto* simulator = dynamic_cast<const SimulatorSettings*>(&settings);
    if (!simulator) throw Error("Settings for module 'SIM' must be simulator settings");
    _systems = Sim::detail::WithPorts(Sim::ParseSystems(simulator->Systems()));
  }

  std::vector<KORSystem> Discover(std::chrono::milliseconds,
                                  const std::vector<std::string>& address_hints) override {
    auto& control = Sim::detail::Control::Instance();
    if (const auto fault = control.TakeFault("ConnectionList.Scan", {})) {
      if (fault->kind == Sim::Fault::Kind::Throw) throw Error(fault->text);
    }
    std::vector<KORSystem> systems;
    for (auto& device : control.Devices(_systems ? *_systems : control.DefaultSystems())) {
      if (MatchesHints(device->Spec().port, address_hints)) {
        systems.push_back(std::make_shared<System>(device));
      }
    }
    return systems;
  }

 private:
  std::optional<std::vector<Sim::SystemSpec>> _systems;
};

}  // namespace

std::unique_ptr<ConnectionModule> MakeSimulatorModule() {
  return std::make_unique<SimulatorModule>();
}

}  // namespace Kor::detail
