#include "local_asr/decoder.h"

#include "runtime/log.h"
#include "runtime/text.h"

#include <algorithm>

namespace tessaril::local_asr::engine {

int audio_context_for(std::size_t samples) {
  const float seconds = static_cast<float>(samples) / static_cast<float>(sample_rate);
  const int positions = static_cast<int>(seconds * 50.0f);
  const int steps = (positions + 128 + 63) / 64;
  return std::min(1500, 64 * steps);
}

runtime::Result<Model> load_model(Recogniser& recogniser, const std::string& path) {
  if (path.find('\0') != std::string::npos || tessaril::text::utf8_lossy(path) != path)
    return tl::unexpected(std::string("the path is not valid text"));
  ContextParams params;  // processor only: no GPU, no flash attention, no DTW
  const ModelHandle handle = recogniser.load_model(path, params);
  if (!handle) return tl::unexpected("the recogniser could not load " + path);
  return std::make_shared<LoadedModel>(recogniser, handle);
}

runtime::Result<DecoderRef> new_decoder(const Model& model, std::span<const float> warm_up, int n_threads) {
  const StateHandle state = model->recogniser().new_state(model->handle());
  if (!state) return tl::unexpected(std::string("the speech model could not be set up: no decoding state could be made"));
  auto decoder = std::make_shared<Decoder>(model, state);
  {
    std::lock_guard lock(decoder->mutex);
    (void)decode(*model, state, warm_up, std::string("en"), n_threads, 0.0f, {});  // a warm-up: its words are not wanted
  }
  return decoder;
}

std::optional<DecodeResult> decode(const LoadedModel& model, StateHandle state, std::span<const float> samples,
                                   const std::optional<std::string>& language, int n_threads, float temperature_inc,
                                   const std::vector<std::int32_t>& prompt) {
  if (samples.size() < min_decode_samples) return std::nullopt;
  Recogniser& r = model.recogniser();
  DecodeParams params;
  params.n_threads = n_threads;
  params.language = language;
  params.temperature_inc = temperature_inc;
  params.prompt_tokens = prompt;
  params.audio_ctx = audio_context_for(samples.size());
  const int rc = r.full(model.handle(), state, params, samples);
  if (rc != 0) {
    log::get("local_asr::engine")->debug("a live decode failed: the recogniser returned {}", rc);
    return std::nullopt;
  }
  DecodeResult result;
  const int segments = r.n_segments(state);
  for (int i = 0; i < segments; ++i) {
    if (auto text = r.segment_text(state, i)) result.text += tessaril::text::utf8_lossy(*text);
    const int tokens = r.n_tokens(state, i);
    for (int j = 0; j < tokens; ++j) result.tokens.push_back(r.token_id(state, i, j));
    result.no_speech = std::max(result.no_speech, r.segment_no_speech(state, i));
  }
  if (!language) {
    if (auto code = r.lang_str(r.lang_id(state))) result.language = std::string(*code);
  }
  return result;
}

}  // namespace tessaril::local_asr::engine
