#pragma once
// The public website's addresses, and the one way a download page is opened:
// in the browser, and only when it is the website's own.
#include "platform/opener.h"
#include "runtime/result.h"

#include <string>
#include <string_view>

namespace tessaril::update {

// True for an https address on the website's host exactly (no sub-domain),
// on the default port, with no user name or password; its path, query and
// fragment are free. `website_origin` is the build's unless told.
bool is_website_url(std::string_view text, std::string_view website_origin);
bool is_website_url(std::string_view text);

// Opens a website address in the browser: "That is not a Tessaril download
// page." for any other, else the opener's error text when it fails.
runtime::Result<> open_download_page(platform::Opener& opener, const std::string& address);

}  // namespace tessaril::update
