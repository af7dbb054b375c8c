#pragma once
// How a global shortcut stands.
#include <string_view>

namespace tessaril::app {

enum class ShortcutStatus { on, off, taken, unavailable };
std::string_view shortcut_status_name(ShortcutStatus status);  // "on", "off", "taken", "unavailable"

}  // namespace tessaril::app
