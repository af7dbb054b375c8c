#include "update/website.h"

#include "service/net/url_parts.h"
#include "url/url.h"

namespace tessaril::update {
namespace {

std::string without_trailing_slash(std::string_view origin) {
  std::string out(origin);
  while (out.ends_with('/')) out.pop_back();
  return out;
}

}  // namespace

std::string manifest_address(std::string_view website_origin) {
  return without_trailing_slash(website_origin) + "/desktop/latest.json";
}

std::string default_download_page(std::string_view website_origin) {
  return without_trailing_slash(website_origin) + "/download";
}

bool is_website_url(std::string_view text, std::string_view website_origin) {
  auto site = url::parse_url(website_origin);
  if (!site || site->host.empty() || url::is_refused_address(text)) return false;
  auto address = url::parse_url(text);
  if (!address || address->host.empty()) return false;
  if (address->scheme != site->scheme || address->host != site->host || address->port != site->port) return false;
  // No user part, not even an empty one: the authority is what stands between
  // "//" and the path, query or fragment.
  const auto start = text.find("//");
  if (start == std::string_view::npos) return false;
  const auto authority = text.substr(start + 2, text.find_first_of("/?#", start + 2) - (start + 2));
  return authority.find('@') == std::string_view::npos;
}

runtime::Result<> website_redirect_policy(std::string_view target, int requested, std::string_view website_origin) {
  if (requested <= max_redirects && is_website_url(target, website_origin)) return {};
  return tl::unexpected("a redirect away from " + without_trailing_slash(website_origin) + ", or too many");
}

runtime::Result<> open_download_page(platform::Opener& opener, const std::string& address,
                                     std::string_view website_origin) {
  if (!is_website_url(address, website_origin))
    return tl::unexpected(std::string("That is not a Tessaril download page."));
  return opener.open(address);
}

WebsiteChoice choose_website(std::string_view built_in, const runtime::GetEnv& env) {
  WebsiteChoice choice{without_trailing_slash(built_in), std::nullopt};
  auto named = env ? env("TESSARIL_UPDATE_WEBSITE") : std::nullopt;
  if (!named) return choice;
  const std::string origin = without_trailing_slash(*named);
  auto parsed = url::parse_url(origin);
  const bool plain_origin = parsed && (parsed->scheme == "http" || parsed->scheme == "https") &&
                            !url::is_refused_address(origin) && (parsed->path.empty() || parsed->path == "/") &&
                            origin.find_first_of("?#@") == std::string::npos;
  if (!plain_origin || !net::is_loopback_host(parsed->host)) {
    choice.refused = true;
    choice.note = "TESSARIL_UPDATE_WEBSITE names " + *named +
                  ", which is no website origin on this computer; updates come from " + choice.origin;
    return choice;
  }
  choice.origin = origin;
  choice.note = "updates come from " + origin + " (TESSARIL_UPDATE_WEBSITE)";
  return choice;
}

}  // namespace tessaril::update
