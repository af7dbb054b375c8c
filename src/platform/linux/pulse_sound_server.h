#pragma once
// The sound server's view through one long-lived libpulse connection (a
// threaded main loop of its own), made on the first reading and made again
// when the server went away. It never starts a server. The connection
// follows the server's change events, so a reading asks the server again
// only after something changed; otherwise it gives the last one.
#include "platform/sound_server.h"
#include "runtime/result.h"

#include <functional>
#include <memory>

namespace tessaril::platform::pulse {

// `on_server_reading`, when given, is called (on the reading thread) each
// time a reading asks the server (tests count them).
std::unique_ptr<SoundServer> make_pulse_sound_server(std::function<void()> on_server_reading = {});

// A connection made for one reading and closed after it (for comparing costs).
runtime::Result<SoundServerView> read_once_fresh();

}  // namespace tessaril::platform::pulse
