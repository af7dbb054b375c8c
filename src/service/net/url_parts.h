#pragma once
// Web addresses as the HTTP client and the request sender see them: the
// parts that make an origin, joining a redirect's Location to the address it
// came from, and which hosts are this computer.
#include "runtime/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaril::net {

struct UrlParts {
  std::string scheme;  // lower case: "https", "http", ...
  std::string host;    // lower case; an IPv6 address keeps its brackets ("[::1]")
  std::uint16_t port;  // the scheme's default port when none is written
  bool operator==(const UrlParts&) const = default;
};

// The origin parts of an absolute address; the error is the parser's description.
runtime::Result<UrlParts> parse_url(std::string_view url);

// `reference` (absolute, or relative to `base`) as an absolute address.
runtime::Result<std::string> join_url(std::string_view base, std::string_view reference);

// "localhost", an address of 127.0.0.0/8, or ::1 (with or without brackets).
bool is_loopback_host(std::string_view host);

// A host written as an IP address rather than a name.
bool is_ip_literal(std::string_view host);

}  // namespace tessaril::net
