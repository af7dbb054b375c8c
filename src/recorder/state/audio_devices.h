#pragma once
// What a recording needs of the sound devices: the route of a call (which
// output it plays on and which microphone to record) and an open capture of
// the microphone and of a loopback of the output. Both calls block; the
// recorder runs them on the blocking pool.
#include "audio/sample_rings.h"
#include "detect/call.h"
#include "audio/route.h"
#include "runtime/result.h"

#include <memory>
#include <optional>
#include <string>

namespace tessaril::recorder {

// The sound route of a call: the two devices to capture, by name.
using Route = audio::Route;

// `Route { output: Some("…"), input: None }`, the form log lines use.
std::string route_debug_text(const Route& route);

// An open capture. Destroying it closes the devices and may wait up to 3 s
// for the audio thread, so it is destroyed on the blocking pool.
class AudioEngine {
 public:
  virtual ~AudioEngine() = default;
  // The text the audio side stored when a device failed; none while all is well.
  virtual std::optional<std::string> error() const = 0;
  // The name of the microphone it opened (the default one when the route
  // named none or its microphone was not found); none when the device gave
  // no name.
  virtual std::optional<std::string> microphone() const = 0;
};

class AudioDevices {
 public:
  virtual ~AudioDevices() = default;
  // With an app: the devices on which the call's program plays and records;
  // then the chosen microphone (`choice`, empty for none) becomes `input`
  // when a microphone of exactly that name is present. Never fails.
  virtual Route read_route(const std::string& choice, std::optional<detect::CallApp> app) = 0;
  // Opens the microphone named by `input` and a loopback of the output named
  // by `output` (the defaults when absent or not found) into the rings; an
  // error text for the user when they do not open.
  [[nodiscard]] virtual runtime::Result<std::unique_ptr<AudioEngine>> start(
      const Route& route, std::shared_ptr<audio::SampleRings> rings) = 0;
};

}  // namespace tessaril::recorder
