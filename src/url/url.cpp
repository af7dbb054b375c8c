#include "url/url.h"

#include <glib.h>

#include <memory>

namespace tessaril::url {

namespace {

constexpr GUriFlags parse_flags = GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);

int default_port(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return -1;
}

std::optional<Url> from_guri(GUri* uri) {
  if (uri == nullptr) return std::nullopt;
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

}  // namespace tessaril::url
