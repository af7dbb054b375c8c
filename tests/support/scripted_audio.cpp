#include "support/scripted_audio.h"

#include <stdexcept>

namespace tessaril::test {

using platform::AudioError;
using platform::AudioFlow;

class ScriptedAudio::Stream final : public platform::CaptureStream {
 public:
  Stream(ScriptedAudio& audio, std::string id, std::optional<AudioError> start_error)
      : audio_(audio), id_(std::move(id)), start_error_(std::move(start_error)) {}
  ~Stream() override {
    audio_.note("close " + id_);
    {
      std::unique_lock lock(audio_.mutex_);
      audio_.waiting_[id_]++;
      audio_.changed_.notify_all();
      audio_.changed_.wait(lock, [&] { return !audio_.close_gated(id_); });
      audio_.waiting_[id_]--;
      audio_.live_.erase(id_);
    }
    audio_.changed_.notify_all();
  }
  tl::expected<void, AudioError> start() override {
    audio_.note("start " + id_);
    if (start_error_) return tl::unexpected(*start_error_);
    return {};
  }

 private:
  ScriptedAudio& audio_;
  std::string id_;
  std::optional<AudioError> start_error_;
};

class ScriptedAudio::Context final : public platform::AudioContext {
 public:
  explicit Context(ScriptedAudio& audio) : audio_(audio) {}
  tl::expected<std::vector<platform::Endpoint>, AudioError> endpoints() override {
    if (audio_.list_fails) return tl::unexpected(AudioError{platform::AudioErrorKind::other, "no list"});
    std::vector<platform::Endpoint> out;
    for (const auto& d : audio_.devices) out.push_back(d.endpoint);
    return out;
  }
  std::optional<platform::Endpoint> default_endpoint(AudioFlow flow) override {
    const auto& id = flow == AudioFlow::capture ? audio_.default_capture : audio_.default_render;
    if (!id) return std::nullopt;
    for (const auto& d : audio_.devices) {
      if (d.endpoint.id == *id) return d.endpoint;
    }
    return std::nullopt;
  }
  tl::expected<platform::StreamFormat, AudioError> default_format(const platform::Endpoint& endpoint) override {
    audio_.note("format " + endpoint.id);
    return device(endpoint).format;
  }
  tl::expected<std::unique_ptr<platform::CaptureStream>, AudioError> open_stream(
      const platform::Endpoint& endpoint, const platform::StreamFormat&, platform::StreamCallbacks callbacks) override {
    audio_.note("open " + endpoint.id);
    if (audio_.on_open) audio_.on_open(endpoint.id);
    audio_.wait_gate(endpoint.id);
    const auto& d = device(endpoint);
    if (d.open_error) return tl::unexpected(*d.open_error);
    {
      std::lock_guard lock(audio_.mutex_);
      audio_.live_[endpoint.id] = std::move(callbacks);
    }
    return std::make_unique<Stream>(audio_, endpoint.id, d.start_error);
  }

 private:
  const Device& device(const platform::Endpoint& endpoint) {
    for (const auto& d : audio_.devices) {
      if (d.endpoint.id == endpoint.id) return d;
    }
    throw std::logic_error("no such scripted device: " + endpoint.id);
  }
  ScriptedAudio& audio_;
};

tl::expected<std::unique_ptr<platform::AudioContext>, AudioError> ScriptedAudio::connect() {
  note("connect");
  return std::make_unique<Context>(*this);
}

void ScriptedAudio::note(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> ScriptedAudio::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ScriptedAudio::hold_open(const std::string& id) {
  std::lock_guard lock(mutex_);
  gates_[id] = true;
}

void ScriptedAudio::hold_close(const std::string& id) {
  std::lock_guard lock(mutex_);
  close_gates_[id] = true;
}

void ScriptedAudio::release(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    gates_[id] = false;
    close_gates_[id] = false;
  }
  changed_.notify_all();
}

bool ScriptedAudio::close_gated(const std::string& id) const {
  auto it = close_gates_.find(id);
  return it != close_gates_.end() && it->second;
}

void ScriptedAudio::wait_gate(const std::string& id) {
  std::unique_lock lock(mutex_);
  waiting_[id]++;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !gates_[id]; });
  waiting_[id]--;
}

bool ScriptedAudio::waiting_at(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = waiting_.find(id);
  return it != waiting_.end() && it->second > 0;
}

std::size_t ScriptedAudio::open_streams() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

void ScriptedAudio::feed(const std::string& id, const void* samples, std::size_t count) {
  std::function<void(const void*, std::size_t)> data;
  {
    std::lock_guard lock(mutex_);
    auto it = live_.find(id);
    if (it == live_.end()) return;
    data = it->second.data;
  }
  data(samples, count);
}

void ScriptedAudio::fail(const std::string& id, AudioError error) {
  std::function<void(const AudioError&)> failure;
  {
    std::lock_guard lock(mutex_);
    auto it = live_.find(id);
    if (it == live_.end()) return;
    failure = it->second.failure;
  }
  failure(error);
}

ScriptedAudio::Device mic_device(const std::string& id, std::optional<std::string> name,
                                 platform::StreamFormat format) {
  return {platform::Endpoint{id, AudioFlow::capture, std::move(name)}, format, {}, {}};
}

ScriptedAudio::Device output_device(const std::string& id, std::optional<std::string> name,
                                    platform::StreamFormat format) {
  return {platform::Endpoint{id, AudioFlow::render, std::move(name)}, format, {}, {}};
}

}  // namespace tessaril::test
