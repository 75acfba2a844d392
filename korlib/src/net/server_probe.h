// Discovery on the network: asks kor-servers which devices they host.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "net/server_address.h"

namespace Kor::Net::detail {

// For each address, in order, the ports of the devices its server hosts ("SIM0"); empty for an
// address where nothing answers, something other than a kor-server answers, or the answer is not
// complete by the deadline. Asks all addresses at once and returns by the deadline.
std::vector<std::vector<std::string>> ProbeServers(const std::vector<ServerAddress>& addresses,
                                                   std::chrono::steady_clock::time_point deadline);

}  // namespace Kor::Net::detail
