#pragma once
// The recorder's sound devices as the program builds them: the capture
// engine on the desktop's sound system, and the route of a call.
#include "platform/audio_capture.h"
#include "platform/sound_server.h"
#include "recorder/recorder.h"
#include "runtime/clock.h"
#include "runtime/result.h"

namespace tessaril::program {

class SystemAudioDevices final : public recorder::AudioDevices {
 public:
  // `system`, `server` and `clock` outlive every capture this starts.
  SystemAudioDevices(platform::AudioSystem& system, platform::SoundServer& server, runtime::Clock& clock)
      : system_(system), server_(server), clock_(clock) {}
  // The devices of the call's own sound streams, then the chosen microphone
  // when one of exactly that name is connected.
  recorder::Route read_route(const std::string& choice, std::optional<detect::CallApp> app) override;
  runtime::Result<std::unique_ptr<recorder::AudioEngine>> start(
      const recorder::Route& route, std::shared_ptr<audio::SampleRings> rings) override;

 private:
  platform::AudioSystem& system_;
  platform::SoundServer& server_;
  runtime::Clock& clock_;
};

}  // namespace tessaril::program
