// Argument decoding and the journal's texts of arguments.
#include "sim/arg_reader.h"

#include <charconv>
#include <limits>

#include "sim/device_model.h"

namespace Kor::Sim::detail {

// Gives typed access to a command's untyped arguments and, apart from that, turns an argument into
// a short text. The constructor checks the count first; the accessors then check the type at one
// position, and a mismatch throws an Error that begins with "Malformed command".
ArgReader::ArgReader(const std::vector<Arg>& args, std::size_t count) : _args(args) {
  if (args.size() != count) throw Error("Malformed command: wrong number of arguments");
}

// Positions count from 0 but the message counts from 1, so a failure at i = 0 names argument 1. An
// index past the end throws std::out_of_range from at() instead.
template <typename T>
const T& ArgReader::Get(std::size_t i, const char* kind) const {
  if (const auto* value = std::get_if<T>(&_args.at(i))) return *value;
  throw Error("Malformed command: argument " + std::to_string(i + 1) + " is not " + kind);
}

bool ArgReader::Bool(std::size_t i) const { return Get<bool>(i, "a flag"); }

double ArgReader::Number(std::size_t i) const {
  // A whole number is accepted where a fraction may stand, so 5 reads as 5.0; Integer does not do
  // the reverse and refuses 5.0.
  if (const auto* value = std::get_if<std::int64_t>(&_args.at(i))) {
    return static_cast<double>(*value);
  }
  return Get<double>(i, "a number");
}

std::int64_t ArgReader::Integer(std::size_t i) const {
  return Get<std::int64_t>(i, "a whole number");
}

const std::string& ArgReader::Text(std::size_t i) const { return Get<std::string>(i, "a name"); }

const Kor::detail::PointTable& ArgReader::Table(std::size_t i) const {
  return Get<Kor::detail::PointTable>(i, "a table");
}

int ArgReader::Channel(std::size_t i) const {
  const auto& text = Text(i);
  // 0 stands for all channels, which is why a numbered channel must be at least 1.
  if (text == "all") return 0;
  int number = -1;
  if (text.size() > 2 && text.starts_with("ch")) {
    const auto* end = text.data() + text.size();
    // The digits must reach the end of the text: "ch2" gives 2, while "ch2x" and a number too
    // large for int fall back to -1 and are refused below, as "ch0" is.
    const auto [ptr, error] = std::from_chars(text.data() + 2, end, number);
    if (error != std::errc() || ptr != end) number = -1;
  }
  if (number < 1) throw Error("Malformed command: bad channel '" + Shortened(text) + "'");
  return number;
}

std::string ArgText(const Arg& arg) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, bool>) {
          return value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(value);
        } else if constexpr (std::is_same_v<T, double>) {
          return NumberText(value);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return Shortened(value);
        } else {
          // A table is journalled by its size and range, not point by point.
          if (value.empty()) return "table(0 points)";
          // The range is taken from the first and last points, so it shows the lowest and highest
          // frequency only for a table in frequency order.
          return "table(" + std::to_string(value.size()) + " points, " +
                 NumberText(value.front().frequency_mhz) + "-" +
                 NumberText(value.back().frequency_mhz) + " MHz)";
        }
      },
      arg);
}

}  // namespace Kor::Sim::detail
