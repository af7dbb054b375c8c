#include "shell/labels.h"

namespace tessaril::shell {

std::string local_page_url(std::string_view name) {
  return std::string(local_scheme) + "://app/" + std::string(name);
}

}  // namespace tessaril::shell
