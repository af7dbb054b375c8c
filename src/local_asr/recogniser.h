#pragma once
// The speech recogniser as the local engine sees it: a small table of
// operations over whisper.cpp (one model context shared by several decoding
// states, one full decode, the readers of its result, the language look and
// the voice-activity detector). The real table is the only code that speaks
// to whisper.cpp; tests put a fake in its place.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::local_asr {

// Handles the table hands out; only the table that made one reads it.
struct ModelHandle {
  void* p = nullptr;
  explicit operator bool() const { return p != nullptr; }
};
struct StateHandle {
  void* p = nullptr;
  explicit operator bool() const { return p != nullptr; }
};
struct VadHandle {
  void* p = nullptr;
  explicit operator bool() const { return p != nullptr; }
};

// How a model context is made.
struct ContextParams {
  bool use_gpu = false;
  bool flash_attn = false;
  int gpu_device = 0;
  bool dtw_token_timestamps = false;
  bool dtw_aheads_none = true;   // no alignment-heads preset, no heads of our own
  int dtw_n_top = -1;
  std::size_t dtw_mem_size = 128u * 1024 * 1024;  // bytes
};

// One greedy decode; every other setting of the recogniser keeps its default.
struct DecodeParams {
  int n_threads = 1;
  std::optional<std::string> language;  // none: detected ("auto")
  bool no_context = true;
  bool single_segment = true;
  bool suppress_blank = true;
  int best_of = 1;
  float temperature_inc = 0.0f;
  std::vector<std::int32_t> prompt_tokens;  // given to the decoder only when not empty
  int audio_ctx = 0;                        // encoder positions (0: the model's whole window)
};

class Recogniser {
 public:
  virtual ~Recogniser() = default;

  // A model context without a decoding state; empty when it does not load.
  virtual ModelHandle load_model(const std::string& path, const ContextParams& params) = 0;
  virtual void free_model(ModelHandle model) = 0;
  // A decoding state on a model; empty when none can be made.
  virtual StateHandle new_state(ModelHandle model) = 0;
  virtual void free_state(StateHandle state) = 0;

  // One decode of the samples (16 kHz mono floats) in the state; 0 on success.
  virtual int full(ModelHandle model, StateHandle state, const DecodeParams& params, std::span<const float> samples) = 0;
  // The result of the state's last decode.
  virtual int n_segments(StateHandle state) = 0;
  virtual std::optional<std::string_view> segment_text(StateHandle state, int segment) = 0;
  virtual float segment_no_speech(StateHandle state, int segment) = 0;
  virtual int n_tokens(StateHandle state, int segment) = 0;
  virtual std::int32_t token_id(StateHandle state, int segment, int token) = 0;
  virtual int lang_id(StateHandle state) = 0;  // of the last decode

  // Languages by number: the code ("en") or none; the highest number.
  virtual std::optional<std::string_view> lang_str(int id) = 0;
  virtual int lang_max_id() = 0;
  virtual std::int32_t token_eot(ModelHandle model) = 0;

  // The language look: the samples' spectrogram into the state, then one
  // probability per language (lang_max_id() + 1 of them); the most likely
  // language's number, or negative on failure.
  virtual int pcm_to_mel(ModelHandle model, StateHandle state, std::span<const float> samples, int n_threads) = 0;
  virtual int detect_language(ModelHandle model, StateHandle state, int n_threads, std::span<float> probs) = 0;
  // The same probabilities for the audio of the state's last decode, read
  // from the encoder pass that decode made (no pass of its own, only one
  // decoder step); call it only after a decode on the state succeeded.
  virtual int language_of_last_decode(ModelHandle model, StateHandle state, int n_threads, std::span<float> probs) = 0;

  // The voice-activity detector: a context from a model file, the speech
  // probability of each of its frames for the given samples.
  virtual VadHandle vad_load(const std::string& path, int n_threads) = 0;
  virtual void vad_free(VadHandle vad) = 0;
  virtual bool vad_detect(VadHandle vad, std::span<const float> samples) = 0;
  virtual std::span<const float> vad_probs(VadHandle vad) = 0;
};

// The table over whisper.cpp, for the whole process (it keeps no state of its own).
Recogniser& whisper_recogniser();

}  // namespace tessaril::local_asr
