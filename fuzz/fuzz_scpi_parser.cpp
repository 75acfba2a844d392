// What a kor-server client sends: framing, parsing and conversion of parameters to device
// arguments. Also checks that a string parameter survives quoting and parsing back unchanged, and
// that the arguments read from a device command are read the same again once written back by the
// client's writer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "feed_in_pieces.h"
#include "scpi/message_framer.h"
#include "scpi/scpi_command.h"
#include "scpi/scpi_message.h"
#include "scpi/wire_forms.h"

namespace {

using namespace Kor::Net::detail;

// Holds no NaN, which equals nothing, itself included: not as a number, nor in a table's point.
bool Comparable(const std::vector<Kor::detail::Arg>& args) {
  for (const auto& arg : args) {
    if (const auto* number = std::get_if<double>(&arg); number && std::isnan(*number)) return false;
    if (const auto* table = std::get_if<std::vector<Kor::detail::TablePoint>>(&arg)) {
      for (const auto& point : *table) {
        if (std::isnan(point.frequency_mhz) || std::isnan(point.amplitude) ||
            std::isnan(point.phase))
          return false;
      }
    }
  }
  return true;
}

void WrittenBack(const ScpiCommand& command, const std::vector<Kor::detail::Arg>& args) {
  std::string text;
  try {
    text = DeviceQueryText(command, args);
  } catch (const Kor::Error&) {
    return;  // a text with a line end, which the writer refuses
  }
  const auto again = ParseMessage(text);
  if (FindCommand(again.header) != &command || ReadArgs(command, again.parameters) != args) {
    std::abort();
  }
}

void Check(const FramedMessage& framed) {
  if (framed.too_long) return;
  try {
    const auto message = ParseMessage(framed.text);
    for (const auto& parameter : message.parameters) {
      if (parameter.kind != Parameter::Kind::String ||
          parameter.value.find_first_of("\r\n") != std::string::npos) {
        continue;
      }
      const auto again = ParseMessage("X " + Quoted(parameter.value));
      if (again.parameters.size() != 1 || again.parameters[0].value != parameter.value)
        std::abort();
    }
    if (const auto* command = FindCommand(message.header)) {
      const auto args = ReadArgs(*command, message.parameters);
      if (Comparable(args)) WrittenBack(*command, args);
    }
  } catch (const ScpiError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orta::fuzz::FeedInPieces(data, size, Check);
  return 0;
}
