// Where a kor-server listens, and the address texts that name servers: "host", "host:port" and
// "host:first-last" (a range of ports), with IPv6 hosts in brackets ("[::1]:5025").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Kor::Net::detail {

struct ServerAddress {
  std::string host;
  std::uint16_t port = 0;

  // "host:port", the host as it was written; the first part of a network system's identifier.
  std::string Text() const;
  bool operator==(const ServerAddress&) const = default;
};

inline constexpr std::uint16_t kDefaultPort = 5025;
// One range names at most this many ports, and one scan tries at most kMaxAddresses servers, so
// that a mistyped range cannot open thousands of connections.
inline constexpr std::size_t kMaxPortRange = 64;
inline constexpr std::size_t kMaxAddresses = 256;

// Every server the texts name, in order, without repeats. Fails with Kor::Error naming the first
// text that is not an address, a range wider than kMaxPortRange, or more than kMaxAddresses.
std::vector<ServerAddress> ParseAddresses(const std::vector<std::string>& texts);

// The entries of a host list ("a:5025, b:5026-5030"), split at commas, semicolons and spaces.
std::vector<std::string> SplitHostList(std::string_view list);

}  // namespace Kor::Net::detail
