// Faults injected into the simulated devices, checked against what each operation can do.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korlib/sim.h"

namespace Kor::Sim::detail {

// Operations of the library itself that can be made to fail (Throw only): scans and event
// subscriptions. An object that gets its own event source adds its subscription names here.
inline constexpr const char* kLibraryOps[] = {
    "ConnectionList.Scan",
    "VCO.VCOEventSubscribe",
    "VCO.VCOEventUnsubscribe",
    "CompensationTableDownload.CompensationTableDownloadEventSubscribe",
    "CompensationTableDownload.CompensationTableDownloadEventUnsubscribe",
};

class FaultTable {
 public:
  // Fails for an unknown operation or a kind of fault the operation cannot have.
  void Inject(const std::string& op, const Fault& fault, const std::string& port);
  // The fault that applies to this call, counting it.
  std::optional<Fault> Take(const std::string& op, const std::string& port);
  void Clear();

 private:
  struct Injected {
    std::string op;
    std::string port;
    Fault fault;
  };
  std::mutex _mutex;
  std::vector<Injected> _faults;
};

}  // namespace Kor::Sim::detail
