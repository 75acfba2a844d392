// One way of reaching systems (simulator, network, ...), and the registry of such modules.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korlib/connection.h"

namespace Kor::detail {

class ConnectionModule {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~ConnectionModule() = default;

  // The name under which ConnectionList::Settings configures the module, which is also the
  // interface name that Scan and Find take.
  virtual std::string Name() const = 0;
  // May run while a discovery of the same module is in progress on another thread.
  virtual void Configure(const IConnectionSettings& settings) = 0;
  // Systems the module finds by the deadline; empty hints mean everywhere. Runs on a thread of
  // its own; a module that is late is not waited for, and its answer is dropped.
  virtual std::vector<KORSystem> Discover(Clock::time_point deadline,
                                          const std::vector<std::string>& address_hints) = 0;
  // Where to look for a system by its identifier when Find is given no hints; empty means
  // wherever a plain scan looks.
  virtual std::vector<std::string> HintsForSystem(const std::string&) const { return {}; }
};

using ModuleFactory = std::function<std::shared_ptr<ConnectionModule>()>;

// Adds a kind of connection module; every ConnectionList made afterwards has one of its own.
// The simulator's module is registered first of all, the network's second.
void RegisterModule(ModuleFactory factory);
// One new module of each registered kind, in registration order.
std::vector<std::shared_ptr<ConnectionModule>> MakeModules();

// Runs the modules' discoveries at once and gathers, in module order, what each found by the
// deadline. The first failure of a module that answered in time is passed on.
std::vector<KORSystem> DiscoverAll(const std::vector<std::shared_ptr<ConnectionModule>>& modules,
                                   std::chrono::milliseconds timeout,
                                   const std::vector<std::string>& address_hints);

std::shared_ptr<ConnectionModule> MakeSimulatorModule();
std::shared_ptr<ConnectionModule> MakeNetworkModule();

}  // namespace Kor::detail
