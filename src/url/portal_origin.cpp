#include "url/portal_origin.h"

#include "build_config.h"
#include "runtime/text.h"

namespace tessaril::url {

std::string portal_origin(std::string_view configured) {
  std::string_view origin = text::trim_whitespace(configured);
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  if (origin.empty()) return build::portal_origin;
  return std::string(origin);
}

}  // namespace tessaril::url
