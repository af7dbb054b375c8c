#include "platform/linux/webkit_origin.h"

#include "platform/linux/held.h"

#include <webkit2/webkit2.h>

namespace tessaril::platform::gtk {

std::optional<std::string> engine_origin(std::string_view address) {
  require_main_thread();
  const std::string text(address);
  auto origin = Held<WebKitSecurityOrigin>::adopt(webkit_security_origin_new_for_uri(text.c_str()));
  if (!origin) return std::nullopt;
  gchar* written = webkit_security_origin_to_string(origin.get());
  std::optional<std::string> out;
  if (written && *written) out = std::string(written);
  g_free(written);
  return out;
}

}  // namespace tessaril::platform::gtk
