// The control commands' headers. Adding one means adding its row here and its case to the
// server's interpreter, which the compiler asks for.
#include "scpi/control_command.h"

#include <algorithm>
#include <array>

#include "scpi/scpi_message.h"

namespace Kor::Net::detail {

namespace {

using Form = ControlCommand::Form;
using Op = ControlOp;

// Maps each control operation to its message header, form and parameter count, for both directions
// of traffic: FindControl goes from a received header to a row, while CommandText and QueryText go
// from an operation to the text to send. A header may fill two rows when its query and its command
// are different operations, as with *OPC. An operation may also have two headers, as NextError
// does; its first row is the one that gets sent, so row order matters.
constexpr std::array kControlCommands{
    ControlCommand{Op::Identify, "*IDN", Form::Query, 0},
    ControlCommand{Op::Reset, "*RST", Form::Command, 0},
    ControlCommand{Op::OperationCompleteQuery, "*OPC", Form::Query, 0},
    ControlCommand{Op::OperationComplete, "*OPC", Form::Command, 0},
    ControlCommand{Op::ClearStatus, "*CLS", Form::Command, 0},
    ControlCommand{Op::NextError, "SYSTem:ERRor", Form::Query, 0},
    ControlCommand{Op::NextError, "SYSTem:ERRor:NEXT", Form::Query, 0},
    ControlCommand{Op::Catalog, "INSTrument:CATalog", Form::Query, 0},
    ControlCommand{Op::SelectedDevice, "INSTrument:SELect", Form::Query, 0},
    ControlCommand{Op::SelectDevice, "INSTrument:SELect", Form::Command, 1},
    ControlCommand{Op::EventToken, "EVENt:TOKen", Form::Query, 0},
    ControlCommand{Op::Listen, "EVENt:LISTen", Form::Either, 1},
    ControlCommand{Op::OpenSource, "EVENt:SOURce:OPEN", Form::Query, 0},
    ControlCommand{Op::CloseSource, "EVENt:SOURce:CLOSe", Form::Either, 1},
    ControlCommand{Op::CurrentSource, "EVENt:SOURce", Form::Query, 0},
    ControlCommand{Op::SetSource, "EVENt:SOURce", Form::Command, 1},
    ControlCommand{Op::Subscribe, "EVENt:SUBScribe", Form::Either, 2},
    ControlCommand{Op::Unsubscribe, "EVENt:UNSubscribe", Form::Either, 2},
    ControlCommand{Op::SimulationState, "SIMulation:STATe", Form::Query, 1},
    ControlCommand{Op::InjectFault, "SIMulation:FAULt", Form::Command, 6},
    ControlCommand{Op::ClearFaults, "SIMulation:FAULt:CLEar", Form::Command, 0},
    ControlCommand{Op::SetTiming, "SIMulation:TIMing", Form::Command, 5},
    ControlCommand{Op::Journal, "SIMulation:JOURnal", Form::Query, 0},
    ControlCommand{Op::ClearJournal, "SIMulation:JOURnal:CLEar", Form::Command, 0},
};

// Parameters are appended as given, so the caller supplies any separators between them.
// SimulationState as a query with "vco.gain" gives "SIMulation:STATe? vco.gain".
std::string Text(ControlOp op, bool query, std::string_view parameters) {
  std::string text(HeaderOf(op));
  if (query) text += '?';
  if (!parameters.empty()) text.append(" ").append(parameters);
  return text;
}

}  // namespace

std::span<const ControlCommand> ControlCommands() { return kControlCommands; }

// The parameter count is not compared here; the returned row carries it for the caller.
const ControlCommand* FindControl(std::string_view header, bool query) {
  const auto found =
      std::find_if(kControlCommands.begin(), kControlCommands.end(), [&](const ControlCommand& c) {
        // For a row that is not Either, the form fits when "is a Query row" equals query, so
        // "*OPC" with query false skips the OperationCompleteQuery row and finds
        // OperationComplete.
        const bool form = c.form == Form::Either || (c.form == Form::Query) == query;
        return form && HeaderMatches(header, c.header);
      });
  // The pointer refers into the constant table, so it stays valid and nobody frees it.
  return found == kControlCommands.end() ? nullptr : &*found;
}

std::string_view HeaderOf(ControlOp op) {
  const auto found = std::find_if(kControlCommands.begin(), kControlCommands.end(),
                                  [&](const ControlCommand& c) { return c.op == op; });
  // The result is dereferenced without a test against end(), so a new ControlOp needs its row
  // before its header is requested.
  return found->header;  // every operation has a row
}

std::string CommandText(ControlOp op, std::string_view parameters) {
  return Text(op, false, parameters);
}

// The row's form is not consulted, so the caller picks this or CommandText to suit the operation.
std::string QueryText(ControlOp op, std::string_view parameters) {
  return Text(op, true, parameters);
}

}  // namespace Kor::Net::detail
