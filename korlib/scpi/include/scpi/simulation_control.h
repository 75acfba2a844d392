// The parameters and answers of the simulation's test controls (injected faults, delays, the
// journal), which kor-server answers when it is started with --simulation-control, so that a test
// reaches the simulated devices behind a server as it reaches the built-in ones through
// korlib/sim.h. Each form has its writer and its reader here, side by side.
#pragma once

#include <string>
#include <vector>

#include "korlib/sim.h"
#include "scpi/scpi_message.h"

namespace Kor::Net::detail {

struct FaultRequest {
  std::string op;
  Kor::Sim::Fault fault;
  std::string port;  // empty: every device
};

// <op block>,<kind>,<text block>,<count>,<skip>,<port block>
std::string FaultParameters(const FaultRequest& request);
// Fails with ScpiError naming the bad parameter.
FaultRequest ReadFault(const std::vector<Parameter>& parameters);

// <connect>,<read>,<download>,<verify>,<store> in milliseconds; the scan's delay is the server's.
std::string TimingParameters(const Kor::Sim::Timing& timing);
// The delays of `parameters` over `base`; fails with ScpiError.
Kor::Sim::Timing ReadTiming(const std::vector<Parameter>& parameters, Kor::Sim::Timing base);

// Each entry as <port block>,<op block>,<outcome>,<failure block>,<argument count>,<argument
// blocks>; blocks carry any text exactly, line ends and quotes included.
std::string JournalText(const std::vector<Kor::Sim::JournalEntry>& journal);
// Fails with ScpiError for an answer that is not a journal.
std::vector<Kor::Sim::JournalEntry> ReadJournal(const std::vector<Parameter>& parameters);

}  // namespace Kor::Net::detail
