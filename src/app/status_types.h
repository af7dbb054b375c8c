#pragma once
// The recorder's phase and the audio stream's state, as the status snapshot shows them.
#include <optional>
#include <string_view>

namespace tessaril::app {

// "A recording is on" means starting, recording or stopping.
enum class RecorderPhase { idle, detected, waiting, starting, recording, stopping };
std::string_view phase_name(RecorderPhase phase);  // "idle" ... "stopping"
inline bool recording_is_on(RecorderPhase p) {
  return p == RecorderPhase::starting || p == RecorderPhase::recording || p == RecorderPhase::stopping;
}

enum class StreamState { connecting, live, reconnecting };
std::string_view stream_state_name(StreamState state);  // "connecting", "live", "reconnecting"

}  // namespace tessaril::app
