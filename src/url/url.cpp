#include "url/url.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace tessaril::url {

namespace {

constexpr GUriFlags parse_flags = GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);

int default_port(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return -1;
}

// A decoded host that holds what no host may ("%2f" decodes to "/"): the web
// engine refuses such an address, so it is no address here either.
bool impossible_host(const char* host) {
  if (host == nullptr) return false;
  for (const char* c = host; *c; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte <= 0x20 || byte == 0x7f || std::strchr("/\\?#@", *c) != nullptr) return true;
  }
  return false;
}

std::optional<Url> from_guri(GUri* uri) {
  if (uri == nullptr) return std::nullopt;
  if (impossible_host(g_uri_get_host(uri))) {
    g_uri_unref(uri);
    return std::nullopt;
  }
  Url out;
  out.scheme = ascii_lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  const char* host = g_uri_get_host(uri);
  const std::string lower_host = ascii_lower(host ? host : "");
  out.host = lower_host.find(':') != std::string::npos ? "[" + lower_host + "]" : lower_host;
  out.port = g_uri_get_port(uri);
  if (out.port < 0) out.port = default_port(out.scheme);
  out.path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
  // Written back with the host in lower case, as the engine would.
  gchar* text = g_uri_join(parse_flags, g_uri_get_scheme(uri), g_uri_get_userinfo(uri),
                           host ? lower_host.c_str() : nullptr, g_uri_get_port(uri), g_uri_get_path(uri),
                           g_uri_get_query(uri), g_uri_get_fragment(uri));
  out.text = text ? text : "";
  g_free(text);
  g_uri_unref(uri);
  return out;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool Url::same_origin(const Url& other) const {
  if (scheme != "http" && scheme != "https") return false;
  return scheme == other.scheme && host == other.host && port == other.port;
}

std::optional<Url> parse_url(std::string_view text) {
  const std::string owned(text);
  return from_guri(g_uri_parse(owned.c_str(), parse_flags, nullptr));
}

std::optional<Url> resolve_url(const Url& base, std::string_view reference) {
  GUri* parsed_base = g_uri_parse(base.text.c_str(), parse_flags, nullptr);
  if (parsed_base == nullptr) return std::nullopt;
  const std::string owned(reference);
  GUri* resolved = g_uri_parse_relative(parsed_base, owned.c_str(), parse_flags, nullptr);
  g_uri_unref(parsed_base);
  return from_guri(resolved);
}

std::string host_of(std::string_view text) {
  auto url = parse_url(text);
  return url ? url->host : std::string();
}

bool is_refused_address(std::string_view text) {
  auto is_control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
  // Up to the query or fragment: no control character (the engine drops tabs
  // and line breaks anywhere) and no backslash (which it reads as "/").
  const auto end = std::min(text.find_first_of("?#"), text.size());
  for (std::size_t i = 0; i < end; ++i)
    if (is_control(text[i]) || text[i] == '\\') return true;
  // Before the path: no white space and no user-name part.
  std::size_t authority = 0;
  const auto colon = text.find(':');
  const bool has_scheme = colon != std::string_view::npos && colon > 0 &&
                          std::all_of(text.begin(), text.begin() + colon, [](char c) {
                            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                          }) && std::isalpha(static_cast<unsigned char>(text[0]));
  if (has_scheme) authority = colon + 1;
  std::size_t path_start = authority;
  if (text.substr(authority).starts_with("//")) {
    path_start = std::min(text.find_first_of("/?#", authority + 2), text.size());
  }
  for (std::size_t i = 0; i < path_start; ++i)
    if (text[i] == '@' || text[i] == ' ' || std::isspace(static_cast<unsigned char>(text[i]))) return true;
  return false;
}

}  // namespace tessaril::url
