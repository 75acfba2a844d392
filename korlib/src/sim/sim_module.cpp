// The simulator's connection module: finds the simulated systems like any hardware interface.
#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "connection_module.h"
#include "sim/sim_backend.h"
#include "sim/sim_control.h"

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
    auto systems = Sim::ParseSystems(simulator->Systems());
    std::lock_guard lock(_mutex);
    _systems = std::move(systems);
  }

  std::vector<KORSystem> Discover(Clock::time_point deadline,
                                  const std::vector<std::string>& address_hints) override {
    auto& control = Sim::detail::Control::Instance();
    if (const auto fault = control.Faults().Take("ConnectionList.Scan", {})) {
      throw Error(fault->text);
    }
    // A slow interface answers within the deadline or not at all.
    const auto answer_at = Clock::now() + control.GetTiming().scan;
    if (answer_at > deadline) {
      std::this_thread::sleep_until(deadline);
      return {};
    }
    std::this_thread::sleep_until(answer_at);
    std::optional<std::vector<Sim::SystemSpec>> configured;
    {
      std::lock_guard lock(_mutex);
      configured = _systems;
    }
    std::vector<KORSystem> systems;
    for (auto& device : control.Devices(configured ? *configured : control.DefaultSystems())) {
      if (MatchesHints(device->Spec().port, address_hints)) {
        systems.push_back(std::make_shared<System>(device));
      }
    }
    return systems;
  }

 private:
  std::mutex _mutex;  // Settings and Scan may run on different threads
  std::optional<std::vector<Sim::SystemSpec>> _systems;
};

}  // namespace

std::shared_ptr<ConnectionModule> MakeSimulatorModule() {
  return std::make_shared<SimulatorModule>();
}

}  // namespace Kor::detail
