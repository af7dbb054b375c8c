#include "detect/sound_sampler.h"

#include "runtime/log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace tessaril::detect {

struct SoundSampler::State {
  runtime::Clock& clock;
  SoundReader& reader;

  mutable std::mutex mutex;
  std::condition_variable ended;
  std::vector<std::string> programs;
  std::optional<runtime::MonoTime> last_ask;
  std::optional<runtime::MonoTime> reading_time;
  bool running = false;
  bool warned = false;
  bool closing = false;
  std::uint64_t waits_begun = 0;  // the thread's waits on the clock, and how many of them ended
  std::uint64_t waits_ended = 0;

  State(runtime::Clock& c, SoundReader& r) : clock(c), reader(r) {}
};

namespace {

using State = SoundSampler::State;

std::string joined(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  return fmt::format("{}", fmt::join(names, ", "));
}

// Waits on the injectable clock from a plain thread; false when the sampler
// is closing. The clock's handler keeps the state alive, so a close may end
// the wait before the clock does.
bool wait_until(const std::shared_ptr<State>& state, runtime::MonoTime deadline) {
  std::unique_lock lock(state->mutex);
  const auto id = ++state->waits_begun;
  state->clock.async_wait_until(deadline, [state, id](boost::system::error_code) {
    std::lock_guard inner(state->mutex);
    state->waits_ended = std::max(state->waits_ended, id);
    state->ended.notify_all();
  });
  state->ended.wait(lock, [&] { return state->closing || state->waits_ended >= id; });
  return !state->closing;
}

void stop_running(State& s) {
  std::lock_guard lock(s.mutex);
  s.running = false;
  s.ended.notify_all();
}

void sampler_loop(std::shared_ptr<State> state) {
  State& s = *state;
  auto sound = log::get("detect::sound");
  for (;;) {
    {
      std::lock_guard lock(s.mutex);
      const auto now = s.clock.now();
      if (s.closing || !s.last_ask || now - *s.last_ask > sound_sampler_idle_stop) {
        s.running = false;
        s.ended.notify_all();
        return;
      }
    }
    tl::expected<std::vector<std::string>, std::string> reading;
    try {
      reading = s.reader.recording_programs();
    } catch (...) {
      sound->warn("the sound sessions could not be read");
      stop_running(s);
      return;
    }
    if (!reading) log::get("detect::sessions")->debug("audio sessions not readable: {}", reading.error());
    {
      std::lock_guard lock(s.mutex);
      if (!reading) {
        if (!s.warned) {
          s.warned = true;
          sound->info("the sound server's sessions did not answer; the last reading stands while it is fresh");
        }
      } else {
        s.warned = false;
        std::vector<std::string> distinct;
        for (auto& name : *reading)
          if (std::find(distinct.begin(), distinct.end(), name) == distinct.end()) distinct.push_back(std::move(name));
        if (distinct != s.programs) sound->info("programs recording from a microphone: {}", joined(distinct));
        s.programs = std::move(distinct);
        s.reading_time = s.clock.now();
      }
    }
    if (!wait_until(state, s.clock.now() + sound_reading_period)) {
      stop_running(s);
      return;
    }
  }
}

}  // namespace

SoundSampler::SoundSampler(runtime::Clock& clock, SoundReader& reader)
    : state_(std::make_shared<State>(clock, reader)) {}

SoundSampler::~SoundSampler() {
  std::unique_lock lock(state_->mutex);
  state_->closing = true;
  state_->ended.notify_all();
  state_->ended.wait(lock, [&] { return !state_->running; });
}

std::vector<std::string> SoundSampler::ask() {
  std::lock_guard lock(state_->mutex);
  const auto now = state_->clock.now();
  state_->last_ask = now;
  if (!state_->running && !state_->closing) {
    try {
      std::thread thread(sampler_loop, state_);
      pthread_setname_np(thread.native_handle(), "sound-sessions");
      thread.detach();
      state_->running = true;
    } catch (const std::exception&) {
      // The next ask tries again.
    }
  }
  if (state_->reading_time && now - *state_->reading_time <= sound_reading_fresh) return state_->programs;
  return {};
}

bool SoundSampler::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

}  // namespace tessaril::detect
