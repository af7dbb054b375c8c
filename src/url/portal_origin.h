#pragma once
// The one place where the configured portal address (the `app_origin` setting)
// becomes the origin that service requests, portal links and stored records use.
#include <string>
#include <string_view>

namespace tessaril::url {

// Trimmed of white space, then of every trailing "/"; the built-in portal
// origin when nothing is left. Nothing else is checked or changed.
std::string portal_origin(std::string_view configured);

}  // namespace tessaril::url
