#include "app/status_types.h"

#include <array>

namespace tessaril::app {

std::string_view phase_name(RecorderPhase phase) {
  static constexpr std::array<std::string_view, 6> names{"idle", "detected", "waiting", "starting", "recording",
                                                         "stopping"};
  return names[static_cast<std::size_t>(phase)];
}

std::string_view stream_state_name(StreamState state) {
  static constexpr std::array<std::string_view, 3> names{"connecting", "live", "reconnecting"};
  return names[static_cast<std::size_t>(state)];
}

}  // namespace tessaril::app
