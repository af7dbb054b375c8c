#include "detect/sound_sampler.h"

#include "runtime/log.h"
#include "runtime/thread_wait.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

namespace tessaril::detect {

// Every field is guarded by `condition`; a change wakes the sampler's wait
// and the destructor's.
struct SoundSampler::State {
  runtime::Clock& clock;
  SoundReader& reader;
  runtime::ThreadCondition condition;

  std::vector<std::string> programs;
  std::optional<runtime::MonoTime> last_ask;
  std::optional<runtime::MonoTime> reading_time;
  bool running = false;
  bool warned = false;
  bool closing = false;

  State(runtime::Clock& c, SoundReader& r) : clock(c), reader(r) {}
};

namespace {

using State = SoundSampler::State;

std::string joined(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  return fmt::format("{}", fmt::join(names, ", "));
}

void store(State& s, runtime::Result<std::vector<std::string>> reading) {
  auto sound = log::get("detect::sound");
  if (!reading) {
    if (!s.warned) {
      s.warned = true;
      sound->info("the sound server's sessions did not answer; the last reading stands while it is fresh");
    }
    return;
  }
  s.warned = false;
  std::vector<std::string> distinct;
  for (auto& name : *reading)
    if (std::find(distinct.begin(), distinct.end(), name) == distinct.end()) distinct.push_back(std::move(name));
  if (distinct != s.programs) sound->info("programs recording from a microphone: {}", joined(distinct));
  s.programs = std::move(distinct);
  s.reading_time = s.clock.now();
}

void sampler_loop(std::shared_ptr<State> state) {
  State& s = *state;
  for (;;) {
    const bool stop = s.condition.change([&] {
      const auto now = s.clock.now();
      if (s.closing || !s.last_ask || now - *s.last_ask > sound_sampler_idle_stop) {
        s.running = false;
        return true;
      }
      return false;
    });
    if (stop) return;

    runtime::Result<std::vector<std::string>> reading;
    try {
      reading = s.reader.recording_programs();
    } catch (...) {
      log::get("detect::sound")->warn("the sound sessions could not be read");
      s.condition.change([&] { s.running = false; });
      return;
    }
    if (!reading) log::get("detect::sessions")->debug("audio sessions not readable: {}", reading.error());
    s.condition.change([&] { store(s, std::move(reading)); });

    const auto wake_at = s.clock.now() + sound_reading_period;
    const bool closing = s.condition.wait_until(s.clock, wake_at, [&] { return s.closing; });
    if (closing) {
      s.condition.change([&] { s.running = false; });
      return;
    }
  }
}

}  // namespace

SoundSampler::SoundSampler(runtime::Clock& clock, SoundReader& reader)
    : state_(std::make_shared<State>(clock, reader)) {}

SoundSampler::~SoundSampler() {
  state_->condition.change([&] { state_->closing = true; });
  state_->condition.wait([&] { return !state_->running; });
}

std::vector<std::string> SoundSampler::ask() {
  return state_->condition.with([&]() -> std::vector<std::string> {
    State& s = *state_;
    const auto now = s.clock.now();
    s.last_ask = now;
    if (!s.running && !s.closing) {
      try {
        std::thread thread(sampler_loop, state_);
        pthread_setname_np(thread.native_handle(), "sound-sessions");
        thread.detach();
        s.running = true;
      } catch (const std::exception&) {
        // The next ask tries again.
      }
    }
    if (s.reading_time && now - *s.reading_time <= sound_reading_fresh) return s.programs;
    return {};
  });
}

bool SoundSampler::running() const {
  return state_->condition.with([&] { return state_->running; });
}

}  // namespace tessaril::detect
