#pragma once
// The recogniser side of the local engine: a loaded model, its decoding
// states (`Decoder`, each warmed up once and used by one decode at a time),
// the gate that lets one line decode run at a time, and the one decode that
// every interim look, language look and line uses.
#include "local_asr/recogniser.h"
#include "runtime/result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaril::local_asr::engine {

// A model context shared by its decoders; the last share frees it.
class LoadedModel {
 public:
  LoadedModel(Recogniser& recogniser, ModelHandle handle) : recogniser_(recogniser), handle_(handle) {}
  ~LoadedModel() { recogniser_.free_model(handle_); }
  LoadedModel(const LoadedModel&) = delete;
  LoadedModel& operator=(const LoadedModel&) = delete;

  Recogniser& recogniser() const { return recogniser_; }
  ModelHandle handle() const { return handle_; }

 private:
  Recogniser& recogniser_;
  ModelHandle handle_;
};
using Model = std::shared_ptr<LoadedModel>;

// One decoding state with a share of its model. A decode holds `mutex` for
// its whole run. The last share frees the state, then lets the model go.
class Decoder {
 public:
  Decoder(Model model, StateHandle state) : model_(std::move(model)), state_(state) {}
  ~Decoder() { model_->recogniser().free_state(state_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  const LoadedModel& model() const { return *model_; }
  StateHandle state() const { return state_; }
  std::mutex mutex;

 private:
  Model model_;
  StateHandle state_;
};
using DecoderRef = std::shared_ptr<Decoder>;

// One line decode (with its language choice) at a time across both sides;
// interim looks run only when they can take it at once and no line waits.
struct DecodeGate {
  std::atomic<std::uint64_t> waiting_lines{0};
  std::mutex lock;
};

struct DecodeResult {
  std::string text;                  // every segment's text, joined; bad UTF-8 replaced
  std::vector<std::int32_t> tokens;  // every segment's token ids, in order
  std::optional<std::string> language;  // detected, only when the decode had none
  float no_speech = 0.0f;               // the greatest of the segments'
};

inline constexpr std::size_t min_decode_samples = 1600;  // 0.1 s
inline constexpr std::size_t sample_rate = 16000;

// The encoder positions for a buffer: 50 a second plus 128, in steps of 64,
// at most the model's 1500.
int audio_context_for(std::size_t samples);

// A model file, loaded with the processor only (no GPU, no flash attention).
runtime::Result<Model> load_model(Recogniser& recogniser, const std::string& path);

// A decoding state on the model, warmed up with one decode of `warm_up` in English.
runtime::Result<DecoderRef> new_decoder(const Model& model, std::span<const float> warm_up, int n_threads);

// One decode; the caller holds the decoder's mutex. None for fewer than 1,600
// samples and for a decode that failed.
std::optional<DecodeResult> decode(const LoadedModel& model, StateHandle state, std::span<const float> samples,
                                   const std::optional<std::string>& language, int n_threads, float temperature_inc,
                                   const std::vector<std::int32_t>& prompt);

}  // namespace tessaril::local_asr::engine
