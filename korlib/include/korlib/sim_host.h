// Hosting the simulated devices in a program of their own (kor-server): each system's description
// with the device that carries its commands and events. The panel never includes this header, and
// tests drive simulated systems through the connection API and korlib/sim.h.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "korlib/sim.h"

namespace Kor::detail {
class Backend;  // the device interface (kor_interface/device_interface.h)
}

namespace Kor::Sim {

struct HostedSystem {
  SystemSpec spec;  // with its port
  std::shared_ptr<Kor::detail::Backend> device;
  // Off and on again, as PowerCycle(port) does.
  std::function<void()> power_cycle;
};

// The devices of these systems or, without any, of the systems a scan finds (SetSystems,
// KOR_SIM_SYSTEMS, else one Orta). They share the process's journal, faults, timing and state
// directory with every other simulated device.
std::vector<HostedSystem> Host(const std::optional<std::vector<SystemSpec>>& systems);

}  // namespace Kor::Sim
