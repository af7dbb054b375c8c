#pragma once
// The audio engine: one running capture of the microphone and of the call
// audio (a loopback of the sound output), opened on a thread of its own
// ("tessaril-audio") and kept until the handle is dropped. Every failure is
// reported in words written for the user. The streams' callbacks convert and
// queue the samples into the session's rings.
#include "audio/route.h"
#include "audio/sample_rings.h"
#include "platform/audio_capture.h"
#include "runtime/clock.h"
#include "runtime/result.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessaril::audio::engine {

inline constexpr auto answer_limit = std::chrono::seconds(15);
inline constexpr auto close_limit = std::chrono::seconds(3);

inline constexpr const char* not_in_time_text = "The audio devices did not answer in time.";
inline constexpr const char* no_microphone_text = "No microphone was found on this computer.";
inline constexpr const char* no_output_text =
    "No speakers or headphones were found, so the other people on the call cannot be heard.";

// The first failure either running stream reported.
class Trouble {
 public:
  std::optional<std::string> text() const;
  void store_first(std::string text);  // a text already there stays

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

class AudioEngine {
 public:
  struct Running;
  explicit AudioEngine(std::unique_ptr<Running> running);
  AudioEngine(AudioEngine&&) noexcept;
  AudioEngine& operator=(AudioEngine&&) noexcept;
  // Closes both streams, waiting at most 3 s for the audio thread; a thread
  // that hangs is let go with one warning. Blocking: drop it on the blocking pool.
  ~AudioEngine();

  // The devices actually opened; a name is absent when it could not be read.
  const Route& opened() const;
  // The first trouble either stream reported; none while all is well.
  std::optional<std::string> trouble() const;

 private:
  std::unique_ptr<Running> running_;
};

// Opens the microphone named by route.input (else the default one), then a
// loopback of the output named by route.output (else the default one), into
// `rings`. Blocks until the audio thread answers, at most 15 s on `clock`;
// `system` and `clock` must outlive the engine's thread.
[[nodiscard]] runtime::Result<AudioEngine> start(const Route& route, std::shared_ptr<SampleRings> rings,
                                                 platform::AudioSystem& system, runtime::Clock& clock);

// The failure's description for the user; `starting` for a failure to start a stream.
std::string describe(const platform::AudioError& error, bool starting = false);
// "I16", "F64" ...
const char* format_name(platform::SampleFormat format);

// The endpoint of `flow` whose name is exactly `name` (first in order); none
// when no name is given, the list fails or no name matches.
std::optional<platform::Endpoint> find_device(platform::AudioContext& context, const std::optional<std::string>& name,
                                              platform::AudioFlow flow);

}  // namespace tessaril::audio::engine
