#pragma once
// A recogniser table that decodes nothing: it hands out handles, answers
// every decode with the result a test sets, and records every call, so the
// engine's logic is tested without whisper.cpp.
#include "local_asr/recogniser.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tessaril::test {

class FakeRecogniser final : public local_asr::Recogniser {
 public:
  struct Segment {
    std::optional<std::string> text;  // none: the recogniser gives a null text
    std::vector<std::int32_t> tokens;
    float no_speech = 0.0f;
  };
  struct FullCall {
    void* model;
    void* state;
    local_asr::DecodeParams params;
    std::size_t samples;
  };

  // What the next decodes give: the queued results one by one (each taking
  // the place of `segments`), then `segments` again and again.
  std::vector<Segment> segments;
  std::deque<std::vector<Segment>> queued;
  // Runs inside every decode (a test moves its clock there).
  std::function<void(const local_asr::DecodeParams&, std::size_t samples)> on_full;
  int full_result = 0;
  int detected_lang = 0;          // lang_id of a decode
  bool refuse_load = false;
  bool refuse_state = false;

  std::vector<std::string> loaded_paths;
  std::vector<local_asr::ContextParams> context_params;
  std::vector<FullCall> full_calls;
  std::vector<std::string> events;  // "load m1", "state s1 m1", "free state s1", "free model m1", ...
  // `events` while other threads may still add to it.
  std::vector<std::string> events_so_far() {
    std::lock_guard lock(mutex_);
    return events;
  }

  local_asr::ModelHandle load_model(const std::string& path, const local_asr::ContextParams& params) override {
    std::lock_guard lock(mutex_);
    loaded_paths.push_back(path);
    context_params.push_back(params);
    if (refuse_load) return {};
    void* id = next_id("m");
    events.push_back("load " + names_[id]);
    return local_asr::ModelHandle{id};
  }
  void free_model(local_asr::ModelHandle model) override {
    std::lock_guard lock(mutex_);
    events.push_back("free model " + names_[model.p]);
  }
  local_asr::StateHandle new_state(local_asr::ModelHandle model) override {
    std::lock_guard lock(mutex_);
    if (refuse_state) return {};
    void* id = next_id("s");
    events.push_back("state " + names_[id] + " " + names_[model.p]);
    return local_asr::StateHandle{id};
  }
  void free_state(local_asr::StateHandle state) override {
    std::lock_guard lock(mutex_);
    events.push_back("free state " + names_[state.p]);
  }
  int full(local_asr::ModelHandle model, local_asr::StateHandle state, const local_asr::DecodeParams& params,
           std::span<const float> samples) override {
    {
      std::lock_guard lock(mutex_);
      full_calls.push_back(FullCall{model.p, state.p, params, samples.size()});
      if (!queued.empty()) {
        segments = std::move(queued.front());
        queued.pop_front();
      }
    }
    if (on_full) on_full(params, samples.size());
    return full_result;
  }
  int n_segments(local_asr::StateHandle) override { return static_cast<int>(segments.size()); }
  std::optional<std::string_view> segment_text(local_asr::StateHandle, int i) override {
    const auto& t = segments.at(static_cast<std::size_t>(i)).text;
    if (!t) return std::nullopt;
    return std::string_view(*t);
  }
  float segment_no_speech(local_asr::StateHandle, int i) override { return segments.at(static_cast<std::size_t>(i)).no_speech; }
  int n_tokens(local_asr::StateHandle, int i) override {
    return static_cast<int>(segments.at(static_cast<std::size_t>(i)).tokens.size());
  }
  std::int32_t token_id(local_asr::StateHandle, int i, int j) override {
    return segments.at(static_cast<std::size_t>(i)).tokens.at(static_cast<std::size_t>(j));
  }
  int lang_id(local_asr::StateHandle) override { return detected_lang; }
  std::optional<std::string_view> lang_str(int id) override {
    if (id < 0 || id >= static_cast<int>(languages.size())) return std::nullopt;
    return std::string_view(languages[static_cast<std::size_t>(id)]);
  }
  int lang_max_id() override { return static_cast<int>(languages.size()) - 1; }
  std::int32_t token_eot(local_asr::ModelHandle) override { return eot; }

  // The language look: probabilities a test sets, one per language.
  std::vector<float> language_probs;
  int pcm_to_mel(local_asr::ModelHandle, local_asr::StateHandle, std::span<const float>, int) override { return 0; }
  int language_looks = 0;
  bool look_fails = false;
  std::vector<void*> look_states;  // the state of each language look
  int detect_language(local_asr::ModelHandle, local_asr::StateHandle state, int, std::span<float> probs) override {
    ++language_looks;
    look_states.push_back(state.p);
    if (look_fails) return -1;
    int best = -1;
    for (std::size_t i = 0; i < probs.size(); ++i) {
      probs[i] = i < language_probs.size() ? language_probs[i] : 0.0f;
      if (best < 0 || probs[i] > probs[static_cast<std::size_t>(best)]) best = static_cast<int>(i);
    }
    return best;
  }

  // The look from the last decode's encoder pass: the same probabilities,
  // counted apart, since it costs no encoder pass of its own.
  int looks_from_decodes = 0;
  std::vector<void*> looks_from_decode_states;
  int language_of_last_decode(local_asr::ModelHandle model, local_asr::StateHandle state, int n_threads,
                              std::span<float> probs) override {
    ++looks_from_decodes;
    looks_from_decode_states.push_back(state.p);
    const int best = detect_language(model, state, n_threads, probs);
    --language_looks;  // counted above as a look of its own
    look_states.pop_back();
    return best;
  }
  // Encoder passes so far: one in every decode, one in every look of its own.
  std::size_t encoder_passes() const { return full_calls.size() + static_cast<std::size_t>(language_looks); }

  local_asr::VadHandle vad_load(const std::string&, int) override {
    std::lock_guard lock(mutex_);
    return local_asr::VadHandle{next_id("v")};
  }
  void vad_free(local_asr::VadHandle) override { ++vad_frees; }
  bool vad_detect(local_asr::VadHandle, std::span<const float> window) override {
    std::lock_guard lock(mutex_);
    vad_windows.push_back(window.size());
    return !vad_fails;
  }
  std::span<const float> vad_probs(local_asr::VadHandle) override { return vad_result; }
  std::vector<float> vad_result;  // the frames' speech probabilities every detection gives
  bool vad_fails = false;
  std::vector<std::size_t> vad_windows;  // the window length of each detection
  std::atomic<int> vad_frees{0};

  std::vector<std::string> languages{"en", "zh", "de", "es", "ru"};
  std::int32_t eot = 50257;

 private:
  void* next_id(const char* kind) {
    auto* id = reinterpret_cast<void*>(++counter_);
    names_[id] = kind + std::to_string(counter_);
    return id;
  }
  std::mutex mutex_;
  std::uintptr_t counter_ = 0;
  std::map<void*, std::string> names_;
};

}  // namespace tessaril::test
