#include "program/recorder_audio.h"

#include "audio/audio_engine.h"
#include "detect/call_route.h"

#include <unistd.h>

namespace tessaril::program {

namespace {

class RunningCapture final : public recorder::AudioEngine {
 public:
  explicit RunningCapture(audio::engine::AudioEngine engine) : engine_(std::move(engine)) {}
  std::optional<std::string> error() const override { return engine_.trouble(); }
  std::optional<std::string> microphone() const override { return engine_.opened().input; }

 private:
  audio::engine::AudioEngine engine_;
};

}  // namespace

recorder::Route SystemAudioDevices::read_route(const std::string& choice, std::optional<detect::CallApp> app) {
  return detect::read_route(server_, ::getpid(), choice, app, [this] { return audio::route::list_microphones(system_); });
}

runtime::Result<std::unique_ptr<recorder::AudioEngine>> SystemAudioDevices::start(
    const recorder::Route& route, std::shared_ptr<audio::SampleRings> rings) {
  auto engine = audio::engine::start(route, std::move(rings), system_, clock_);
  if (!engine) return tl::unexpected(std::move(engine.error()));
  return std::make_unique<RunningCapture>(std::move(*engine));
}

}  // namespace tessaril::program
