// The commands of a connection rather than of a device: identification and status (the common
// commands), the error queue, the choice of device and the event channel. kor-server answers them
// and the library's network client sends them, both by these rows.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace Kor::Net::detail {

// The first field of every *IDN? answer: "Quorix,<model>,<port>,<controller firmware>".
inline constexpr std::string_view kManufacturer = "Quorix";

enum class ControlOp {
  Identify,                // *IDN?
  Reset,                   // *RST: the device is switched off and on again
  OperationCompleteQuery,  // *OPC?
  OperationComplete,       // *OPC
  ClearStatus,             // *CLS: empties the error queue
  NextError,               // SYSTem:ERRor[:NEXT]?
  Catalog,                 // the devices' ports
  SelectedDevice,          // the port of the device that device commands go to
  SelectDevice,
  EventToken,  // the token that an event connection names
  Listen,      // makes this connection the event connection of a token
  OpenSource,
  CloseSource,
  CurrentSource,  // the event source of the device commands that follow
  SetSource,
  Subscribe,  // <source>,<EVENT_NAME>
  Unsubscribe,
  // The simulation's test controls, answered only by a server started with --simulation-control
  // (scpi/simulation_control.h gives their parameters).
  SimulationState,  // one state key of the selected device: korlib/sim.h's State()
  InjectFault,
  ClearFaults,
  SetTiming,
  Journal,
  ClearJournal,
};

// True for the simulation's test controls.
constexpr bool IsSimulationControl(ControlOp op) { return op >= ControlOp::SimulationState; }

struct ControlCommand {
  enum class Form { Query, Command, Either };
  ControlOp op;
  std::string_view header;  // long form, short form in capitals: "INSTrument:SELect"
  Form form;
  std::size_t parameters;
};

std::span<const ControlCommand> ControlCommands();
// The row for a header sent as a query or as a command, or nullptr.
const ControlCommand* FindControl(std::string_view header, bool query);
// The long form of the operation's header, as the client sends it: "INSTrument:SELect".
std::string_view HeaderOf(ControlOp op);
// The operation's message as the client sends it: "<header> <parameters>", "<header>? ...".
std::string CommandText(ControlOp op, std::string_view parameters = {});
std::string QueryText(ControlOp op, std::string_view parameters = {});

}  // namespace Kor::Net::detail
