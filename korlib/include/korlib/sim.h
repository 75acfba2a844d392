// Control of the simulated devices, for tests and demonstrations only. The program never
// includes this header: it sees simulated systems through the ordinary connection API.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korlib/types.h"

namespace Kor::Sim {

// How a system that cannot be reached answers Open() once Connect() has failed.
enum class Reach {
  Reachable,    // Connect() succeeds
  OpenFails,    // Connect() fails, Open() fails
  OpenFalse,    // Connect() fails, Open() returns false
  OpenSucceeds  // the first Connect() fails, Open() succeeds, and Connect() then succeeds
};

// One simulated system as a scan finds it.
struct SystemSpec {
  std::string model = "Orta";  // "Orta" or "Keth"
  std::string port;            // empty: "SIM<n>" by position
  std::string description;     // empty: a description for the model
  FWVersion controller_fw{1, 4, 2};
  FWVersion synth_fw{1, 4, 2};
  Reach reach = Reach::Reachable;
  bool synth_valid = true;

  bool operator==(const SystemSpec&) const = default;
};

// Parses the KOR_SIM_SYSTEMS text: systems separated by ';', each a model optionally followed
// by ':key=value' options (port, description, ctlr_fw, synth_fw, reach, valid). Fails with a
// text naming the bad part.
std::vector<SystemSpec> ParseSystems(const std::string& text);

// Replaces the systems that scans find (and forgets every simulated device made so far).
// Without a call, KOR_SIM_SYSTEMS decides, and without that, one Orta.
void SetSystems(std::vector<SystemSpec> systems);
// Back to the environment's or the default systems; also clears faults, journals and timing.
void Reset();
// Restarts one device from its non-volatile memory, as switching it off and on would: its
// connection and settings go, what it stored comes back. The journal and faults stay. Fails for
// a port that no scan has found.
void PowerCycle(const std::string& port);

// Directory of the devices' non-volatile memory files (KOR_SIM_STATE_DIR, else a per-user
// state directory).
void SetStateDirectory(const std::filesystem::path& directory);
std::filesystem::path StateDirectory();

// Delays of the simulated device. Tests shorten them.
struct Timing {
  std::chrono::milliseconds connect{30};
  std::chrono::milliseconds read_voltage{15};
  std::chrono::milliseconds download{400};
  std::chrono::milliseconds verify{250};
  std::chrono::milliseconds store{120};
  // How long the simulator module takes to answer a scan; beyond the discovery time-out it
  // contributes nothing to that scan.
  std::chrono::milliseconds scan{0};
};
void SetTiming(const Timing& timing);
Timing CurrentTiming();

// One command as the device received it: operation name ("VCO.Route"), its arguments as
// texts, and what the device answered.
struct JournalEntry {
  enum class Outcome { Ok, ReturnedFalse, Failed };
  std::string port;
  std::string op;
  std::vector<std::string> args;
  Outcome outcome = Outcome::Ok;
  std::string failure;  // the failure's text, when the outcome is Failed

  // "VCO.Route(CH1_FREQUENCY, A)"
  std::string ToString() const;
};
// The journal keeps the latest this many commands; older ones make room.
inline constexpr std::size_t kJournalCapacity = 10000;
// The commands received by every simulated device since the last clear, in order (at most the
// latest kJournalCapacity).
std::vector<JournalEntry> Journal();
// Only the operation names, in order; handy for asserting sequences.
std::vector<std::string> JournalOps();
void ClearJournal();

// What an injected fault does to the operation it names.
struct Fault {
  enum class Kind {
    Throw,          // the call fails with `text`
    ReturnFalse,    // the call returns false
    NoEvent,        // the call succeeds but never raises its completion event
    FailEvent,      // the completion event is the failure one (VCO_READ_FAILED, DOWNLOAD_ERROR,
                    // VERIFY_FAIL)
    Deadline,       // the call fails with Kor::DeadlineExceeded, as if no answer came in time
    ConnectionLost  // the call fails with Kor::ConnectionLost and the system is disconnected
  };
  Kind kind = Kind::Throw;
  std::string text = "Injected fault";
  // How many calls it affects; 0 means every call until cleared.
  int count = 1;
  // How many calls of the operation pass untouched before it starts to affect them, so that a
  // test can fail, say, the second table of several stored in one go.
  int skip = 0;
};
// op is a journal operation name ("VCO.SetFrequencyRange", "System.Connect", "Synth.Model",
// "ConnectionList.Scan"); port limits the fault to one device, empty means every device.
// Fails for an unknown operation and for a kind the operation cannot have (ReturnFalse on a call
// that answers no boolean, NoEvent or FailEvent on one that raises no event; subscriptions and
// scans can only Throw).
void InjectFault(const std::string& op, const Fault& fault, const std::string& port = {});
void ClearFaults();

// Reads of a simulated device's state, for assertions; nullopt for an unknown port or key.
// Keys are documented with the device (for example "vco.gain", "sp.dds", "nv.startup.dds").
std::optional<std::string> State(const std::string& port, const std::string& key);

// Writes every command to this file as it arrives (see docs/simulated-device.md); an empty path
// stops. KOR_SIM_TRACE sets it at start.
void SetTraceFile(const std::filesystem::path& file);

}  // namespace Kor::Sim
