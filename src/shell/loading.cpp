#include "shell/loading.h"

#include "runtime/clock.h"
#include "runtime/log.h"
#include "shell/app_handle.h"
#include "shell/splash.h"
#include "shell/tasks.h"

#include <chrono>

namespace tessaril::shell::loading {

namespace {

// The reason as the take-down line gives it; none for the two reasons that
// never bring the cover down.
const char* reason_text(Reason reason) {
  switch (reason) {
    case Reason::unreachable: return "the page could not be reached";
    case Reason::did_not_load: return "the page did not load";
    case Reason::first_screen: return "the website drew its first screen";
    case Reason::no_first_screen_word: return "the page loaded, and the website did not say it was drawn";
    case Reason::limit: return "it had been up as long as it may be";
    case Reason::cannot_hear_loads: return "the portal's loads cannot be heard";
    case Reason::page_loaded:
    case Reason::cancelled: break;
  }
  return "";
}

struct Step {
  LoadingStage next;
  Verdict verdict;
};

// The transition of a stage that is not down.
Step transition(LoadingStage stage, Reason reason) {
  switch (reason) {
    case Reason::page_loaded:
      return {LoadingStage::page_loaded,
              stage == LoadingStage::covering ? Verdict::first_screen_wait : Verdict::nothing};
    case Reason::cancelled: return {stage, Verdict::nothing};
    case Reason::no_first_screen_word:
      if (stage == LoadingStage::covering) return {stage, Verdict::nothing};
      return {LoadingStage::down, Verdict::take_down};
    case Reason::unreachable:
    case Reason::did_not_load:
    case Reason::first_screen:
    case Reason::limit:
    case Reason::cannot_hear_loads: break;
  }
  return {LoadingStage::down, Verdict::take_down};
}

std::int64_t elapsed_ms(AppHandle& app, const std::optional<std::chrono::steady_clock::time_point>& started) {
  if (!started) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(app.clock().now() - *started).count();
}

boost::asio::awaitable<void> timer(AppHandle& app, std::uint64_t generation, runtime::MonoTime due, Reason reason) {
  co_await runtime::sleep_until(app.clock(), due);
  if (advance(app, true, generation, reason).verdict == Verdict::take_down) take_down(app);
}

boost::asio::awaitable<void> close_when_down(AppHandle& app) {
  if (!is_up(app)) splash::close(app);
  co_return;
}

// Writes `line` once a build, when a start time is known; `noted` is one of
// the record's two marks.
template <typename Mark>
void note_once(AppHandle& app, Mark mark, const char* line) {
  auto& record = app.records().loading;
  std::optional<std::int64_t> ms;
  {
    std::lock_guard lock(record.mutex);
    if (record.started && !(record.*mark)) ms = elapsed_ms(app, record.started);
    record.*mark = true;
  }
  if (ms) log::get("loading")->info(fmt::runtime(line), *ms);
}

}  // namespace

std::uint64_t begin(AppHandle& app, bool shown) {
  auto& record = app.records().loading;
  std::lock_guard lock(record.mutex);
  ++record.generation;
  record.stage = shown ? LoadingStage::covering : LoadingStage::down;
  record.started = app.clock().now();
  record.first_load_noted = false;
  record.first_screen_noted = false;
  return record.generation;
}

void reset(AppHandle& app) {
  auto& record = app.records().loading;
  std::lock_guard lock(record.mutex);
  ++record.generation;
  record.stage = LoadingStage::down;
  record.started.reset();
}

Advance advance(AppHandle& app, bool only_current, std::uint64_t generation, Reason reason) {
  auto& record = app.records().loading;
  Advance answer;
  std::int64_t ms = 0;
  {
    std::lock_guard lock(record.mutex);
    answer.generation = record.generation;
    if ((only_current && generation != record.generation) || record.stage == LoadingStage::down) return answer;
    const auto step = transition(record.stage, reason);
    record.stage = step.next;
    answer.verdict = step.verdict;
    ms = elapsed_ms(app, record.started);
  }
  if (answer.verdict == Verdict::take_down)
    log::get("loading")->info("the loading screen comes down after {} ms: {}", ms, reason_text(reason));
  return answer;
}

bool is_up(AppHandle& app) {
  auto& record = app.records().loading;
  std::lock_guard lock(record.mutex);
  return record.stage != LoadingStage::down;
}

void take_down(AppHandle& app) { spawn(app, close_when_down(app)); }

void cannot_hear_loads(AppHandle& app) {
  if (advance(app, false, 0, Reason::cannot_hear_loads).verdict == Verdict::take_down) take_down(app);
}

void start_limit_timer(AppHandle& app, std::uint64_t generation) {
  spawn(app, timer(app, generation, app.clock().now() + std::chrono::seconds(limit_seconds), Reason::limit));
}

void start_first_screen_timer(AppHandle& app, std::uint64_t generation) {
  spawn(app, timer(app, generation, app.clock().now() + std::chrono::seconds(first_screen_wait_seconds),
                   Reason::no_first_screen_word));
}

void note_first_load(AppHandle& app) {
  note_once(app, &LoadingRecord::first_load_noted, "the first page loaded {} ms after the window opened");
}

void note_first_screen(AppHandle& app) {
  note_once(app, &LoadingRecord::first_screen_noted, "the website drew its first screen {} ms after the window opened");
}

void portal_ready(AppHandle& app) {
  note_first_screen(app);
  if (advance(app, false, 0, Reason::first_screen).verdict == Verdict::take_down) take_down(app);
}

}  // namespace tessaril::shell::loading
