// What a kor-server client sends: framing, parsing and conversion of parameters to device
// arguments. Also checks that a string parameter survives quoting and parsing back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "command_tree.h"
#include "feed_in_pieces.h"
#include "scpi/message_framer.h"
#include "scpi/scpi_message.h"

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
  orta::fuzz::FeedInPieces(data, size, Check);
  return 0;
}
