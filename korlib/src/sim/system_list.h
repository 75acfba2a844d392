// Reading the list of simulated systems that KOR_SIM_SYSTEMS (or kor-server's --systems) names.
#pragma once

#include <string>
#include <vector>

#include "korlib/sim.h"

namespace Kor::Sim::detail {

// Parses the KOR_SIM_SYSTEMS text into systems with their ports (see ParseSystems).
std::vector<SystemSpec> ParseSystemList(const std::string& text);

// Gives each system without a port "SIM<position>", and fails for an unknown model or two systems
// on one port.
std::vector<SystemSpec> WithPorts(std::vector<SystemSpec> systems);

}  // namespace Kor::Sim::detail
