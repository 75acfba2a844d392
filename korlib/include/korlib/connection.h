// Discovery of connected systems and the handle of one system.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korlib/types.h"

namespace Kor {

namespace detail {
class Backend;
class EventScope;
struct SystemAccess;
}  // namespace detail

// The controller or the synthesiser of a system.
class Device {
 public:
  enum class Role { Controller, Synthesiser };

  Device(std::shared_ptr<detail::Backend> backend, Role role);

  std::string Model() const;
  std::string Description() const;
  FWVersion GetVersion() const;
  // True when the unit answers over the current connection and is fit for use.
  bool IsValid() const;

 private:
  std::shared_ptr<detail::Backend> _backend;
  Role _role;
};

// One system found by a scan. Shared: every object made from it keeps it alive. Event
// subscriptions made through it (VCO events) belong to this handle and end when it goes.
class System {
 public:
  explicit System(std::shared_ptr<detail::Backend> backend);
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // Opens the port and checks that the controller answers; fails when it cannot.
  // Connecting a connected system again succeeds at once.
  void Connect();
  // Opens the port without the controller check; false when the port refuses.
  bool Open();
  void Disconnect();
  // Text that names the port the system is reached on; also its identifier for Find.
  std::string ConnPort() const;
  Device Ctlr() const;
  Device Synth() const;

 private:
  friend struct detail::SystemAccess;  // the library's command objects reach the backend through it

  std::shared_ptr<detail::Backend> _backend;
  std::unique_ptr<detail::EventScope> _events;
};

using KORSystem = std::shared_ptr<System>;

// Settings for one connection module, handed to ConnectionList::Settings.
class IConnectionSettings {
 public:
  virtual ~IConnectionSettings() = default;
};

// Settings of the built-in simulator module ("SIM"): which simulated systems a scan finds.
// The text has the form of the KOR_SIM_SYSTEMS environment variable (see docs).
class SimulatorSettings : public IConnectionSettings {
 public:
  explicit SimulatorSettings(std::string systems) : _systems(std::move(systems)) {}
  const std::string& Systems() const noexcept { return _systems; }

 private:
  std::string _systems;
};

// Settings of the network module ("TCP"): the kor-servers that a scan without address hints asks,
// each "host", "host:port" or "host:first-last" (a range of at most 64 ports; see docs/network.md).
// Without these settings the module asks the servers that the KOR_NET_HOSTS environment variable
// lists, separated by commas or spaces, and without either it finds nothing.
class NetworkSettings : public IConnectionSettings {
 public:
  explicit NetworkSettings(std::vector<std::string> hosts) : _hosts(std::move(hosts)) {}
  const std::vector<std::string>& Hosts() const noexcept { return _hosts; }

 private:
  std::vector<std::string> _hosts;
};

class ConnectionList {
 public:
  static constexpr std::chrono::milliseconds kDefaultDiscoveryTimeout{500};

  explicit ConnectionList(std::chrono::milliseconds discovery_timeout = kDefaultDiscoveryTimeout);
  ~ConnectionList();
  ConnectionList(const ConnectionList&) = delete;
  ConnectionList& operator=(const ConnectionList&) = delete;

  // Configures one connection module by name ("SIM", "TCP"); fails for an unknown module or
  // settings of the wrong kind.
  void Settings(const std::string& module, const IConnectionSettings& settings);
  // Every system on every interface, module by module in registration order (the simulator
  // first). The modules search at once, each for at most the discovery time-out; a module that
  // has not answered by then contributes nothing to this scan.
  std::vector<KORSystem> Scan();
  // The first system on one interface, narrowed by address hints; nullptr when there is none.
  KORSystem Scan(const std::string& interface, const std::vector<std::string>& address_hints);
  // The system whose ConnPort() equals system_id on one interface; nullptr when absent. Without
  // hints, a network identifier ("host:port/SIM0") names the server to ask.
  KORSystem Find(const std::string& interface, const std::string& system_id,
                 const std::vector<std::string>& address_hints);

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace Kor
