#include "app/shortcut_status.h"

#include <array>

namespace tessaril::app {

std::string_view shortcut_status_name(ShortcutStatus status) {
  static constexpr std::array<std::string_view, 4> names{"on", "off", "taken", "unavailable"};
  return names[static_cast<std::size_t>(status)];
}

}  // namespace tessaril::app
