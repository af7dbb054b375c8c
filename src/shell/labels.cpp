#include "shell/labels.h"

#include "config/assets.h"

namespace tessaril::shell {

std::string local_page_url(std::string_view name) {
  return std::string(config::assets::local_origin) + "/" + std::string(name);
}

}  // namespace tessaril::shell
