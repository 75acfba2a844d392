// The SCPI headers of the device commands, shared by kor-server and the library's network client:
// which library operation each header runs, the kinds of its parameters and of its answer, and
// the byte layout of a table parameter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scpi/device_interface.h"

namespace Kor::Net::detail {

// What a device command answers, so that the client can hand back the same Reply alternative
// that the built-in device gives.
enum class ReplyKind { None, Bool, Text, Version, Data, Integer };

// The events that end the work a command starts on the device: one when the work succeeds, one
// when it fails. A client that loses the work (its connection drops) raises the failure itself.
struct Completion {
  int succeeded = 0;
  int failed = 0;
};

struct ScpiCommand {
  std::string header;  // long form, short form in capitals: "VCO:FREQuency:RANGe"
  std::string op;      // "VCO.SetFrequencyRange"
  // One letter per parameter: b boolean, i integer, n number, e name (enumerator or channel),
  // t table as a block of little-endian binary64 (frequency MHz, amplitude %, phase degrees).
  std::string kinds;
  ReplyKind reply = ReplyKind::Bool;
  std::optional<Completion> completion;
};

const std::vector<ScpiCommand>& ScpiCommands();
// The command that runs `op`, or nullptr.
const ScpiCommand* CommandForOp(std::string_view op);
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
