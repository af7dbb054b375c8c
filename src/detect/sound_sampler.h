#pragma once
// The one sound-session sampler of the process. Reading which programs record
// from a microphone asks the sound server, which may be slow; so a thread
// named "sound-sessions" reads every 1.5 s while detection keeps asking, and
// an ask only copies the last reading (at most 6 s old). The thread stops by
// itself 10 s after the last ask and starts again with the next one.
#include "runtime/clock.h"
#include "runtime/result.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tessaril::detect {

inline constexpr std::chrono::milliseconds sound_reading_period{1500};
inline constexpr std::chrono::seconds sound_reading_fresh{6};
inline constexpr std::chrono::seconds sound_sampler_idle_stop{10};

// Reads the programs of the running record streams on microphones (not our
// own, not monitors), in stream order; the text says why it could not.
// Called on the sampler's thread only.
class SoundReader {
 public:
  virtual ~SoundReader() = default;
  virtual runtime::Result<std::vector<std::string>> recording_programs() = 0;
};

class SoundSampler {
 public:
  // `clock` and `reader` outlive the sampler.
  SoundSampler(runtime::Clock& clock, SoundReader& reader);
  // Stops the thread (wakes it from its wait) and waits for it to end.
  ~SoundSampler();
  SoundSampler(const SoundSampler&) = delete;
  SoundSampler& operator=(const SoundSampler&) = delete;

  // The last reading when it is fresh, else nothing; starts the thread when
  // it is not running. Never waits for the sound server. Any thread.
  std::vector<std::string> ask();

  // Whether the thread runs (tests).
  bool running() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessaril::detect
