#pragma once
// The content security policy of the local pages. The configured policy is
// completed for each page as it is served: script-src gains the hash sources of
// the script files and of the page's own inline script (hashed when the asset
// set was built), style-src gains one nonce source per style element, each
// nonce fresh at every serving.
#include "config/assets.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessaril::config::csp {

// Eight directives, "; " between them. The page bridge talks through the
// engine's script message handlers, not over the network, so connect-src
// admits nothing.
inline constexpr std::string_view configured_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'none'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

// The value that every stored page's style elements carry in their nonce
// attribute, and that occurs nowhere else in any page.
inline constexpr std::string_view style_nonce_placeholder = "tessaril-style-nonce-placeholder";

struct ServedPage {
  std::string text;    // the page with each placeholder replaced by its own nonce
  std::string policy;  // the Content-Security-Policy header's value
};

// Fills in the nonces of a page (its decompressed text) and assembles its
// policy. None when the random generator could not be read.
std::optional<ServedPage> serve_page(const assets::AssetSet& set, std::string_view key, std::string_view text,
                                     const assets::NonceDraw& draw);

}  // namespace tessaril::config::csp
