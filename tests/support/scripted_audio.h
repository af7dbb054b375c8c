#pragma once
// A sound system for the engine's tests: endpoints, defaults, formats and
// failures as the test scripts them, a log of every call in order, streams
// the test feeds and fails by hand, and gates that hold an opening or a
// close until the test lets it go.
#include "platform/audio_capture.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::test {

class ScriptedAudio final : public platform::AudioSystem {
 public:
  struct Device {
    platform::Endpoint endpoint;
    tl::expected<platform::StreamFormat, platform::AudioError> format = platform::StreamFormat{2, 48'000, platform::SampleFormat::f32};
    std::optional<platform::AudioError> open_error;
    std::optional<platform::AudioError> start_error;
  };

  // The script (set before the engine starts).
  std::vector<Device> devices;
  std::optional<std::string> default_capture;  // endpoint ids
  std::optional<std::string> default_render;
  bool list_fails = false;
  std::function<void(const std::string& id)> on_open;  // runs inside open_stream (may throw, or block)

  // A gate: open_stream of this id (or close of its stream) waits until released.
  void hold_open(const std::string& id);
  void hold_close(const std::string& id);
  void release(const std::string& id);

  // What happened, in order: "connect", "open mic", "start mic", "close mic", ...
  std::vector<std::string> calls() const;
  bool waiting_at(const std::string& id) const;  // an opening or a close is held there
  std::size_t open_streams() const;

  // Drives a stream's callbacks as the sound system would.
  void feed(const std::string& id, const void* samples, std::size_t count);
  void fail(const std::string& id, platform::AudioError error);

  tl::expected<std::unique_ptr<platform::AudioContext>, platform::AudioError> connect() override;

 private:
  class Context;
  class Stream;
  void note(std::string call);
  void wait_gate(const std::string& id);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::map<std::string, bool> gates_;  // id → held
  std::map<std::string, std::size_t> waiting_;
  std::map<std::string, platform::StreamCallbacks> live_;
  bool close_gated(const std::string& id) const;
  std::map<std::string, bool> close_gates_;
};

// A capture endpoint and a render endpoint in one line each.
ScriptedAudio::Device mic_device(const std::string& id, std::optional<std::string> name,
                                 platform::StreamFormat format = {1, 48'000, platform::SampleFormat::f32});
ScriptedAudio::Device output_device(const std::string& id, std::optional<std::string> name,
                                    platform::StreamFormat format = {2, 48'000, platform::SampleFormat::f32});

}  // namespace tessaril::test
