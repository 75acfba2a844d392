// What the network client reads from a kor-server: framing of the byte stream, then each line as
// the answer to every kind of command, as an error and as an event line. Anything may fail with
// Kor::Error, nothing may crash; an event line that parses must name a source and a known event;
// and whatever is read is read the same again once written back by the server's writer.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "feed_in_pieces.h"
#include "korlib/types.h"
#include "scpi/enum_names.h"
#include "scpi/message_framer.h"
#include "scpi/wire_forms.h"

namespace {

using namespace Kor::Net::detail;

bool HasLineEnd(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

// Holds no NaN, which equals nothing, itself included, and no line end inside a text, which the
// writer turns into a space so that the reply stays one line.
bool Comparable(const Kor::detail::Reply& reply) {
  if (const auto* text = std::get_if<std::string>(&reply)) return !HasLineEnd(*text);
  if (const auto* data = std::get_if<Kor::AnalogDataStr>(&reply)) {
    for (const auto& [name, value] : *data) {
      if (std::isnan(value.Value()) || HasLineEnd(name)) return false;
    }
  }
  return true;
}

bool SameParams(const Kor::detail::EventParams& a, const Kor::detail::EventParams& b) {
  if (a.index() != b.index()) return false;
  if (const auto* pair = std::get_if<Kor::detail::IntPair>(&a)) {
    const auto& other = std::get<Kor::detail::IntPair>(b);
    return pair->param == other.param && pair->param2 == other.param2;
  }
  if (const auto* data = std::get_if<Kor::detail::IntData>(&a)) {
    const auto& other = std::get<Kor::detail::IntData>(b);
    return data->param == other.param && data->data == other.data;
  }
  if (const auto* number = std::get_if<double>(&a)) return *number == std::get<double>(b);
  if (const auto* whole = std::get_if<int>(&a)) return *whole == std::get<int>(b);
  return true;
}

void Check(const FramedMessage& framed) {
  if (framed.too_long) return;
  for (const auto kind : {ReplyKind::None, ReplyKind::Bool, ReplyKind::Text, ReplyKind::Version,
                          ReplyKind::Data, ReplyKind::Integer}) {
    try {
      const auto reply = ReadReply(kind, framed.text, "Fuzz.Op");
      if (Comparable(reply) && ReadReply(kind, WriteReply(reply), "Fuzz.Op") != reply) {
        std::abort();
      }
    } catch (const Kor::Error&) {
    }
  }
  if (const auto error = ReadError(framed.text)) {
    // The writer puts a line end inside the text as a space, so that the error stays one line.
    auto expected = error;
    std::replace_if(
        expected->text.begin(), expected->text.end(), [](char c) { return c == '\r' || c == '\n'; },
        ' ');
    if (ReadError(WriteError(error->code, error->text)) != expected) std::abort();
  }
  if (const auto event = ReadEventLine(framed.text)) {
    if (event->source == 0 || Kor::detail::EventName(event->message) == nullptr) std::abort();
    // A whole number written as a double reads back as an int: the line does not tell them apart.
    const auto* number = std::get_if<double>(&event->params);
    if (number && (!std::isfinite(*number) || std::trunc(*number) == *number)) return;
    const auto again = ReadEventLine(WriteEventLine(event->source, event->message, event->params));
    if (!again || again->source != event->source || again->message != event->message ||
        !SameParams(again->params, event->params)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orta::fuzz::FeedInPieces(data, size, Check);
  return 0;
}
