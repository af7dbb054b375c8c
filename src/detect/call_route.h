#pragma once
// The sound route of a call: the output the call's program plays on and the
// microphone it records from, so a headset call is captured from the headset.
#include "audio/route.h"
#include "detect/call.h"
#include "detect/call_detector.h"
#include "platform/sound_server.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::detect {

// The device of the best-ranked session for the call's app: the app's own
// running session (4) over its paused one (3) over a running browser session
// (2) over a paused browser session for a Meet or browser call (1); a tie goes
// to the default device. Web views are never chosen.
std::optional<std::string> endpoint_for_app(const std::vector<SoundSession>& sessions, CallApp app);

// With an app, the devices of its sessions; then the chosen microphone (empty
// for none) wins when `list_microphones` names it exactly. Blocking; never fails.
audio::Route read_route(platform::SoundServer& server, std::int64_t own_pid, const std::string& microphone,
                 std::optional<CallApp> app, const std::function<std::vector<std::string>()>& list_microphones);

}  // namespace tessaril::detect
