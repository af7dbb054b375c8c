#include "platform/linux/webkit_origin.h"

#include <webkit2/webkit2.h>

namespace tessaril::platform::gtk {

std::optional<std::string> engine_origin(std::string_view address) {
  const std::string text(address);
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(text.c_str());
  if (origin == nullptr) return std::nullopt;
  gchar* written = webkit_security_origin_to_string(origin);
  std::optional<std::string> out;
  if (written && *written) out = std::string(written);
  g_free(written);
  webkit_security_origin_unref(origin);
  return out;
}

}  // namespace tessaril::platform::gtk
