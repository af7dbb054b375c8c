#pragma once
// The outside providers' hosts that may load inside the portal web view (over
// https only): sign-in, payment and CRM pages.
#include <string_view>

namespace tessaril::shell {

// `host` in lower case: an exact entry, a host below an allowed domain, or the
// Google accounts host under one of Google's domains.
bool allowed_sign_in_host(std::string_view host);

}  // namespace tessaril::shell
