#pragma once
// The local engine: the live transcript of a recording written on this
// computer. Its start loads the models, makes and warms up the decoders and
// starts one worker thread per side of the call (You: the microphone,
// Others: the computer's sound), each with its segmenter and voice detector;
// the audio pump feeds the two inputs; lines and interim lines go out as
// transcript events; the stop ends the workers within about 5 s.
#include "audio/local_inputs.h"
#include "local_asr/segmenter.h"
#include "runtime/clock.h"
#include "runtime/result.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tessaril::local_asr::engine {

struct EngineConfig {
  // One code: every line in it. A list: chosen automatically among its codes (all when empty).
  std::variant<std::string, std::vector<std::string>> language = std::vector<std::string>{};
  std::filesystem::path fast_model;  // required
  std::filesystem::path models_dir;  // the voice detector is kept there
  std::optional<std::filesystem::path> accurate_model;
  std::shared_ptr<LineEvents> lines;
};

// Workers that a stop (or an engine dropped without one) left running, most
// often inside a long decode. They end by themselves, but until then they use
// the recogniser's process-wide data and the program's clock, so the
// program's end waits for them before those go (`wait`, bounded).
class Stragglers {
 public:
  // Thread-safe.
  void add(std::shared_ptr<std::atomic<bool>> done);
  // Those added that have not ended yet.
  std::size_t running() const;
  // Blocks until every worker added has ended, at most `limit` on `clock`;
  // true when none runs any more.
  bool wait(runtime::Clock& clock, std::chrono::nanoseconds limit);

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<std::atomic<bool>>> done_;
};

// The program's end: waits up to `exit_wait` for the workers left running;
// false, with a warning, when some still decode (the caller then leaves
// without the libraries' exit clean-up, which would free what they read).
inline constexpr std::chrono::seconds exit_wait{20};
bool wait_at_exit(Stragglers& stragglers, runtime::Clock& clock);

// What the start reaches beyond its configuration.
struct EngineServices {
  Recogniser* recogniser = nullptr;
  runtime::Clock* clock = nullptr;
  unsigned processors = 0;  // logical processors (0: not known)
  std::string_view carried_detector;
  // Starts a named thread; none when it could not (the failure text goes to `error`).
  std::function<std::optional<std::thread>(const std::string& name, std::function<void()> body, std::string& error)> start_thread;
  // Where the workers that outlive the engine are kept track of (none: nowhere).
  Stragglers* stragglers = nullptr;
};
// The real ones: whisper.cpp, the processors this process may run on, the carried detector, std::thread.
EngineServices default_engine_services(runtime::Clock& clock);

// Decode threads for a processor count: 2 below 8 (or unknown), then half,
// kept even, at most 6.
int thread_count(unsigned processors);

// The logical processors this process may run on (its affinity), 0 when unknown.
unsigned logical_processors();

struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

class LocalEngine {
 public:
  LocalEngine() = default;
  LocalEngine(const LocalEngine&) = delete;
  LocalEngine& operator=(const LocalEngine&) = delete;
  // Dropped without a stop: the stop flag is set, the inputs close and the
  // workers end by themselves (the stragglers keep track of them).
  ~LocalEngine();

  // Ends the engine: the stop flag, the skipped-audio warnings, the inputs
  // closed, then up to 5 s (shared) for the workers to finish. Blocking.
  void stop();
  void close_inputs();

  audio::LocalInputs inputs;
  std::vector<Worker> workers;
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
  runtime::Clock* clock = nullptr;
  Stragglers* stragglers = nullptr;

 private:
  void leave_running(Worker& worker);
};

inline constexpr std::size_t input_lists = 100;
inline constexpr std::chrono::seconds stop_budget{5};

// Blocking and slow (models, warm-up decodes): run on the blocking pool.
runtime::Result<std::unique_ptr<LocalEngine>> start(EngineConfig config, const EngineServices& services);

// A worker's body: every list of its input through the segmenter until the
// input ends or the stop flag is seen, then what is queued and a last line.
void worker_main(runtime::ThreadReceiver<std::vector<float>> input, Segmenter& segmenter,
                 std::shared_ptr<std::atomic<bool>> stop_flag, runtime::Clock& clock);

}  // namespace tessaril::local_asr::engine
