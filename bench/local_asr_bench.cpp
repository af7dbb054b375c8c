// One decode through the local engine (its parameters, the recogniser table,
// the reading of segments, tokens and no-speech probabilities) beside
// whisper.cpp's own whisper_full_with_state on the same window with the same
// parameters, in one run, on base-shaped random weights. Prints the ratio of
// the medians (target: within 1.05x).
#include "local_asr/decoder.h"
#include "support/noisy_tone.h"

#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace engine = tessaril::local_asr::engine;

std::vector<float> window(std::size_t n) { return tessaril::test::noisy_tone(n, 0.05f, 99); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path model_path = fs::path(TESSARIL_BENCH_MODELS) / "ggml-random-base.bin";
  if (!fs::exists(model_path)) {
    fs::create_directories(model_path.parent_path());
    const std::string command = std::string(TESSARIL_PYTHON3) + " " + TESSARIL_MODEL_WRITER + " base '" +
                                model_path.string() + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "the base-shaped model could not be written\n");
      return 1;
    }
  }

  auto& table = tessaril::local_asr::whisper_recogniser();
  auto model = engine::load_model(table, model_path.string());
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().c_str());
    return 1;
  }
  const int threads = 4;
  auto decoder = engine::new_decoder(*model, std::vector<float>(16'000, 0.0f), threads);
  if (!decoder) return 1;
  whisper_context* ctx = static_cast<whisper_context*>((*model)->handle().p);
  whisper_state* state = static_cast<whisper_state*>((*decoder)->state().p);

  const auto samples = window(8 * 16'000);  // an 8 s utterance
  // whisper.cpp's own call with the parameters our decode sets.
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.n_threads = threads;
  params.language = "en";
  params.no_context = true;
  params.single_segment = true;
  params.print_special = params.print_progress = params.print_realtime = params.print_timestamps = false;
  params.suppress_blank = true;
  params.temperature_inc = 0.0f;
  params.audio_ctx = engine::audio_context_for(samples.size());

  std::vector<double> ours, bare;
  std::size_t our_tokens = 0, bare_tokens = 0;
  bool same = true;
  const int rounds = 7;
  std::lock_guard lock((*decoder)->mutex);
  for (int round = 0; round < rounds; ++round) {
    auto t0 = Clock::now();
    auto result = engine::decode(**model, (*decoder)->state(), samples, std::string("en"), threads, 0.0f, {});
    auto t1 = Clock::now();
    const int rc = whisper_full_with_state(ctx, state, params, samples.data(), static_cast<int>(samples.size()));
    std::vector<std::int32_t> tokens;
    std::string text;
    float no_speech = 0.0f;
    for (int i = 0; i < whisper_full_n_segments_from_state(state); ++i) {
      if (const char* t = whisper_full_get_segment_text_from_state(state, i)) text += t;
      for (int j = 0; j < whisper_full_n_tokens_from_state(state, i); ++j)
        tokens.push_back(whisper_full_get_token_id_from_state(state, i, j));
      no_speech = std::max(no_speech, whisper_full_get_segment_no_speech_prob_from_state(state, i));
    }
    auto t2 = Clock::now();
    if (!result || rc != 0) {
      std::fprintf(stderr, "a decode failed\n");
      return 1;
    }
    our_tokens = result->tokens.size();
    bare_tokens = tokens.size();
    same = same && result->tokens == tokens;
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    bare.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  const double a = median(ours), b = median(bare);
  std::printf("local_asr decode, 8 s window, base-shaped model, %d threads, %d rounds\n", threads, rounds);
  std::printf("  ours (engine::decode):         %8.1f ms median, %zu tokens\n", a, our_tokens);
  std::printf("  bare whisper_full_with_state:  %8.1f ms median, %zu tokens\n", b, bare_tokens);
  std::printf("  the same tokens every round: %s\n", same ? "yes" : "no");
  std::printf("  ratio ours/bare: %.3fx (target: within 1.05x)\n", a / b);
  return 0;
}
