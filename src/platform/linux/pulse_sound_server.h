#pragma once
// The sound server's view through one long-lived libpulse connection (a
// threaded main loop of its own), made on the first reading and made again
// when the server went away. It never starts a server.
#include "platform/sound_server.h"
#include "runtime/result.h"

#include <memory>

namespace tessaril::platform::pulse {

std::unique_ptr<SoundServer> make_pulse_sound_server();

// A connection made for one reading and closed after it (for comparing costs).
runtime::Result<SoundServerView> read_once_fresh();

}  // namespace tessaril::platform::pulse
