// The device commands over SCPI, shared by kor-server and the library's network client. Each is
// the row of its library operation (korlib/operations.h): its header, the kinds of its parameters
// and of its answer and its completion events all come from there; this adds the byte layout of a
// table parameter and the lookups that both sides make.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kor_interface/device_interface.h"
#include "korlib/operations.h"

namespace Kor::Net::detail {

using ScpiCommand = Kor::OperationInfo;
using Kor::ReplyKind;

// Every operation's row, in the order of Operation; one without an SCPI header is not carried.
std::span<const ScpiCommand> ScpiCommands();
// The command whose header `header` names in its long or short form, or nullptr.
const ScpiCommand* FindCommand(std::string_view header);
// The command that runs `op`, or nullptr when it has no SCPI header.
const ScpiCommand* CommandForOp(Kor::Operation op);
// The message that runs a device command with these arguments, always as a query, which the
// server answers with exactly one line: enumerators and texts quoted, numbers in their shortest
// form, tables as blocks. Fails with Kor::Error for a text that holds a line end.
std::string DeviceQueryText(const ScpiCommand& command, const std::vector<Kor::detail::Arg>& args);
// The failure event of the command whose completion events include `message`; nullopt for an
// event that ends no command's work.
std::optional<int> FailureEventFor(int message);

inline constexpr std::size_t kTablePointBytes = 3 * 8;

// A table's points as block bytes appended to `out`, and back; FromTableBytes needs a whole
// number of points.
void AppendTableBytes(const Kor::detail::PointTable& table, std::string& out);
Kor::detail::PointTable FromTableBytes(std::string_view bytes);

}  // namespace Kor::Net::detail
