#pragma once
// The sound system on PulseAudio (libpulse; PipeWire's PulseAudio server
// answers the same calls). Each connection runs one threaded main loop, on
// which both of its streams deliver. Microphones are the sources that are not
// an output's monitor, by description, in index order; an output is a sink,
// captured through its monitor source. Streams open at the source's own rate
// and channels, in its own format when that is s16, s32 or float32 and in
// float32 otherwise (so no source is refused); they never follow a device
// that goes away (its stream fails instead of being moved onto another
// device), and they deliver about every 50 ms.
#include "platform/audio_capture.h"

#include <memory>
#include <string>

namespace tessaril::platform::pulse {

// `app_name`: how the sound server names this client.
std::unique_ptr<AudioSystem> make_pulse_audio_system(std::string app_name);

}  // namespace tessaril::platform::pulse
