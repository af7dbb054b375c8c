#include "detect/call.h"

#include <array>

namespace tessaril::detect {
namespace {
constexpr std::array<std::string_view, 6> keys{"teams", "zoom", "meet", "webex", "slack", "browser"};
constexpr std::array<std::string_view, 6> names{"Microsoft Teams", "Zoom", "Google Meet", "Webex", "Slack", "a browser"};
}

std::string_view call_app_name(CallApp app) { return names[static_cast<std::size_t>(app)]; }

std::string_view call_app_key(CallApp app) { return keys[static_cast<std::size_t>(app)]; }

std::optional<CallApp> call_app_from_key(std::string_view key) {
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return static_cast<CallApp>(i);
  return std::nullopt;
}

}  // namespace tessaril::detect
