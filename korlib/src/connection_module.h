// One way of reaching systems (simulator, network, ...), as ConnectionList uses it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "korlib/connection.h"

namespace Kor::detail {

class ConnectionModule {
 public:
  virtual ~ConnectionModule() = default;

  // The name under which ConnectionList::Settings configures the module, which is also the
  // interface name that Scan and Find take.
  virtual std::string Name() const = 0;
  virtual void Configure(const IConnectionSettings& settings) = 0;
  // Systems the module finds within the discovery time-out; empty hints mean everywhere.
  virtual std::vector<KORSystem> Discover(std::chrono::milliseconds timeout,
                                          const std::vector<std::string>& address_hints) = 0;
};

std::unique_ptr<ConnectionModule> MakeSimulatorModule();

}  // namespace Kor::detail
