#pragma once
// Web addresses as the window code reads them: parsed by RFC 3986, with the
// scheme and host in lower case and the default port of http and https
// filled in. A host that is an IPv6 literal keeps its brackets, as a page's
// `location.hostname` shows it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::url {

struct Url {
  std::string text;    // the whole address, written back in its normal form
  std::string scheme;  // "https"; lower case
  std::string host;    // "app.tessaril.example"; lower case; empty when it has none
  int port = -1;       // the port, or the scheme's default (80, 443); -1 when neither is known
  std::string path;    // as written ("/meetings/7/"); "/" for an http address written without one

  // Scheme, host and port equal (an opaque origin, of a scheme other than http
  // and https, never equals anything).
  bool same_origin(const Url& other) const;
};

// An absolute address; none when it is not one.
std::optional<Url> parse_url(std::string_view text);

// `reference` resolved against the absolute address `base`, as a link on a
// page at `base` would go; none when either does not parse.
std::optional<Url> resolve_url(const Url& base, std::string_view reference);

// The host of an address text, lower case; empty when it has none or does not parse.
std::string host_of(std::string_view text);

// An address refused outright, since parsers read it differently (the web
// engine reads a backslash as "/", drops tabs and line breaks, and takes a
// user-name part apart its own way): a user-name part or white space before
// its path, or a backslash or a control character before its query.
bool is_refused_address(std::string_view address);

// ASCII letters lowered, every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace tessaril::url
