// Injection and use of faults.
#include "sim/fault_table.h"

#include <algorithm>

#include "korlib/operations.h"
#include "sim/text_limits.h"

namespace Kor::Sim::detail {

namespace {

const char* KindName(Fault::Kind kind) {
  switch (kind) {
    case Fault::Kind::Throw:
      return "Throw";
    case Fault::Kind::ReturnFalse:
      return "ReturnFalse";
    case Fault::Kind::NoEvent:
      return "NoEvent";
    case Fault::Kind::FailEvent:
      return "FailEvent";
    case Fault::Kind::Deadline:
      return "Deadline";
    case Fault::Kind::ConnectionLost:
      return "ConnectionLost";
  }
  return "?";
}

// Why the operation cannot have the fault; empty when it can.
std::string Refusal(const std::string& op, Fault::Kind kind) {
  const auto* info = FindOperation(op);
  if (!info) {
    const bool library_op = std::any_of(std::begin(kLibraryOps), std::end(kLibraryOps),
                                        [&](const char* name) { return op == name; });
    if (!library_op) return "Unknown operation '" + Shortened(op) + "'";
    return kind == Fault::Kind::Throw ? "" : op + " can only be made to throw";
  }
  switch (kind) {
    case Fault::Kind::Throw:
    case Fault::Kind::Deadline:
    case Fault::Kind::ConnectionLost:
      return "";
    case Fault::Kind::ReturnFalse:
      // Only an operation whose reply is a Bool has a false to return.
      return info->reply == ReplyKind::Bool ? "" : op + " does not answer true or false";
    case Fault::Kind::NoEvent:
    case Fault::Kind::FailEvent:
      return info->completion ? "" : op + " raises no event";
  }
  return "Unknown fault kind";
}

}  // namespace

// All checks run before the lock is taken and the entry is added, so a refused fault leaves the
// table as it was.
void FaultTable::Inject(const std::string& op, const Fault& fault, const std::string& port) {
  if (fault.count < 0) throw Error("Fault count must not be negative");
  if (fault.skip < 0) throw Error("Fault skip must not be negative");
  if (const auto refusal = Refusal(op, fault.kind); !refusal.empty()) {
    throw Error("Cannot inject " + std::string(KindName(fault.kind)) + ": " + refusal);
  }
  std::lock_guard lock(_mutex);
  _faults.push_back({op, port, fault});
}

// The earliest injected entry that matches decides alone, and an entry with an empty port matches
// every port. Skips are used up before the count: with skip 1 and count 2, the first call gets
// nothing, the second and third get the fault, and the third removes the entry.
std::optional<Fault> FaultTable::Take(const std::string& op, const std::string& port) {
  std::lock_guard lock(_mutex);
  const auto found = std::find_if(_faults.begin(), _faults.end(), [&](const Injected& f) {
    return f.op == op && (f.port.empty() || f.port == port);
  });
  if (found == _faults.end()) return std::nullopt;
  if (found->fault.skip > 0) {
    --found->fault.skip;
    return std::nullopt;
  }
  // Copied first because the erase below destroys the entry; the copy carries the count from
  // before this call.
  const Fault fault = found->fault;
  // A count of 0 is never decremented, so such a fault applies until Clear.
  if (found->fault.count > 0 && --found->fault.count == 0) _faults.erase(found);
  return fault;
}

void FaultTable::Clear() {
  std::lock_guard lock(_mutex);
  _faults.clear();
}

}  // namespace Kor::Sim::detail
