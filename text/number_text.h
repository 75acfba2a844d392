// The shortest text that reads back as the same double ("12.5", "1e-07", "nan"), as journals,
// failure texts, SCPI parameters and table files write numbers.
#pragma once

#include <charconv>
#include <string>

namespace orta::text {

inline void AppendNumber(std::string& out, double value) {
  char buffer[32];  // the longest shortest form of a double takes 24
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

inline std::string NumberText(double value) {
  std::string text;
  AppendNumber(text, value);
  return text;
}

}  // namespace orta::text
