// The device commands over SCPI, from the rows of the library's operations, and the byte layout of
// a table parameter. A new operation needs nothing here: its row names its header and kinds.
#include "scpi/scpi_command.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "scpi/scpi_message.h"
#include "scpi/wire_forms.h"

namespace Kor::Net::detail {

namespace {

// Little-endian binary64, whatever this machine's order: a copy where it is the same.
double ReadDouble(const char* bytes) {
  std::uint64_t bits = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&bits, bytes, sizeof bits);
  } else {
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return std::bit_cast<double>(bits);
}

// A point in memory is its three binary64 values in wire order: the table is its bytes.
constexpr bool kPointsAreWireBytes = std::endian::native == std::endian::little &&
                                     sizeof(double) == 8 &&
                                     sizeof(Kor::detail::TablePoint) == kTablePointBytes &&
                                     offsetof(Kor::detail::TablePoint, amplitude) == 8 &&
                                     offsetof(Kor::detail::TablePoint, phase) == 16 &&
                                     std::is_trivially_copyable_v<Kor::detail::TablePoint>;

void WriteDouble(double value, char* out) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &bits, sizeof bits);
  } else {
    for (int i = 0; i < 8; ++i, bits >>= 8) out[i] = static_cast<char>(bits & 0xFF);
  }
}

}  // namespace

std::string DeviceQueryText(const ScpiCommand& command, const std::vector<Kor::detail::Arg>& args) {
  // Room for the whole text and the line end that follows it when sent, so that a table is
  // copied into it once.
  std::size_t table_bytes = 0;
  for (const auto& arg : args) {
    if (const auto* table = std::get_if<Kor::detail::PointTable>(&arg)) {
      table_bytes += table->size() * kTablePointBytes + 16;
    }
  }
  std::string text;
  text.reserve(command.scpi_header.size() + 64 + table_bytes);
  text += command.scpi_header;
  text += '?';
  for (std::size_t i = 0; i < args.size(); ++i) {
    text += i == 0 ? ' ' : ',';
    WriteArg(args[i], text);
  }
  return text;
}

std::span<const ScpiCommand> ScpiCommands() { return Kor::Operations(); }

const ScpiCommand* FindCommand(std::string_view header) {
  for (const auto& command : ScpiCommands()) {
    if (!command.scpi_header.empty() && HeaderMatches(header, command.scpi_header)) return &command;
  }
  return nullptr;
}

const ScpiCommand* CommandForOp(Kor::Operation op) {
  const auto& row = Kor::Info(op);
  return row.scpi_header.empty() ? nullptr : &row;
}

std::optional<int> FailureEventFor(int message) {
  for (const auto& command : ScpiCommands()) {
    if (command.completion &&
        (command.completion->succeeded == message || command.completion->failed == message)) {
      return command.completion->failed;
    }
  }
  return std::nullopt;
}

void AppendTableBytes(const Kor::detail::PointTable& table, std::string& out) {
  if constexpr (kPointsAreWireBytes) {
    out.append(reinterpret_cast<const char*>(table.data()), table.size() * kTablePointBytes);
    return;
  }
  const auto start = out.size();
  out.resize(start + table.size() * kTablePointBytes);
  char* at = out.data() + start;
  for (const auto& point : table) {
    WriteDouble(point.frequency_mhz, at);
    WriteDouble(point.amplitude, at + 8);
    WriteDouble(point.phase, at + 16);
    at += kTablePointBytes;
  }
}

Kor::detail::PointTable FromTableBytes(std::string_view bytes) {
  Kor::detail::PointTable table(bytes.size() / kTablePointBytes);
  if constexpr (kPointsAreWireBytes) {
    if (!table.empty()) std::memcpy(table.data(), bytes.data(), table.size() * kTablePointBytes);
    return table;
  }
  const char* point = bytes.data();
  for (auto& read : table) {
    read = {ReadDouble(point), ReadDouble(point + 8), ReadDouble(point + 16)};
    point += kTablePointBytes;
  }
  return table;
}

}  // namespace Kor::Net::detail
