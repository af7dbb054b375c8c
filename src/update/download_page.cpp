#include "update/download_page.h"

#include "build_config.h"
#include "url/url.h"

namespace tessaril::update {

bool is_website_url(std::string_view text, std::string_view website_origin) {
  auto site = url::parse_url(website_origin);
  auto address = url::parse_url(text);
  if (!site || !address || address->scheme != "https" || address->host.empty()) return false;
  if (address->host != site->host || address->port != 443) return false;
  // No user part, not even an empty one: the authority is what stands between
  // "//" and the path, query or fragment.
  const auto start = text.find("//");
  if (start == std::string_view::npos) return false;
  const auto authority = text.substr(start + 2, text.find_first_of("/?#", start + 2) - (start + 2));
  return authority.find('@') == std::string_view::npos;
}

bool is_website_url(std::string_view text) { return is_website_url(text, build::website_origin); }

runtime::Result<> open_download_page(platform::Opener& opener, const std::string& address) {
  if (!is_website_url(address)) return tl::unexpected(std::string("That is not a Tessaril download page."));
  return opener.open(address);
}

}  // namespace tessaril::update
