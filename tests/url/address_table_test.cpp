// One table of tricky addresses read by every parser the program decides
// with: the window code's (GLib), the HTTP client's (curl) and the web
// engine's own. Where an address is not refused outright, every parser that
// gives it a web origin gives the same one, so a check made on one reading
// holds for the request or the load made on another.
#include "platform/linux/webkit_origin.h"
#include "service/net/url_parts.h"
#include "url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tessaril;

namespace {

// "scheme://host[:port]", the default port left out; none for an origin that
// is not one of the web (no host, or a scheme other than http and https).
std::optional<std::string> web_origin(const std::string& scheme, const std::string& host, int port) {
  if ((scheme != "http" && scheme != "https") || host.empty()) return std::nullopt;
  const int default_port = scheme == "https" ? 443 : 80;
  return scheme + "://" + host + (port > 0 && port != default_port ? ":" + std::to_string(port) : "");
}

std::optional<std::string> glib_reading(const std::string& address) {
  auto url = url::parse_url(address);
  if (!url) return std::nullopt;
  return web_origin(url->scheme, url->host, url->port);
}

std::optional<std::string> curl_reading(const std::string& address) {
  auto parts = net::parse_url(address);
  if (!parts) return std::nullopt;
  return web_origin(parts->scheme, parts->host, parts->port);
}

std::optional<std::string> engine_reading(const std::string& address) {
  auto written = platform::gtk::engine_origin(address);
  if (!written) return std::nullopt;
  auto url = url::parse_url(*written);
  if (!url) return std::nullopt;
  return web_origin(url->scheme, url->host, url->port);
}

}  // namespace

TEST(AddressTable, EveryParserReadsOneOriginOrTheAddressIsRefused) {
  constexpr std::nullopt_t refused = std::nullopt;
  struct {
    const char* address;
    std::optional<std::string> origin;  // none: refused outright
  } rows[] = {
      // ports and case
      {"https://app.tessaril.example/x", "https://app.tessaril.example"},
      {"HTTPS://App.Tessaril.EXAMPLE:443/x", "https://app.tessaril.example"},
      {"https://app.tessaril.example:8443/x", "https://app.tessaril.example:8443"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},
      {"http://127.0.0.1:5000/x?y#z", "http://127.0.0.1:5000"},
      // IPv6
      {"http://[::1]:5000/", "http://[::1]:5000"},
      {"https://[::1]/", "https://[::1]"},
      // no scheme, or no host of the web: no parser gives a web origin
      {"//app.tessaril.example/x", ""},
      {"javascript:alert(document.domain)", ""},
      {"javascript://app.tessaril.example/%0aalert(1)", ""},
      {"data:text/html,<p>x</p>", ""},
      // a user-name part
      {"https://evil.example@app.tessaril.example/x", refused},
      {"https://app.tessaril.example:443@evil.example/x", refused},
      {"https://user:pw@app.tessaril.example/", refused},
      // backslashes
      {"https://evil.example\\@app.tessaril.example/x", refused},
      {"https://app.tessaril.example\\.evil.example/x", refused},
      {"https://evil.example\\app.tessaril.example/x", refused},
      // tabs, line breaks and spaces
      {"https://app.tess\taril.example/x", refused},
      {"https://evil.example\t@app.tessaril.example/x", refused},
      {"https://app.tessaril.example\n.evil.example/x", refused},
      {"https://app.tessaril.example\r/x", refused},
      {"https://app .tessaril.example/x", refused},
      // percent-encoded and international hosts
      {"https://%61pp.tessaril.example/x", "https://app.tessaril.example"},
      {"https://app.tessaril.example%2f.evil.example/x", ""},  // a "/" in the host: no parser reads an origin
      {"https://b\xc3\xbc" "cher.example/x", "https://xn--bcher-kva.example"},
      {"https://xn--bcher-kva.example/x", "https://xn--bcher-kva.example"},
  };
  for (const auto& row : rows) {
    const std::string address = row.address;
    const bool is_refused = url::is_refused_address(address);
    EXPECT_EQ(is_refused, !row.origin.has_value()) << address;
    if (is_refused) continue;
    const std::optional<std::string> want = row.origin && !row.origin->empty() ? row.origin : std::nullopt;
    const std::pair<const char*, std::optional<std::string>> readings[] = {
        {"GLib", glib_reading(address)}, {"curl", curl_reading(address)}, {"engine", engine_reading(address)}};
    for (const auto& [parser, reading] : readings) {
      // A parser that gives no web origin backs no decision to let the address through.
      if (reading) {
        EXPECT_EQ(reading, want) << parser << " reads " << address;
      }
    }
    // The engine loads what the window code lets through: it reads an origin
    // wherever the window code does.
    if (want) {
      EXPECT_EQ(engine_reading(address), want) << address;
    }
  }
}
