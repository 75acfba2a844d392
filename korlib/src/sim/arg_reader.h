// Decoding of a command's arguments: their number, their kinds and the names of enumerators.
// Failures name the argument ("Malformed command: argument 2 is not a number").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "backend.h"
#include "scpi/enum_names.h"
#include "sim/text_limits.h"

namespace Kor::Sim::detail {

using Kor::detail::Arg;

class ArgReader {
 public:
  // Fails unless there are exactly `count` arguments.
  ArgReader(const std::vector<Arg>& args, std::size_t count);

  bool Bool(std::size_t i) const;
  double Number(std::size_t i) const;  // a whole number is a number too
  std::int64_t Integer(std::size_t i) const;
  const std::string& Text(std::size_t i) const;
  const Kor::detail::PointTable& Table(std::size_t i) const;
  // The channel number, 0 for all channels ("all", "ch1", "ch2", ...); the model checks it.
  int Channel(std::size_t i) const;

  template <typename E>
  E Enum(std::size_t i) const {
    const auto& text = Text(i);
    if (const auto value = Kor::detail::ParseName<E>(text)) return *value;
    throw Error("Unknown " + std::string(Kor::detail::EnumNames<E>::what) + " '" + Shortened(text) +
                "' (expected " + Kor::detail::NameList<E>() + ")");
  }

 private:
  template <typename T>
  const T& Get(std::size_t i, const char* kind) const;

  const std::vector<Arg>& _args;
};

// Texts of argument values as the journal shows them.
std::string ArgText(const Arg& arg);

}  // namespace Kor::Sim::detail
