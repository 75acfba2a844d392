// What a kor-server client sends: framing, parsing and conversion of parameters to device
// arguments. Also checks that a string parameter survives quoting and parsing back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "command_tree.h"
#include "net/message_framer.h"
#include "net/scpi_message.h"

namespace {

void Check(const Kor::Net::detail::FramedMessage& framed) {
  using namespace orta::server;
  using namespace Kor::Net::detail;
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
    if (const auto* entry = FindEntry(message.header)) MakeArgs(*entry, message.parameters);
  } catch (const ScpiError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Kor::Net::detail::MessageFramer framer;
  const auto* bytes = reinterpret_cast<const char*>(data);
  // Uneven pieces, as a network delivers them.
  std::size_t at = 0;
  for (std::size_t piece = 1; at < size; piece = piece * 2 + 1) {
    const auto n = std::min(piece, size - at);
    framer.Feed(bytes + at, n, Check);
    at += n;
  }
  framer.Feed("\n", 1, Check);
  return 0;
}
