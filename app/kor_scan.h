// KorScanner: finds a connected system through the device library from a console and remembers
// the one selected for its caller.
#pragma once

#include <iosfwd>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <korlib/connection.h>

namespace orta {

// Connection settings per module name ("SIM"), handed to the library in this order.
using ScannerSettings =
    std::vector<std::pair<std::string, std::shared_ptr<const Kor::IConnectionSettings>>>;

// Standard input ended while the scanner waited for the operator's choice.
class EndOfInputError : public std::runtime_error {
 public:
  EndOfInputError() : std::runtime_error("End of input while waiting for a system number") {}
};

class KorScanner {
 public:
  // Messages go to `out`, one line each; the operator's choice is read from `in`.
  explicit KorScanner(const ScannerSettings& settings = {}, std::istream& in = std::cin,
                      std::ostream& out = std::cout);

  // Scans every interface and selects a system: with `auto_select`, the one at `index`, else the
  // first whose port contains `match_port`, else the first; without it, the one the operator
  // picks at the prompt. True when a system was selected.
  bool scan(bool auto_select = false, const std::optional<std::string>& match_port = std::nullopt,
            std::optional<long long> index = std::nullopt);
  // True when `interface` has a system; it is selected only with `auto_select`.
  bool scan_interface(const std::string& interface,
                      const std::vector<std::string>& address_hints = {}, bool auto_select = true);
  // Selects the system whose port text is `system_id`; true when it was found.
  bool find(const std::string& interface, const std::string& system_id,
            const std::vector<std::string>& address_hints = {});
  // The selected system; nullptr until an operation selects one.
  Kor::KORSystem get_system() const { return _system; }

 private:
  bool _auto_select(const std::vector<Kor::KORSystem>& systems,
                    const std::optional<std::string>& match_port, std::optional<long long> index);
  bool _prompt_select(const std::vector<Kor::KORSystem>& systems);
  void _line(const std::string& text);

  Kor::ConnectionList _conn;
  Kor::KORSystem _system;
  std::istream& _in;
  std::ostream& _out;
};

}  // namespace orta
