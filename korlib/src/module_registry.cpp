// The registry of connection modules and their concurrent discovery.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "connection_module.h"

namespace Kor::detail {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<ModuleFactory> factories{MakeSimulatorModule, MakeNetworkModule};
};

Registry& Modules() {
  static auto* const registry = new Registry();
  return *registry;
}

// A module's failure, handed across threads as a value rather than as an exception object.
struct Failure {
  enum class Kind { None, Error, Deadline, ConnectionLost } kind = Kind::None;
  std::string text;

  [[noreturn]] void Raise() const {
    if (kind == Kind::Deadline) throw DeadlineExceeded(text);
    if (kind == Kind::ConnectionLost) throw ConnectionLost(text);
    throw Error(text);
  }
};

// What the discovery threads of one scan hand back. Shared with them, so that a thread that is
// still running after the scan has given up on it writes into something that exists.
struct Gathering {
  explicit Gathering(std::size_t count) : found(count), errors(count) {}

  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;
  std::vector<std::optional<std::vector<KORSystem>>> found;
  std::vector<Failure> errors;
};

// Runs one module's discovery and says how it failed, if it did.
std::optional<std::vector<KORSystem>> Discover(ConnectionModule& module,
                                               ConnectionModule::Clock::time_point deadline,
                                               const std::vector<std::string>& address_hints,
                                               Failure& failure) {
  try {
    return module.Discover(deadline, address_hints);
  } catch (const DeadlineExceeded& error) {
    failure = {Failure::Kind::Deadline, error.what()};
  } catch (const ConnectionLost& error) {
    failure = {Failure::Kind::ConnectionLost, error.what()};
  } catch (const std::exception& error) {
    failure = {Failure::Kind::Error, error.what()};
  } catch (...) {
    failure = {Failure::Kind::Error, "Interface " + module.Name() + " failed to scan"};
  }
  return std::nullopt;
}

}  // namespace

void RegisterModule(ModuleFactory factory) {
  auto& registry = Modules();
  std::lock_guard lock(registry.mutex);
  registry.factories.push_back(std::move(factory));
}

std::vector<std::shared_ptr<ConnectionModule>> MakeModules() {
  std::vector<ModuleFactory> factories;
  {
    auto& registry = Modules();
    std::lock_guard lock(registry.mutex);
    factories = registry.factories;
  }
  std::vector<std::shared_ptr<ConnectionModule>> modules;
  for (const auto& factory : factories) modules.push_back(factory());
  return modules;
}

std::vector<KORSystem> DiscoverAll(const std::vector<std::shared_ptr<ConnectionModule>>& modules,
                                   std::chrono::milliseconds timeout,
                                   const std::vector<std::string>& address_hints) {
  const auto deadline = ConnectionModule::Clock::now() + timeout;
  auto gathering = std::make_shared<Gathering>(modules.size());
  for (std::size_t i = 0; i < modules.size(); ++i) {
    std::thread([gathering, module = modules[i], i, deadline, address_hints] {
      Failure error;
      auto found = Discover(*module, deadline, address_hints, error);
      std::lock_guard lock(gathering->mutex);
      ++gathering->done;
      // After the scan has given up on this module, its answer is dropped.
      if (gathering->found.empty()) return;
      gathering->found[i] = std::move(found);
      gathering->errors[i] = error;
      gathering->finished.notify_all();
    }).detach();
  }
  std::unique_lock lock(gathering->mutex);
  gathering->finished.wait_until(lock, deadline, [&] { return gathering->done == modules.size(); });
  // Taken out rather than copied: a discovery thread that has not yet ended must not keep the
  // systems alive after the caller has let them go.
  auto found = std::exchange(gathering->found, {});
  const auto errors = std::exchange(gathering->errors, {});
  lock.unlock();
  std::vector<KORSystem> systems;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (errors[i].kind != Failure::Kind::None) errors[i].Raise();
    if (found[i]) systems.insert(systems.end(), found[i]->begin(), found[i]->end());
  }
  return systems;
}

}  // namespace Kor::detail
