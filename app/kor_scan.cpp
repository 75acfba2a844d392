// Console selection of a system: automatic by position or port text, or by the operator's number.
#include "app/kor_scan.h"

#include <algorithm>
#include <charconv>
#include <istream>
#include <ostream>
#include <string_view>

namespace orta {

namespace {

// Longest answer kept from one console line. The line may be as long as the operator or a pipe
// makes it; what lies beyond this cannot be part of a system number, so the line is refused.
constexpr std::size_t kMaxAnswerLength = 4096;

constexpr std::string_view kSpaces = " \t\n\r\f\v";

// One line of `in` without its line feed; nullopt when the input ended before any character.
// An overlong line comes back empty, which no number reading accepts.
std::optional<std::string> read_line(std::istream& in) {
  std::string kept;
  bool overlong = false;
  bool any = false;
  for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
    any = true;
    if (c == '\n') break;
    if (kept.size() < kMaxAnswerLength) {
      kept.push_back(static_cast<char>(c));
    } else {
      overlong = true;
    }
  }
  if (!any) return std::nullopt;
  return overlong ? std::string() : kept;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpaces);
  return text.substr(first, last - first + 1);
}

// A whole decimal number with an optional sign and surrounding white space. A number too large
// for the type is refused: it could not name a system anyway.
std::optional<long long> whole_number(std::string_view text) {
  text = trimmed(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

KorScanner::KorScanner(const ScannerSettings& settings, std::istream& in, std::ostream& out)
    : _in(in), _out(out) {
  for (const auto& [module, module_settings] : settings) {
    if (!module_settings) {
      throw std::invalid_argument("No connection settings given for module '" + module + "'");
    }
    _conn.Settings(module, *module_settings);
  }
}

bool KorScanner::scan(bool auto_select, const std::optional<std::string>& match_port,
                      std::optional<long long> index) {
  _line("Scanning for Kor Systems . . .");
  const std::vector<Kor::KORSystem> systems = _conn.Scan();
  if (systems.empty()) {
    _line("No systems found.");
    return false;
  }
  return auto_select ? _auto_select(systems, match_port, index) : _prompt_select(systems);
}

bool KorScanner::scan_interface(const std::string& interface,
                                const std::vector<std::string>& address_hints, bool auto_select) {
  _line("Scanning interface '" + interface + "' . . .");
  const Kor::KORSystem system = _conn.Scan(interface, address_hints);
  if (!system) {
    _line("No system found on interface: " + interface);
    return false;
  }
  if (auto_select) {
    const std::string port = system->ConnPort();
    _system = system;
    _line("Found Kor System: " + port);
  }
  return true;
}

bool KorScanner::find(const std::string& interface, const std::string& system_id,
                      const std::vector<std::string>& address_hints) {
  _line("Searching for system '" + system_id + "' on '" + interface + "' . . .");
  const Kor::KORSystem system = _conn.Find(interface, system_id, address_hints);
  if (!system) {
    _line("System not found.");
    return false;
  }
  const std::string port = system->ConnPort();
  _system = system;
  _line("Found and selected system: " + port);
  return true;
}

bool KorScanner::_auto_select(const std::vector<Kor::KORSystem>& systems,
                              const std::optional<std::string>& match_port,
                              std::optional<long long> index) {
  Kor::KORSystem chosen;
  if (index) {
    if (*index < 0 || *index >= static_cast<long long>(systems.size())) {
      _line("Index " + std::to_string(*index) + " is out of range.");
      return false;
    }
    chosen = systems[static_cast<std::size_t>(*index)];
  } else if (match_port) {
    const auto found = std::find_if(systems.begin(), systems.end(), [&](const auto& system) {
      return system->ConnPort().find(*match_port) != std::string::npos;
    });
    if (found == systems.end()) {
      _line("No system matching port '" + *match_port + "' found.");
      return false;
    }
    chosen = *found;
  } else {
    chosen = systems.front();
  }
  // The port is read before selecting, so that a library failure leaves the selection alone.
  const std::string port = chosen->ConnPort();
  _system = chosen;
  _line("Auto-selected Kor System: " + port);
  return true;
}

bool KorScanner::_prompt_select(const std::vector<Kor::KORSystem>& systems) {
  std::vector<std::string> ports;
  ports.reserve(systems.size());
  for (const auto& system : systems) ports.push_back(system->ConnPort());
  for (std::size_t n = 0; n < ports.size(); ++n) {
    // Appended piece by piece: GCC 12 at -O3 misreads `" " + std::to_string(...)` as an
    // overlapping copy (-Wrestrict, GCC bug 105329).
    _line(std::string(" ").append(std::to_string(n + 1)).append(": ").append(ports[n]));
  }

  const auto count = static_cast<long long>(systems.size());
  std::optional<long long> choice;
  while (!choice || *choice < 1 || *choice > count) {
    _out << "Select an Kor System: " << std::flush;
    const std::optional<std::string> answer = read_line(_in);
    if (!answer) throw EndOfInputError();
    choice = whole_number(*answer);
  }

  const auto position = static_cast<std::size_t>(*choice - 1);
  _system = systems[position];
  _line("");
  _line("Using Kor System: " + ports[position]);
  return true;
}

void KorScanner::_line(const std::string& text) { _out << text << '\n' << std::flush; }

}  // namespace orta
