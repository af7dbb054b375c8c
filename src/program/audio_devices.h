#pragma once
// The recorder's sound devices as the program builds them: the capture
// engine on the desktop's sound system, and the route of a call.
#include "platform/audio_capture.h"
#include "recorder/audio_devices.h"
#include "runtime/clock.h"

namespace tessaril::program {

class SystemAudioDevices final : public recorder::AudioDevices {
 public:
  // `system` and `clock` outlive every capture this starts.
  SystemAudioDevices(platform::AudioSystem& system, runtime::Clock& clock) : system_(system), clock_(clock) {}
  // Until the call's own devices are read, the route holds only the chosen
  // microphone, when a microphone of exactly that name is connected.
  recorder::Route read_route(const std::string& choice, std::optional<detect::CallApp> app) override;
  tl::expected<std::unique_ptr<recorder::AudioEngine>, std::string> start(
      const recorder::Route& route, std::shared_ptr<audio::SampleRings> rings) override;

 private:
  platform::AudioSystem& system_;
  runtime::Clock& clock_;
};

}  // namespace tessaril::program
