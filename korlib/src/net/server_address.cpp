// Parsing of server addresses and port ranges.
#include "net/server_address.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "korlib/types.h"
#include "scpi/scpi_message.h"
#include "scpi/wire_forms.h"

namespace Kor::Net::detail {

namespace {

std::optional<std::uint16_t> Port(std::string_view text) {
  // Wider than a port, so that 65536 is seen as out of range instead of wrapping to 0.
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The check of `end` refuses trailing characters: "80x" parses as 80 but stops before the x.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value == 0 ||
      value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool IsHost(std::string_view host) {
  return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == ':';
  });
}

[[noreturn]] void Bad(std::string_view text, const std::string& why) {
  throw Error("Bad server address '" + Shown(text) + "': " + why);
}

// Appends the servers that one text names.
void Parse(std::string_view text, std::vector<ServerAddress>& out) {
  std::string host;
  std::string_view ports;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) Bad(text, "no ']' after an IPv6 host");
    // For "[::1]:5025" the bracket closes at 4, so the host is the three characters "::1", and
    // `rest` is ":5025".
    host = text.substr(1, close - 1);
    const auto rest = text.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) Bad(text, "expected ':' after ']'");
    if (!rest.empty()) ports = rest.substr(1);
  } else {
    const auto colon = text.find(':');
    // Without a colon both searches give npos and agree, and with one they meet at the same place;
    // only two or more differ.
    if (colon != text.rfind(':')) Bad(text, "write an IPv6 host in brackets, as [::1]:5025");
    host = text.substr(0, colon);
    if (colon != std::string_view::npos) ports = text.substr(colon + 1);
  }
  if (!IsHost(host)) Bad(text, "no host name or address");
  std::uint16_t first = kDefaultPort;
  std::uint16_t last = kDefaultPort;
  // "host:" leaves `ports` empty too, but its trailing colon brings it in here, where Port refuses
  // the empty text; "host" alone keeps the default port.
  if (!ports.empty() || text.ends_with(':')) {
    const auto dash = ports.find('-');
    const auto a = Port(ports.substr(0, dash));
    // A single port is a range of one. "5025-5027" gives 5025 and 5027, while "5025-" leaves an
    // empty second part and is refused.
    const auto b = dash == std::string_view::npos ? a : Port(ports.substr(dash + 1));
    if (!a || !b) Bad(text, "ports are whole numbers from 1 to 65535");
    if (*b < *a) Bad(text, "the range ends before it starts");
    // Needs the order check above: a negative difference would turn into a huge size_t. 5025 to
    // 5027 counts as 2 + 1 = 3 ports.
    if (static_cast<std::size_t>(*b - *a) + 1 > kMaxPortRange) {
      Bad(text, "a range covers at most " + std::to_string(kMaxPortRange) + " ports");
    }
    first = *a;
    last = *b;
  }
  // The counter is wider than a port because a 16-bit one would wrap from 65535 to 0 and never
  // pass a `last` of 65535.
  for (unsigned port = first; port <= last; ++port) {
    ServerAddress address{host, static_cast<std::uint16_t>(port)};
    // Duplicates are skipped before the limit is checked, so naming a server twice does not use up
    // a place.
    if (std::find(out.begin(), out.end(), address) != out.end()) continue;
    if (out.size() >= kMaxAddresses) {
      throw Error("Too many servers to scan (at most " + std::to_string(kMaxAddresses) + ")");
    }
    out.push_back(std::move(address));
  }
}

}  // namespace

std::string ServerAddress::Text() const {
  const bool v6 = host.find(':') != std::string::npos;
  // An IPv6 host gets its brackets back, so that the text can be parsed again: "::1" with port
  // 5025 becomes "[::1]:5025".
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::vector<ServerAddress> ParseAddresses(const std::vector<std::string>& texts) {
  std::vector<ServerAddress> addresses;
  // All texts fill one list, so duplicates and the limit are judged across them; one bad text
  // throws and no addresses are returned.
  for (const auto& text : texts) Parse(text, addresses);
  return addresses;
}

std::vector<std::string> SplitHostList(std::string_view list) {
  std::vector<std::string> entries;
  std::size_t at = 0;
  while (at < list.size()) {
    const auto end = list.find_first_of(",; \t", at);
    const auto entry = list.substr(at, end == std::string_view::npos ? end : end - at);
    // Neighbouring separators leave empty pieces, which are dropped: "a, b" yields "a", an empty
    // piece between comma and space, then "b".
    if (!entry.empty()) entries.emplace_back(entry);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return entries;
}

}  // namespace Kor::Net::detail
