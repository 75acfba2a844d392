// The KOR_SIM_SYSTEMS text: "Model[:key=value...]" entries separated by ';', each a system.
#include "sim/system_list.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <utility>

#include "sim/model_limits.h"
#include "sim/text_limits.h"

namespace Kor::Sim::detail {

namespace {

// Strips spaces, tabs, carriage returns and newlines from both ends. Text made of nothing else
// gives an empty string through the early return, because there is then no first character to
// measure a substring from.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Keeps empty parts, so a missing field is seen by the caller: "1..3" gives "1", "" and "3". Empty
// text gives no parts at all, not one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(text);
  while (std::getline(stream, part, separator)) parts.push_back(part);
  // std::getline reports no part after a final separator, so it is added here. Without this,
  // "1.2.3." would split into three parts and pass as a version.
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

FWVersion ParseVersion(const std::string& text) {
  const auto parts = Split(text, '.');
  FWVersion version;
  int* fields[] = {&version.major, &version.minor, &version.revision};
  if (parts.size() != 3)
    throw Error("Bad firmware version '" + Shortened(text) + "' (expected 1.2.3)");
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& part = parts[i];
    // std::stoi would accept a sign or leading blanks and throw its own exception on overflow.
    // Allowing only one to six digits keeps each part between 0 and 999999.
    if (part.empty() || part.size() > 6 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      throw Error("Bad firmware version '" + Shortened(text) + "' (expected 1.2.3)");
    }
    *fields[i] = std::stoi(part);
  }
  return version;
}

Reach ParseReach(const std::string& text) {
  if (text == "reachable") return Reach::Reachable;
  if (text == "open-fails") return Reach::OpenFails;
  if (text == "open-false") return Reach::OpenFalse;
  if (text == "open-succeeds") return Reach::OpenSucceeds;
  throw Error("Bad reach '" + Shortened(text) +
              "' (expected reachable, open-fails, open-false or open-succeeds)");
}

// Splits at the first '=', so "description=a=b" gives the value "a=b". Options are applied in the
// order written and a later one wins: "fw=1.2.3:synth_fw=1.2.4" changes only the synthesizer field
// afterwards.
void ApplyOption(SystemSpec& spec, const std::string& option) {
  const auto equals = option.find('=');
  if (equals == std::string::npos)
    throw Error("Bad simulated system option '" + Shortened(option) + "'");
  const auto key = Trim(option.substr(0, equals));
  const auto value = Trim(option.substr(equals + 1));
  if (key == "port") {
    // An empty port in the spec means that none was given, and WithPorts would fill it in.
    if (value.empty()) throw Error("Empty port in simulated system option");
    spec.port = value;
  } else if (key == "description") {
    spec.description = value;
  } else if (key == "ctlr_fw") {
    spec.controller_fw = ParseVersion(value);
  } else if (key == "synth_fw") {
    spec.synth_fw = ParseVersion(value);
  } else if (key == "fw") {
    spec.controller_fw = spec.synth_fw = ParseVersion(value);
  } else if (key == "reach") {
    spec.reach = ParseReach(value);
  } else if (key == "valid") {
    if (value != "0" && value != "1")
      throw Error("Bad valid '" + Shortened(value) + "' (expected 0 or 1)");
    spec.synth_valid = value == "1";
  } else {
    throw Error("Unknown simulated system option '" + Shortened(key) + "'");
  }
}

}  // namespace

std::vector<SystemSpec> WithPorts(std::vector<SystemSpec> systems) {
  std::set<std::string> ports;
  for (std::size_t i = 0; i < systems.size(); ++i) {
    auto& spec = systems[i];
    if (!LimitsOf(spec.model)) {
      throw Error("Unknown simulated model '" + Shortened(spec.model) + "' (expected " +
                  KnownModels() + ")");
    }
    // The number is the position among all systems, not among those without a port: the third
    // entry gets "SIM2" even if the first two name theirs. A written port can therefore collide
    // with a generated one, as in "Keth:port=SIM1;Keth".
    if (spec.port.empty()) spec.port = "SIM" + std::to_string(i);
    // A second system on one port would replace the first at every scan.
    if (!ports.insert(spec.port).second) {
      throw Error("Duplicate port '" + Shortened(spec.port) + "' in the simulated systems");
    }
  }
  return systems;
}

std::vector<SystemSpec> ParseSystemList(const std::string& text) {
  std::vector<SystemSpec> systems;
  const auto trimmed = Trim(text);
  // Blank text and "none" both mean no systems and are not errors.
  if (trimmed.empty() || trimmed == "none") return systems;
  for (const auto& entry : Split(trimmed, ';')) {
    const auto parts = Split(entry, ':');
    SystemSpec spec;
    // An empty entry, as between two semicolons, has no parts, so front() must not be called on
    // it.
    spec.model = Trim(parts.empty() ? std::string() : parts.front());
    // Checked before the options, so a wrong model is reported ahead of a bad option in the same
    // entry.
    if (!LimitsOf(spec.model)) {
      throw Error("Unknown simulated model '" + Shortened(spec.model) + "' (expected " +
                  KnownModels() + ")");
    }
    for (std::size_t i = 1; i < parts.size(); ++i) ApplyOption(spec, parts[i]);
    systems.push_back(spec);
  }
  return WithPorts(std::move(systems));
}

}  // namespace Kor::Sim::detail
