#pragma once
// The program's host-name resolver: the system's answer, IPv4 addresses first.
#include "runtime/result.h"
#include "service/net/net_context.h"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace tessaril::net {

enum class Family { v4, v6 };

struct ResolvedAddress {
  Family family;
  std::string text;  // numeric form, IPv6 without brackets
  bool operator==(const ResolvedAddress&) const = default;
};

// Every IPv4 address before every IPv6 one; within a family the given order stays.
std::vector<ResolvedAddress> order_ipv4_first(std::vector<ResolvedAddress> addresses);

// Looks `host` up on the blocking pool (port 0) and gives the addresses in the
// order to try them; the error is the system resolver's description.
boost::asio::awaitable<runtime::Result<std::vector<ResolvedAddress>>> resolve_ipv4_first(
    const NetContext& context, std::string host);

}  // namespace tessaril::net
