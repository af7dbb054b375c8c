#include "local_asr/engine.h"

#include "local_asr/models.h"
#include "local_asr/voice_detector.h"
#include "runtime/log.h"
#include "runtime/thread_wait.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace tessaril::local_asr::engine {
namespace {

using namespace std::chrono_literals;


constexpr auto receive_limit = 100ms;
constexpr auto fresh_after = 20ms;
constexpr auto stop_poll = 20ms;

struct Sides {
  const char* label;
  const char* thread_name;  // Linux keeps 15 characters of a thread's name
};
constexpr Sides sides[] = {{"You", "tessaril-you"}, {"Others", "tessaril-others"}};

// The side's detector: the carried file in the models folder, opened by the recogniser.
runtime::Result<std::unique_ptr<VadTail>> side_detector(const EngineConfig& config, const EngineServices& s) {
  auto path = ensure_voice_detector(config.models_dir, s.carried_detector);
  if (!path) return tl::unexpected(path.error());
  const VadHandle vad = s.recogniser->vad_load(path->string(), 1);
  if (!vad) return tl::unexpected(std::string("the voice detector could not be loaded: the recogniser refused ") +
                                  path->filename().string());
  return std::make_unique<VadTail>(*s.recogniser, vad);
}

}  // namespace

int thread_count(unsigned processors) {
  if (processors < 4) return 2;
  int n = static_cast<int>(processors / 2);
  n -= n % 2;
  return std::clamp(n, 2, 6);
}

unsigned logical_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

EngineServices default_engine_services(runtime::Clock& clock) {
  EngineServices s;
  s.recogniser = &whisper_recogniser();
  s.clock = &clock;
  s.processors = logical_processors();
  s.carried_detector = carried_voice_detector;
  s.start_thread = [](const std::string& name, std::function<void()> body, std::string& error) -> std::optional<std::thread> {
    try {
      std::thread t([name, body = std::move(body)] {
        pthread_setname_np(pthread_self(), name.c_str());
        body();
      });
      return t;
    } catch (const std::system_error& e) {
      error = e.what();
      return std::nullopt;
    }
  };
  return s;
}

runtime::Result<std::unique_ptr<LocalEngine>> start(EngineConfig config, const EngineServices& s) {
  using Failed = tl::unexpected<std::string>;
  Recogniser& r = *s.recogniser;
  // 1-2. The models.
  auto fast_model = load_model(r, config.fast_model.string());
  if (!fast_model) return Failed("the speech model could not be loaded: " + fast_model.error());
  std::optional<Model> accurate_model;
  if (config.accurate_model) {
    auto loaded = load_model(r, config.accurate_model->string());
    if (loaded) {
      accurate_model = std::move(*loaded);
    } else {
      log::get("local_asr::engine")->warn("the speech model could not be loaded: {}; lines come from the fast model", loaded.error());
    }
  }
  // 3-6. Threads, gate, warm-up, the fast decoder.
  const int threads = thread_count(s.processors);
  auto gate = std::make_shared<DecodeGate>();
  const std::vector<float> warm_up(16'000, 0.0f);
  auto fast = new_decoder(*fast_model, warm_up, threads);
  if (!fast) return Failed(fast.error());
  // 7. The accurate decoder.
  DecoderRef accurate;
  if (accurate_model) {
    auto made = new_decoder(*accurate_model, warm_up, threads);
    if (made) {
      accurate = std::move(*made);
    } else {
      log::get("local_asr::engine")->warn("{}; lines come from the fast model", made.error());
    }
    accurate_model.reset();
  }
  // The language needs no decoder of its own: a line reads it from its own decode.
  const auto* fixed = std::get_if<std::string>(&config.language);
  // 9. The stop flag, the echo guard, the inputs, the end-of-text token.
  auto engine = std::make_unique<LocalEngine>();
  engine->clock = s.clock;
  engine->stragglers = s.stragglers;
  auto echo = std::make_shared<EchoGuard>(*s.clock);
  auto [you_tx, you_rx] = runtime::make_thread_channel<std::vector<float>>(input_lists);
  auto [others_tx, others_rx] = runtime::make_thread_channel<std::vector<float>>(input_lists);
  runtime::ThreadReceiver<std::vector<float>> receivers[] = {std::move(you_rx), std::move(others_rx)};
  const std::int32_t eot = r.token_eot((*fast_model)->handle());

  // 10. One worker a side.
  int with_detector = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    SideShares shares;
    shares.side = sides[i].label;
    auto detector = side_detector(config, s);
    if (detector) {
      shares.detector = std::move(*detector);
      ++with_detector;
    } else {
      log::get("local_asr::engine")->warn("live transcript ({}): {}; the sound level decides what is speech", shares.side, detector.error());
    }
    shares.fast = *fast;
    shares.accurate = accurate;
    shares.events = config.lines;
    shares.echo = echo;
    shares.gate = gate;
    shares.clock = s.clock;
    shares.threads = threads;
    shares.end_of_text = eot;
    if (fixed) {
      shares.fixed_language = *fixed;
    } else {
      shares.allowed = std::get<std::vector<std::string>>(config.language);
    }
    auto segmenter = std::make_shared<Segmenter>(std::move(shares));
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto input = std::make_shared<runtime::ThreadReceiver<std::vector<float>>>(std::move(receivers[i]));
    std::string error;
    auto thread = s.start_thread(
        sides[i].thread_name,
        [input, segmenter, stop = engine->stop_flag, clock = s.clock, done]() mutable {
          worker_main(std::move(*input), *segmenter, std::move(stop), *clock);
          segmenter.reset();
          done->store(true);
        },
        error);
    if (thread) {
      engine->workers.push_back(Worker{std::move(*thread), done});
    } else {
      log::get("local_asr::engine")->warn("a live transcript thread did not start: {}", error);
      input->close();
    }
  }
  // 11-12.
  log::get("local_asr::engine")->info("live transcript on this computer ({}{}, {} threads, voice detector on {} of 2 sides{})",
                 models::fast_model_name, accurate ? " + small" : "", threads, with_detector, ", one decode at a time");
  engine->inputs.you = std::move(you_tx);
  engine->inputs.others = std::move(others_tx);
  return engine;
}

void worker_main(runtime::ThreadReceiver<std::vector<float>> input, Segmenter& segmenter,
                 std::shared_ptr<std::atomic<bool>> stop_flag, runtime::Clock& clock) {
  for (;;) {
    const auto t0 = clock.now();
    auto list = input.receive_until(clock, t0 + receive_limit);
    if (list) {
      const auto now = clock.now();
      segmenter.clock().advance(now, list->size(), now - t0 >= fresh_after);
      segmenter.push(*list);
      continue;
    }
    if (input.ended() || stop_flag->load()) break;
  }
  while (auto list = input.try_receive()) {
    segmenter.clock().advance(clock.now(), list->size(), false);
    segmenter.push(*list);
  }
  if (segmenter.is_open() && segmenter.voiced() >= Segmenter::min_line_voice) {
    auto result = segmenter.cut();
    if (auto* line = std::get_if<CutLine>(&result)) segmenter.finish_line(std::move(line->samples), line->voiced_ms);
  }
  if (segmenter.looks_skipped() != 0)
    log::get("local_asr::engine")->info("live transcript ({}): {} looks waited for a line", segmenter.side(), segmenter.looks_skipped());
}

void LocalEngine::close_inputs() {
  inputs.you = {};
  inputs.others = {};
  inputs.skipped.reset();
}

void LocalEngine::stop() {
  stop_flag->store(true);
  if (inputs.skipped) {
    const std::pair<const char*, std::uint64_t> skipped[] = {{"You", inputs.skipped->you.load()},
                                                             {"Others", inputs.skipped->others.load()}};
    for (const auto& [side, samples] : skipped)
      if (samples != 0)
        log::get("local_asr::engine")->warn("live transcript ({}): {} ms of audio skipped, this computer could not keep up", side, samples / 16);
  }
  close_inputs();
  const auto t = clock->now();
  for (auto& w : workers) {
    while (!w.done->load() && clock->now() - t < stop_budget) runtime::block_for(*clock, stop_poll);
    if (w.done->load()) {
      w.thread.join();
    } else {
      leave_running(w);
    }
  }
  workers.clear();
}

void LocalEngine::leave_running(Worker& worker) {
  worker.thread.detach();
  if (stragglers) stragglers->add(worker.done);
}

LocalEngine::~LocalEngine() {
  // Another copy of the inputs (the pump's) may outlive this one: the flag ends the workers all the same.
  stop_flag->store(true);
  close_inputs();
  for (auto& w : workers)
    if (w.thread.joinable()) leave_running(w);
}

void Stragglers::add(std::shared_ptr<std::atomic<bool>> done) {
  std::lock_guard lock(mutex_);
  std::erase_if(done_, [](const auto& d) { return d->load(); });
  done_.push_back(std::move(done));
}

std::size_t Stragglers::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(done_.begin(), done_.end(), [](const auto& d) { return !d->load(); }));
}

bool Stragglers::wait(runtime::Clock& clock, std::chrono::nanoseconds limit) {
  const auto t = clock.now();
  for (;;) {
    if (running() == 0) return true;
    if (clock.now() - t >= limit) return false;
    runtime::block_for(clock, stop_poll);
  }
}

bool wait_at_exit(Stragglers& stragglers, runtime::Clock& clock) {
  if (stragglers.wait(clock, exit_wait)) return true;
  const auto n = stragglers.running();
  log::get("local_asr::engine")->warn("the program ends while {} live transcript {} still {}; {} cut off", n, n == 1 ? "worker" : "workers",
                 n == 1 ? "decodes" : "decode", n == 1 ? "it is" : "they are");
  return false;
}

}  // namespace tessaril::local_asr::engine
