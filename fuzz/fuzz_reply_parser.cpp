// What the network client reads from a kor-server: framing of the byte stream, then each line as
// the answer to every kind of command and as an event line. Anything may fail with Kor::Error,
// nothing may crash; an event line that parses must name a source and a known event.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "feed_in_pieces.h"
#include "korlib/types.h"
#include "scpi/enum_names.h"
#include "scpi/message_framer.h"
#include "scpi/reply_parser.h"

namespace {

using namespace Kor::Net::detail;

void Check(const FramedMessage& framed) {
  if (framed.too_long) return;
  for (const auto kind : {ReplyKind::None, ReplyKind::Bool, ReplyKind::Text, ReplyKind::Version,
                          ReplyKind::Data, ReplyKind::Integer}) {
    try {
      ParseReply(kind, framed.text, "Fuzz.Op");
    } catch (const Kor::Error&) {
    }
  }
  if (const auto event = ParseEventLine(framed.text)) {
    if (event->source == 0 || Kor::detail::EventName(event->message) == nullptr) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orta::fuzz::FeedInPieces(data, size, Check);
  return 0;
}
