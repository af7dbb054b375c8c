#include "service/net/resolve.h"

#include "runtime/runtime.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>

namespace tessaril::net {

std::vector<ResolvedAddress> order_ipv4_first(std::vector<ResolvedAddress> addresses) {
  std::stable_partition(addresses.begin(), addresses.end(),
                        [](const ResolvedAddress& a) { return a.family == Family::v4; });
  return addresses;
}

namespace {

runtime::Result<std::vector<ResolvedAddress>> lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), "0", &hints, &found);
  if (rc != 0) return tl::unexpected(std::string(gai_strerror(rc)));
  std::vector<ResolvedAddress> out;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
      out.push_back({Family::v4, text});
    } else if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
      out.push_back({Family::v6, text});
    }
  }
  freeaddrinfo(found);
  if (out.empty()) return tl::unexpected(std::string("no address found"));
  return out;
}

}  // namespace

boost::asio::awaitable<runtime::Result<std::vector<ResolvedAddress>>> resolve_ipv4_first(
    const NetContext& context, std::string host) {
  auto job = [host] { return lookup(host); };  // named: see run_blocking
  auto found = co_await runtime::run_blocking(context.blocking, std::move(job));
  if (!found) co_return tl::unexpected(found.error());
  co_return order_ipv4_first(std::move(*found));
}

}  // namespace tessaril::net
