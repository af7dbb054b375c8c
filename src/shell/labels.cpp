#include "shell/labels.h"

#include "config/assets.h"

namespace tessaril::shell {

std::string local_page_url(std::string_view name) {
  // Appended in place: g++ 12 reads `a + "/" + b` on a moved short string as
  // a copy out of bounds (-Warray-bounds).
  std::string url(config::assets::local_origin);
  url += '/';
  url += name;
  return url;
}

}  // namespace tessaril::shell
