#pragma once
// The public website as the updater sees it: its origin, the addresses built
// on it, the rule by which an address is one of its own, the redirect rule of
// every request the updater makes, and the one way a download page is opened
// (in the browser, and only when it is the website's own).
#include "platform/opener.h"
#include "runtime/env.h"
#include "runtime/result.h"
#include "service/net/net_context.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessaril::update {

// Where the bundles of this platform lie on the website.
inline constexpr std::string_view bundle_folder = "/download/linux/";
inline constexpr int max_redirects = 3;

// "{origin}/desktop/latest.json"
std::string manifest_address(std::string_view website_origin);
// The website's own download page, "{origin}/download".
std::string default_download_page(std::string_view website_origin);

// True for an address whose scheme, host and port are the website's exactly
// (for the built-in https origin: https, that host and no sub-domain, no port
// but 443 written out), with no user name or password, not even empty ones.
// Path, query and fragment are free. Addresses that parsers read differently
// (a backslash, white space or a control character before the path) never are.
bool is_website_url(std::string_view text, std::string_view website_origin);

// One redirect of a request: followed only to a website address and while at
// most three addresses were requested before it in the chain (so three
// redirects at most); else "a redirect away from {origin}, or too many".
runtime::Result<> website_redirect_policy(std::string_view target, int requested, std::string_view website_origin);

// Opens a website address in the browser: "That is not a Tessaril download
// page." for any other, else the opener's error text when it fails.
runtime::Result<> open_download_page(platform::Opener& opener, const std::string& address,
                                     std::string_view website_origin);

// How the updater reaches the website: the runtime's blocking pool and
// clock, the website's origin, and (in tests only) the certificate authority
// of a stand-in website to trust instead of the system's.
struct WebsiteLink {
  std::optional<net::NetContext> net;  // none: no request can be made
  std::string origin;
  std::optional<std::string> trusted_pem;
};

// The website that updates come from: the build's, or a stand-in on this
// computer that TESSARIL_UPDATE_WEBSITE names (http or https on a loopback
// host, any port), which the tests and the run command's fake use. Anything
// else in that variable is refused and the build's origin stays; `note` is
// the line to log about the choice.
struct WebsiteChoice {
  std::string origin;
  std::optional<std::string> note;
  bool refused = false;  // the variable named an origin that is not allowed
};
WebsiteChoice choose_website(std::string_view built_in, const runtime::GetEnv& env);

}  // namespace tessaril::update
