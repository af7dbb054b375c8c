#include "service/net/url_parts.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace tessaril::net {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

runtime::Result<std::string> part(CURLU* u, CURLUPart which, unsigned flags) {
  char* out = nullptr;
  CURLUcode rc = curl_url_get(u, which, &out, flags);
  if (rc != CURLUE_OK) return tl::unexpected(std::string(curl_url_strerror(rc)));
  std::string text(out);
  curl_free(out);
  return text;
}

runtime::Result<UrlHandle> parse(std::string_view url) {
  UrlHandle u(curl_url());
  if (!u) return tl::unexpected(std::string("out of memory"));
  // curl_url_set wants a terminated text and refuses none of the bytes we
  // would refuse, except that it stops at a NUL: so refuse those first.
  if (url.find('\0') != std::string_view::npos) return tl::unexpected(std::string("the address holds a NUL byte"));
  std::string text(url);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return tl::unexpected(std::string(curl_url_strerror(rc)));
  return u;
}

}  // namespace

runtime::Result<UrlParts> parse_url(std::string_view url) {
  auto u = parse(url);
  if (!u) return tl::unexpected(u.error());
  auto scheme = part(u->get(), CURLUPART_SCHEME, 0);
  if (!scheme) return tl::unexpected(scheme.error());
  // An international host in its ASCII form, as the web engine and the window code read it.
  auto host = part(u->get(), CURLUPART_HOST, CURLU_PUNYCODE);
  if (!host) return tl::unexpected(host.error());
  auto port = part(u->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port) return tl::unexpected(port.error());
  unsigned long number = std::strtoul(port->c_str(), nullptr, 10);
  if (number == 0 || number > 65535) return tl::unexpected(std::string("the address has no usable port"));
  return UrlParts{lower(*scheme), lower(*host), static_cast<std::uint16_t>(number)};
}

runtime::Result<std::string> join_url(std::string_view base, std::string_view reference) {
  auto u = parse(base);
  if (!u) return tl::unexpected(u.error());
  if (reference.find('\0') != std::string_view::npos) return tl::unexpected(std::string("the address holds a NUL byte"));
  std::string text(reference);
  // Setting a relative address on a parsed one resolves it against it.
  CURLUcode rc = curl_url_set(u->get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return tl::unexpected(std::string(curl_url_strerror(rc)));
  return part(u->get(), CURLUPART_URL, 0);
}

bool is_ip_literal(std::string_view host) {
  std::string bare(host);
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  unsigned char buffer[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, bare.c_str(), buffer) == 1 || inet_pton(AF_INET6, bare.c_str(), buffer) == 1;
}

bool is_loopback_host(std::string_view host) {
  std::string bare = lower(std::string(host));
  if (bare == "localhost") return true;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace tessaril::net
