// The local engine on a minute of two-sided speech (espeak-ng, fed in real
// time in 0.25 s lists, as the pump hands them over), with a base-shaped
// model for the lines and a tiny-shaped one for the interim looks, all
// random weights; the language is chosen automatically. In one run: the process's CPU time per
// second of audio with the interim looks and with the looks off, beside
// whisper.cpp's own whisper_full replaying the same decodes with the same
// parameters; and the time from an utterance's cut to its line (target:
// under 1.5 s on this machine).
#include "local_asr/engine.h"

#include "support/forwarding_recogniser.h"
#include "support/log_capture.h"
#include "support/spoken.h"
#include "support/temp_dir.h"

#include <whisper.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace engine = tessaril::local_asr::engine;
using tessaril::local_asr::DecodeParams;
using tessaril::local_asr::ModelHandle;
using tessaril::local_asr::StateHandle;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One full decode the engine asked for, kept to be replayed bare.
struct Decode {
  bool line_model = false;
  DecodeParams params;
  std::vector<float> samples;
};

// whisper.cpp's table, keeping each full decode; with the looks off every
// decode on the look model (the fast one, which then makes no lines) is
// answered at once with a failure, so the engine shows no interim line.
class Watching final : public tessaril::test::ForwardingRecogniser {
 public:
  using ForwardingRecogniser::ForwardingRecogniser;
  bool looks_off = false;
  ModelHandle load_model(const std::string& path, const tessaril::local_asr::ContextParams& params) override {
    auto m = real_.load_model(path, params);
    std::lock_guard lock(mutex_);
    (loaded_++ == 0 ? fast_ : line_) = m.p;
    return m;
  }
  int full(ModelHandle model, StateHandle state, const DecodeParams& params, std::span<const float> samples) override {
    const bool line = model.p == line_;
    if (looks_off && !line && recording) return -1;
    if (recording) {
      std::lock_guard lock(mutex_);
      decodes.push_back({line, params, std::vector<float>(samples.begin(), samples.end())});
    }
    return real_.full(model, state, params, samples);
  }
  int pcm_to_mel(ModelHandle model, StateHandle state, std::span<const float> samples, int n_threads) override {
    Timed timed(*this, own_pass_ms);
    return real_.pcm_to_mel(model, state, samples, n_threads);
  }
  int detect_language(ModelHandle model, StateHandle state, int n_threads, std::span<float> probs) override {
    if (recording) ++own_pass_looks;
    Timed timed(*this, own_pass_ms);
    return real_.detect_language(model, state, n_threads, probs);
  }
  int language_of_last_decode(ModelHandle model, StateHandle state, int n_threads, std::span<float> probs) override {
    if (recording) ++looks_from_decodes;
    Timed timed(*this, from_decode_ms);
    return real_.language_of_last_decode(model, state, n_threads, probs);
  }
  bool vad_detect(tessaril::local_asr::VadHandle vad, std::span<const float> samples) override {
    Timed timed(*this, vad_ms);
    return real_.vad_detect(vad, samples);
  }
  std::vector<Decode> decodes;  // read once the engine has stopped
  std::atomic<bool> recording{false};
  // Language looks with an encoder pass of their own, and those read from a line's decode.
  std::atomic<int> own_pass_looks{0}, looks_from_decodes{0};
  // Wall time of the work besides the decodes, in microseconds, while recording.
  std::atomic<long long> own_pass_ms{0}, from_decode_ms{0}, vad_ms{0};

 private:
  struct Timed {
    Timed(Watching& w, std::atomic<long long>& sum) : w_(w), sum_(sum), began_(std::chrono::steady_clock::now()) {}
    ~Timed() {
      if (w_.recording)
        sum_ += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began_).count();
    }
    Watching& w_;
    std::atomic<long long>& sum_;
    std::chrono::steady_clock::time_point began_;
  };

 public:

 private:
  std::mutex mutex_;
  int loaded_ = 0;
  void* fast_ = nullptr;
  void* line_ = nullptr;
};

struct Recording {
  std::vector<float> you, others;
};

// A minute each side: the two take turns, 1.6 s of quiet after each turn.
Recording two_sided_minute(const fs::path& dir) {
  const char* you[] = {"Good morning, shall we start with the numbers from last week?",
                       "I think the release can go out on Thursday if the tests pass.",
                       "Can you send me the list of open questions after the call?",
                       "We should ask the design team about the new settings page.",
                       "That sounds good to me, let us meet again next Tuesday."};
  const char* others[] = {"Yes, the numbers look better than we expected for the quarter.",
                          "Thursday works, but the documentation still needs a review.",
                          "Sure, I will write them down and share them this afternoon.",
                          "I agree, they had some ideas about the layout last month.",
                          "Tuesday is fine, I will book the room for the whole team."};
  Recording r;
  const std::size_t minute = 60 * 16'000, gap = 25'600;
  for (int turn = 0; r.you.size() < minute; ++turn) {
    auto said = tessaril::test::spoken(you[turn % 5], dir / "you.wav");
    r.you.insert(r.you.end(), said.begin(), said.end());
    r.others.resize(r.you.size(), 0.0f);
    r.you.resize(r.you.size() + gap, 0.0f);
    auto answer = tessaril::test::spoken(others[turn % 5], dir / "others.wav");
    r.others.resize(r.you.size(), 0.0f);
    r.others.insert(r.others.end(), answer.begin(), answer.end());
    r.others.resize(r.others.size() + gap, 0.0f);
    r.you.resize(r.others.size(), 0.0f);
  }
  r.you.resize(minute, 0.0f);
  r.others.resize(minute, 0.0f);
  return r;
}

struct Run {
  double cpu = 0;
  std::vector<double> delays_ms;  // cut to line (or to the decode that made none)
  std::size_t lines = 0, looks = 0, line_decodes = 0;
  int own_pass_looks = 0, looks_from_decodes = 0;
  double own_pass_ms = 0, from_decode_ms = 0, vad_ms = 0;  // wall time
  std::vector<Decode> decodes;
};

Run run_engine(const Recording& rec, const fs::path& tiny, const fs::path& base, const fs::path& models, bool looks) {
  boost::asio::io_context timers;  // the clock's timers; the workers wait on it as plain threads
  tessaril::runtime::SystemClock clock(timers.get_executor());
  Watching watching(tessaril::local_asr::whisper_recogniser());
  watching.looks_off = !looks;
  auto services = engine::default_engine_services(clock);
  services.recogniser = &watching;
  engine::Stragglers stragglers;  // a decode the stop left running is counted and waited for
  services.stragglers = &stragglers;
  struct Lines final : engine::LineEvents {
    std::atomic<std::size_t> lines{0};
    void line(tessaril::live::LiveLine) override { ++lines; }
    void interim(std::optional<tessaril::live::LiveLine>) override {}
  };
  auto sink = std::make_shared<Lines>();
  engine::EngineConfig config;
  config.fast_model = tiny;
  config.accurate_model = base;
  config.models_dir = models;
  config.lines = sink;
  tessaril::test::LogCapture logs;
  auto started = engine::start(std::move(config), services);
  if (!started) {
    std::fprintf(stderr, "the engine did not start: %s\n", started.error().c_str());
    std::exit(1);
  }
  auto& e = **started;
  watching.recording = true;
  const double cpu0 = cpu_seconds();
  auto next = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < rec.you.size(); at += 4'000) {
    const auto end = std::min(at + 4'000, rec.you.size());
    (void)e.inputs.you.try_send(std::vector<float>(rec.you.begin() + at, rec.you.begin() + end));
    (void)e.inputs.others.try_send(std::vector<float>(rec.others.begin() + at, rec.others.begin() + end));
    next += std::chrono::milliseconds(250);
    std::this_thread::sleep_until(next);
  }
  e.stop();
  if (!stragglers.wait(clock, std::chrono::minutes(2))) {
    std::fprintf(stderr, "a worker was still decoding two minutes after the stop\n");
    std::exit(1);
  }
  Run out;
  out.cpu = cpu_seconds() - cpu0;
  watching.recording = false;
  started->reset();
  out.lines = sink->lines;
  static const std::regex took(R"(ms of voice \((\d+) ms, no-speech)");
  for (const auto& l : logs.lines()) {
    std::smatch m;
    if (std::regex_search(l.text, m, took)) out.delays_ms.push_back(std::stod(m[1]));
  }
  for (const auto& d : watching.decodes) (d.line_model ? out.line_decodes : out.looks) += 1;
  out.decodes = std::move(watching.decodes);
  out.own_pass_looks = watching.own_pass_looks;
  out.looks_from_decodes = watching.looks_from_decodes;
  out.own_pass_ms = static_cast<double>(watching.own_pass_ms) / 1000.0;
  out.from_decode_ms = static_cast<double>(watching.from_decode_ms) / 1000.0;
  out.vad_ms = static_cast<double>(watching.vad_ms) / 1000.0;
  return out;
}

struct Bare {
  double cpu = 0;
  // Of the line decodes alone: wall time and tokens written, each decode. A
  // line cannot come sooner than its bare decode, so these are the delay's floor.
  std::vector<double> line_ms;
  std::vector<double> line_tokens;
  // The same line decodes once more without the fall-back to higher
  // temperatures, which random weights set off far more often than trained ones.
  std::vector<double> line_ms_no_fallback;
};

// The same decodes through whisper.cpp's own whisper_full, one context each model.
Bare replay_bare(const std::vector<Decode>& decodes, const fs::path& tiny, const fs::path& base) {
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  cp.flash_attn = false;
  whisper_context* fast = whisper_init_from_file_with_params(tiny.c_str(), cp);
  whisper_context* line = whisper_init_from_file_with_params(base.c_str(), cp);
  if (!fast || !line) {
    std::fprintf(stderr, "whisper.cpp did not load the models\n");
    std::exit(1);
  }
  Bare bare;
  double extra_cpu = 0;  // of the decodes without fall-back, kept out of the baseline
  const double cpu0 = cpu_seconds();
  for (const auto& d : decodes) {
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = d.params.best_of;
    p.n_threads = d.params.n_threads;
    p.language = d.params.language ? d.params.language->c_str() : "auto";
    p.no_context = d.params.no_context;
    p.single_segment = d.params.single_segment;
    p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = false;
    p.suppress_blank = d.params.suppress_blank;
    p.temperature_inc = d.params.temperature_inc;
    if (!d.params.prompt_tokens.empty()) {
      p.prompt_tokens = d.params.prompt_tokens.data();
      p.prompt_n_tokens = static_cast<int>(d.params.prompt_tokens.size());
    }
    p.audio_ctx = d.params.audio_ctx;
    whisper_context* ctx = d.line_model ? line : fast;
    const auto began = std::chrono::steady_clock::now();
    const int failed = whisper_full(ctx, p, d.samples.data(), static_cast<int>(d.samples.size()));
    if (!d.line_model || failed != 0) continue;
    bare.line_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    int tokens = 0;
    for (int i = 0; i < whisper_full_n_segments(ctx); ++i) tokens += whisper_full_n_tokens(ctx, i);
    bare.line_tokens.push_back(tokens);
    p.temperature_inc = 0.0f;
    const double extra0 = cpu_seconds();
    const auto again = std::chrono::steady_clock::now();
    if (whisper_full(ctx, p, d.samples.data(), static_cast<int>(d.samples.size())) == 0)
      bare.line_ms_no_fallback.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - again).count());
    extra_cpu += cpu_seconds() - extra0;
  }
  bare.cpu = cpu_seconds() - cpu0 - extra_cpu;
  whisper_free(fast);
  whisper_free(line);
  return bare;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

fs::path model(const char* shape) {
  const fs::path path = fs::path(TESSARIL_BENCH_MODELS) / (std::string("ggml-random-") + shape + ".bin");
  if (!fs::exists(path)) {
    fs::create_directories(path.parent_path());
    const std::string command =
        std::string(TESSARIL_PYTHON3) + " " + TESSARIL_MODEL_WRITER + " " + shape + " '" + path.string() + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "the %s-shaped model could not be written\n", shape);
      std::exit(1);
    }
  }
  return path;
}

}  // namespace

int main() {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  const auto tiny = model("tiny");
  const auto base = model("base");
  tessaril::test::TempDir dir("engine-bench");
  const auto rec = two_sided_minute(dir.path());
  if (rec.you.empty()) {
    std::fprintf(stderr, "espeak-ng gave no speech\n");
    return 1;
  }
  const double audio_s = static_cast<double>(rec.you.size()) / 16'000.0;
  std::printf("local engine, %.0f s of two-sided speech fed in real time, base-shaped line model, tiny-shaped interim looks, "
              "%d decode threads\n",
              audio_s, engine::thread_count(engine::logical_processors()));
  for (const bool looks : {true, false}) {
    const auto run = run_engine(rec, tiny, base, dir / "models", looks);
    const auto replayed = replay_bare(run.decodes, tiny, base);
    const double bare = replayed.cpu;
    std::printf("  looks %s: %zu line decodes, %zu look decodes, %zu lines\n", looks ? "on " : "off", run.line_decodes,
                run.looks, run.lines);
    std::printf("    language looks: %d with an encoder pass of their own (%.0f ms), %d read from a line's decode (%.0f ms); "
                "voice detector %.0f ms (wall time)\n",
                run.own_pass_looks, run.own_pass_ms, run.looks_from_decodes, run.from_decode_ms, run.vad_ms);
    std::printf("    engine:            %6.3f CPU s per audio s (%.1f CPU s)\n", run.cpu / audio_s, run.cpu);
    std::printf("    bare whisper_full: %6.3f CPU s per audio s (%.1f CPU s, the same decodes replayed)\n",
                bare / audio_s, bare);
    std::printf("    ratio engine/bare: %.2fx\n", bare > 0 ? run.cpu / bare : 0.0);
    std::printf("    cut to line: median %.0f ms, 90th %.0f ms, max %.0f ms over %zu utterances (target: under 1500 ms)\n",
                percentile(run.delays_ms, 0.5), percentile(run.delays_ms, 0.9), percentile(run.delays_ms, 1.0),
                run.delays_ms.size());
    std::printf("    bare line decode alone: median %.0f ms, max %.0f ms, median %.0f tokens written per decode\n",
                percentile(replayed.line_ms, 0.5), percentile(replayed.line_ms, 1.0),
                percentile(replayed.line_tokens, 0.5));
    std::printf("    bare line decode without the temperature fall-back: median %.0f ms, max %.0f ms\n",
                percentile(replayed.line_ms_no_fallback, 0.5), percentile(replayed.line_ms_no_fallback, 1.0));
  }
  return 0;
}
