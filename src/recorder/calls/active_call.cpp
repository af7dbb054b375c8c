#include "recorder/calls/active_call.h"

namespace tessaril::recorder {

bool same_call(const app::ActiveCall& saved, std::string_view origin, std::string_view app_key,
               const std::optional<std::string>& meet_code, const std::optional<std::string>& browser,
               std::int64_t moment_ms) {
  if (saved.origin != origin || saved.app != app_key) return false;
  if (saved.meet_code != meet_code || saved.browser != browser) return false;
  const auto since = static_cast<std::uint64_t>(moment_ms) - static_cast<std::uint64_t>(saved.seen_at);
  return since < 180001;
}

}  // namespace tessaril::recorder
