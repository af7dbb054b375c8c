// The recogniser table over whisper.cpp: the one file that includes whisper.h.
#include "local_asr/recogniser.h"

#include "runtime/log.h"

#include <whisper.h>

#include <cmath>
#include <limits>

namespace tessaril::local_asr {
namespace {

whisper_context* ctx(ModelHandle m) { return static_cast<whisper_context*>(m.p); }
whisper_state* st(StateHandle s) { return static_cast<whisper_state*>(s.p); }
whisper_vad_context* vctx(VadHandle v) { return static_cast<whisper_vad_context*>(v.p); }

// whisper.cpp's own messages (model loading, buffer sizes) go to the
// engine's log at debug level instead of standard error.
void forward_log(ggml_log_level, const char* text, void*) {
  std::string_view line(text ? text : "");
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.empty()) log::get("local_asr::engine")->debug("whisper: {}", line);
}

class WhisperRecogniser final : public Recogniser {
 public:
  WhisperRecogniser() { whisper_log_set(forward_log, nullptr); }

  ModelHandle load_model(const std::string& path, const ContextParams& p) override {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = p.use_gpu;
    params.flash_attn = p.flash_attn;
    params.gpu_device = p.gpu_device;
    params.dtw_token_timestamps = p.dtw_token_timestamps;
    if (p.dtw_aheads_none) {
      params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
      params.dtw_aheads = whisper_aheads{0, nullptr};
    }
    params.dtw_n_top = p.dtw_n_top;
    params.dtw_mem_size = p.dtw_mem_size;
    return ModelHandle{whisper_init_from_file_with_params_no_state(path.c_str(), params)};
  }
  void free_model(ModelHandle model) override { whisper_free(ctx(model)); }
  StateHandle new_state(ModelHandle model) override { return StateHandle{whisper_init_state(ctx(model))}; }
  void free_state(StateHandle state) override { whisper_free_state(st(state)); }

  int full(ModelHandle model, StateHandle state, const DecodeParams& p, std::span<const float> samples) override {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = p.best_of;
    params.n_threads = p.n_threads;
    params.language = p.language ? p.language->c_str() : "auto";
    params.no_context = p.no_context;
    params.single_segment = p.single_segment;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_blank = p.suppress_blank;
    params.temperature_inc = p.temperature_inc;
    if (!p.prompt_tokens.empty()) {
      params.prompt_tokens = p.prompt_tokens.data();
      params.prompt_n_tokens = static_cast<int>(p.prompt_tokens.size());
    }
    params.audio_ctx = p.audio_ctx;
    return whisper_full_with_state(ctx(model), st(state), params, samples.data(), static_cast<int>(samples.size()));
  }
  int n_segments(StateHandle state) override { return whisper_full_n_segments_from_state(st(state)); }
  std::optional<std::string_view> segment_text(StateHandle state, int segment) override {
    const char* text = whisper_full_get_segment_text_from_state(st(state), segment);
    if (!text) return std::nullopt;
    return std::string_view(text);
  }
  float segment_no_speech(StateHandle state, int segment) override {
    return whisper_full_get_segment_no_speech_prob_from_state(st(state), segment);
  }
  int n_tokens(StateHandle state, int segment) override { return whisper_full_n_tokens_from_state(st(state), segment); }
  std::int32_t token_id(StateHandle state, int segment, int token) override {
    return whisper_full_get_token_id_from_state(st(state), segment, token);
  }
  int lang_id(StateHandle state) override { return whisper_full_lang_id_from_state(st(state)); }

  std::optional<std::string_view> lang_str(int id) override {
    const char* code = whisper_lang_str(id);
    if (!code) return std::nullopt;
    return std::string_view(code);
  }
  int lang_max_id() override { return whisper_lang_max_id(); }
  std::int32_t token_eot(ModelHandle model) override { return whisper_token_eot(ctx(model)); }

  int pcm_to_mel(ModelHandle model, StateHandle state, std::span<const float> samples, int n_threads) override {
    return whisper_pcm_to_mel_with_state(ctx(model), st(state), samples.data(), static_cast<int>(samples.size()),
                                         n_threads);
  }
  int detect_language(ModelHandle model, StateHandle state, int n_threads, std::span<float> probs) override {
    if (probs.size() < static_cast<std::size_t>(whisper_lang_max_id() + 1)) return -1;
    return whisper_lang_auto_detect_with_state(ctx(model), st(state), 0, n_threads, probs.data());
  }
  // whisper_lang_auto_detect_with_state without its encoder pass: the
  // decode's own encoder output is still in the state (only an encode writes
  // it), so one decoder step from the start-of-transcript token gives the
  // language tokens' logits, turned into probabilities the way it does.
  int language_of_last_decode(ModelHandle model, StateHandle state, int n_threads, std::span<float> probs) override {
    const int max_id = whisper_lang_max_id();
    if (probs.size() < static_cast<std::size_t>(max_id + 1)) return -1;
    whisper_context* c = ctx(model);
    const whisper_token sot = whisper_token_sot(c);
    if (whisper_decode_with_state(c, st(state), &sot, 1, 0, n_threads) != 0) return -7;
    const float* logits = whisper_get_logits_from_state(st(state));
    const int n_vocab = whisper_n_vocab(c);
    if (!logits || whisper_token_lang(c, max_id) >= n_vocab) return -8;
    float top = -std::numeric_limits<float>::infinity();
    int best = 0;
    for (int id = 0; id <= max_id; ++id) {
      const float l = logits[whisper_token_lang(c, id)];
      if (l > top) {
        top = l;
        best = id;
      }
    }
    double sum = 0.0;
    for (int id = 0; id <= max_id; ++id) sum += std::exp(static_cast<double>(logits[whisper_token_lang(c, id)] - top));
    for (int id = 0; id <= max_id; ++id)
      probs[static_cast<std::size_t>(id)] =
          static_cast<float>(std::exp(static_cast<double>(logits[whisper_token_lang(c, id)] - top)) / sum);
    return best;
  }

  VadHandle vad_load(const std::string& path, int n_threads) override {
    whisper_vad_context_params params = whisper_vad_default_context_params();
    params.n_threads = n_threads;
    params.use_gpu = false;
    return VadHandle{whisper_vad_init_from_file_with_params(path.c_str(), params)};
  }
  void vad_free(VadHandle vad) override { whisper_vad_free(vctx(vad)); }
  bool vad_detect(VadHandle vad, std::span<const float> samples) override {
    return whisper_vad_detect_speech(vctx(vad), samples.data(), static_cast<int>(samples.size()));
  }
  std::span<const float> vad_probs(VadHandle vad) override {
    const int n = whisper_vad_n_probs(vctx(vad));
    const float* p = whisper_vad_probs(vctx(vad));
    if (!p || n <= 0) return {};
    return std::span<const float>(p, static_cast<std::size_t>(n));
  }
};

}  // namespace

Recogniser& whisper_recogniser() {
  static WhisperRecogniser table;
  return table;
}

}  // namespace tessaril::local_asr
