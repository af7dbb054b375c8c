#pragma once
// A recogniser table that hands every operation to another one (whisper.cpp's,
// in the tests and benchmarks that run it), for doubles that watch or change
// a few operations and leave the rest real.
#include "local_asr/recogniser.h"

namespace tessaril::test {

class ForwardingRecogniser : public local_asr::Recogniser {
 public:
  using ModelHandle = local_asr::ModelHandle;
  using StateHandle = local_asr::StateHandle;
  using VadHandle = local_asr::VadHandle;
  using ContextParams = local_asr::ContextParams;
  using DecodeParams = local_asr::DecodeParams;

  explicit ForwardingRecogniser(local_asr::Recogniser& real) : real_(real) {}

  ModelHandle load_model(const std::string& path, const ContextParams& params) override { return real_.load_model(path, params); }
  void free_model(ModelHandle model) override { real_.free_model(model); }
  StateHandle new_state(ModelHandle model) override { return real_.new_state(model); }
  void free_state(StateHandle state) override { real_.free_state(state); }
  int full(ModelHandle model, StateHandle state, const DecodeParams& params, std::span<const float> samples) override {
    return real_.full(model, state, params, samples);
  }
  int n_segments(StateHandle state) override { return real_.n_segments(state); }
  std::optional<std::string_view> segment_text(StateHandle state, int segment) override {
    return real_.segment_text(state, segment);
  }
  float segment_no_speech(StateHandle state, int segment) override { return real_.segment_no_speech(state, segment); }
  int n_tokens(StateHandle state, int segment) override { return real_.n_tokens(state, segment); }
  std::int32_t token_id(StateHandle state, int segment, int token) override { return real_.token_id(state, segment, token); }
  int lang_id(StateHandle state) override { return real_.lang_id(state); }
  std::optional<std::string_view> lang_str(int id) override { return real_.lang_str(id); }
  int lang_max_id() override { return real_.lang_max_id(); }
  std::int32_t token_eot(ModelHandle model) override { return real_.token_eot(model); }
  int pcm_to_mel(ModelHandle model, StateHandle state, std::span<const float> samples, int n_threads) override {
    return real_.pcm_to_mel(model, state, samples, n_threads);
  }
  int detect_language(ModelHandle model, StateHandle state, int n_threads, std::span<float> probs) override {
    return real_.detect_language(model, state, n_threads, probs);
  }
  int language_of_last_decode(ModelHandle model, StateHandle state, int n_threads, std::span<float> probs) override {
    return real_.language_of_last_decode(model, state, n_threads, probs);
  }
  VadHandle vad_load(const std::string& path, int n_threads) override { return real_.vad_load(path, n_threads); }
  void vad_free(VadHandle vad) override { real_.vad_free(vad); }
  bool vad_detect(VadHandle vad, std::span<const float> samples) override { return real_.vad_detect(vad, samples); }
  std::span<const float> vad_probs(VadHandle vad) override { return real_.vad_probs(vad); }

 protected:
  local_asr::Recogniser& real_;
};

}  // namespace tessaril::test
