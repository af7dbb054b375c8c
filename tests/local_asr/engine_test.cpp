// The engine from the outside: its start on a fake recogniser, the workers
// fed through the inputs, the stop and its time budget on a manual clock.
#include "local_asr/engine.h"

#include "support/eventually.h"
#include "support/fake_recogniser.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <set>
#include <thread>

namespace tessaril::local_asr::engine {
namespace {

using namespace std::chrono_literals;
using test::FakeRecogniser;

struct Collected final : LineEvents {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
  void line(live::LiveLine l) override { add("line " + l.speaker + ": " + l.text); }
  void interim(std::optional<live::LiveLine> l) override { add(l ? "interim " + l->speaker + ": " + l->text : "interim none"); }
  void add(std::string s) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(s));
    changed.notify_all();
  }
  bool wait_for(std::size_t n, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return seen.size() >= n; });
  }
};

std::vector<float> voice(std::size_t samples) {
  std::vector<float> s(samples);
  for (std::size_t i = 0; i < samples; ++i) s[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f);
  return s;
}

TEST(EngineThreads, HalfTheProcessorsKeptEvenBetweenTwoAndSix) {
  const std::pair<unsigned, int> cases[] = {{0, 2}, {1, 2}, {4, 2}, {6, 2}, {7, 2}, {8, 4}, {11, 4}, {12, 6}, {16, 6}, {64, 6}};
  for (const auto& [processors, threads] : cases) EXPECT_EQ(thread_count(processors), threads) << processors;
  EXPECT_GT(logical_processors(), 0u);
}

class EngineTest : public ::testing::Test {
 protected:
  EngineServices services(unsigned processors = 8) {
    EngineServices s;
    s.recogniser = &fake;
    s.clock = &clock;
    s.processors = processors;
    s.carried_detector = detector_bytes;
    s.start_thread = [this](const std::string& name, std::function<void()> body, std::string& error) -> std::optional<std::thread> {
      thread_names.push_back(name);
      if (refuse_threads.count(name)) {
        error = "Resource temporarily unavailable";
        return std::nullopt;
      }
      return std::thread(std::move(body));
    };
    s.stragglers = &stragglers;
    return s;
  }
  EngineConfig config(std::variant<std::string, std::vector<std::string>> language = std::string("en"),
                      bool accurate = false) {
    EngineConfig c;
    c.language = std::move(language);
    c.fast_model = "/m/fast.bin";
    if (accurate) c.accurate_model = "/m/accurate.bin";
    c.models_dir = dir / "models";
    c.lines = events;
    return c;
  }
  // Runs `stop` on a thread of its own while the manual clock moves in 20 ms steps.
  std::chrono::milliseconds stop_with_clock(LocalEngine& engine) {
    const auto t = clock.now();
    auto stopped = std::async(std::launch::async, [&] { engine.stop(); });
    while (stopped.wait_for(1ms) != std::future_status::ready) clock.advance(20ms);
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - t);
  }

  // Runs `fn` on a thread of its own while the manual clock moves in 20 ms steps.
  template <typename Fn>
  auto with_clock(Fn fn) {
    auto running = std::async(std::launch::async, std::move(fn));
    while (running.wait_for(1ms) != std::future_status::ready) clock.advance(20ms);
    return running.get();
  }
  // A started engine whose You worker is inside a decode that lasts until `release` is set.
  std::unique_ptr<LocalEngine> engine_in_a_long_decode(std::shared_future<void> release) {
    auto engine = start(config(), services());
    EXPECT_TRUE(engine);
    if (!engine) return nullptr;
    fake.segments = {{" a long one", {1}, 0.0f}};
    fake.vad_result = {0.9f};
    auto in_decode = std::make_shared<std::atomic<bool>>(false);
    fake.on_full = [in_decode, release](const DecodeParams&, std::size_t) {
      *in_decode = true;
      release.wait();
    };
    EXPECT_EQ((*engine)->inputs.you.try_send(voice(8'000)), runtime::SendResult::sent);
    EXPECT_TRUE(test::eventually([&] { return in_decode->load(); }));
    return std::move(*engine);
  }

  FakeRecogniser fake;
  runtime::ManualClock clock;
  Stragglers stragglers;
  test::TempDir dir{"engine"};
  std::string detector_bytes = std::string("lmgg") + std::string(1000, 'd');
  std::shared_ptr<Collected> events = std::make_shared<Collected>();
  std::vector<std::string> thread_names;
  std::set<std::string> refuse_threads;
  test::LogCapture logs;
};

TEST_F(EngineTest, StartsTwoNamedWorkersAndSaysWhatItRunsWith) {
  auto engine = start(config(), services(8));
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(thread_names, (std::vector<std::string>{"tessaril-you", "tessaril-others"}));
  EXPECT_EQ((*engine)->workers.size(), 2u);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::local_asr::engine", "info",
                            "live transcript on this computer (tessaril-2-light, 4 threads, voice detector on 2 of 2 sides, "
                            "one decode at a time)"));
  // A fixed language on one model: one decoding state, warmed up once.
  EXPECT_EQ(std::count_if(fake.events.begin(), fake.events.end(), [](const std::string& e) { return e.rfind("state ", 0) == 0; }), 1);
  EXPECT_EQ(fake.full_calls.size(), 1u);  // the fast decoder's warm-up: 1 s of silence
  EXPECT_EQ(fake.full_calls[0].samples, 16'000u);
  stop_with_clock(**engine);
}

TEST_F(EngineTest, AutomaticLanguageNeedsNoDecoderOfItsOwnAndTheAccurateModelAddsSmall) {
  auto engine = start(config(std::vector<std::string>{}, true), services(12));
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::local_asr::engine", "info",
                            "live transcript on this computer (tessaril-2-light + small, 6 threads, voice detector on 2 of 2 "
                            "sides, one decode at a time)"));
  // One state a model, each warmed up once on 1 s of silence.
  EXPECT_EQ(std::count_if(fake.events.begin(), fake.events.end(), [](const std::string& e) { return e.rfind("state ", 0) == 0; }), 2);
  ASSERT_EQ(fake.full_calls.size(), 2u);
  for (const auto& call : fake.full_calls) EXPECT_EQ(call.samples, 16'000u);
  stop_with_clock(**engine);
}

TEST_F(EngineTest, FailuresOfTheFastModelEndTheStartOthersAreWarnings) {
  fake.refuse_load = true;
  auto none = start(config(), services());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().rfind("the speech model could not be loaded: ", 0), 0u);
  EXPECT_TRUE(thread_names.empty());

  fake.refuse_load = false;
  fake.refuse_state = true;
  auto no_state = start(config(), services());
  ASSERT_FALSE(no_state);
  EXPECT_EQ(no_state.error().rfind("the speech model could not be set up: ", 0), 0u);
  EXPECT_TRUE(thread_names.empty());
}

TEST_F(EngineTest, ADetectorFileThatCannotBeWrittenLeavesTheSoundLevelToDecide) {
  std::ofstream(dir / "models") << "not a folder";
  auto engine = start(config(), services());
  ASSERT_TRUE(engine);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::local_asr::engine", "warning",
                            "live transcript (You): the voice detector could not be written: Not a directory; the sound "
                            "level decides what is speech") ||
              logs.any_contains("; the sound level decides what is speech"));
  EXPECT_TRUE(logs.any_contains("voice detector on 0 of 2 sides"));
  stop_with_clock(**engine);
}

TEST_F(EngineTest, LinesFromBothSidesAndTheSkippedAudioAtTheStop) {
  fake.segments = {{" hello", {1}, 0.0f}};
  fake.vad_result = {0.9f};
  auto engine = start(config(), services());
  ASSERT_TRUE(engine);
  auto& inputs = (*engine)->inputs;
  EXPECT_EQ(inputs.you.try_send(voice(8'000)), runtime::SendResult::sent);
  // The worker ends the open utterance at the stop: 0.5 s of voice is a line.
  inputs.skipped->others += 8'000;
  const auto took = stop_with_clock(**engine);
  EXPECT_LT(took, 1s);
  ASSERT_TRUE(events->wait_for(2));  // an interim look, then the line
  EXPECT_EQ(events->seen.back(), "line You: hello");
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::local_asr::engine", "warning",
                            "live transcript (Others): 500 ms of audio skipped, this computer could not keep up"));
  EXPECT_FALSE(logs.any_contains("(You): 0 ms"));
}

TEST_F(EngineTest, AStopDuringALongDecodeReturnsAfterFiveSecondsAndTheLineStillComes) {
  std::promise<void> release;
  auto released = release.get_future().share();
  auto engine = start(config(), services());
  ASSERT_TRUE(engine);
  fake.segments = {{" a long one", {1}, 0.0f}};
  fake.vad_result = {0.9f};
  std::atomic<bool> in_decode{false};
  fake.on_full = [&](const DecodeParams&, std::size_t) {
    in_decode = true;
    released.wait();
  };
  ASSERT_EQ((*engine)->inputs.you.try_send(voice(8'000)), runtime::SendResult::sent);
  ASSERT_TRUE(test::eventually([&] { return in_decode.load(); }));
  const auto you_done = (*engine)->workers[0].done;
  const auto took = stop_with_clock(**engine);
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 5s + 200ms);
  EXPECT_TRUE(in_decode);
  release.set_value();
  ASSERT_TRUE(events->wait_for(2));
  EXPECT_EQ(events->seen.back(), "line You: a long one");
  // The worker left running by itself ends too (before the fake it uses goes).
  EXPECT_TRUE(with_clock([&] { return stragglers.wait(clock, 60s); }));
  EXPECT_TRUE(you_done->load());
}

// A worker that outlives its engine still decodes with the model and reads
// the clock: the model goes only after it, and the program's end waits for it
// (up to a limit) whether the engine was stopped or dropped without a stop.
TEST_F(EngineTest, AWorkerLeftInADecodeKeepsItsModelAndIsWaitedForAtTheEnd) {
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped" : "dropped without a stop");
    auto freed = [&] {
      auto seen = fake.events_so_far();
      return std::count_if(seen.begin(), seen.end(), [](const std::string& e) { return e.starts_with("free "); });
    };
    const auto freed_before = freed();
    auto freed_since = [&] { return freed() - freed_before; };
    std::promise<void> release;
    auto engine = engine_in_a_long_decode(release.get_future().share());
    ASSERT_TRUE(engine);
    if (stopped) with_clock([&] { engine->stop(); });
    engine.reset();
    // The other side's worker ends by itself once its input is closed.
    EXPECT_TRUE(test::eventually([&] { return stragglers.running() == 1u; }));
    EXPECT_EQ(freed_since(), 0);
    // Still inside its decode when the program's end has waited its limit: it gives up and says so.
    const auto t = clock.now();
    EXPECT_FALSE(with_clock([&] { return wait_at_exit(stragglers, clock); }));
    EXPECT_GE(clock.now() - t, exit_wait);
    EXPECT_TRUE(logs.contains("tessaril_desktop_lib::local_asr::engine", "warning",
                              "the program ends while 1 live transcript worker still decodes; it is cut off"));
    EXPECT_EQ(freed_since(), 0);
    // Once it ends the wait ends, and the worker's decoders and model are freed, the model last.
    auto waited = std::async(std::launch::async, [&] { return stragglers.wait(clock, 60s); });
    release.set_value();
    while (waited.wait_for(1ms) != std::future_status::ready) clock.advance(20ms);
    EXPECT_TRUE(waited.get());
    EXPECT_EQ(stragglers.running(), 0u);
    ASSERT_TRUE(test::eventually([&] { return freed_since() == 2; }));  // the decoder's state, then its model
    EXPECT_TRUE(fake.events_so_far().back().starts_with("free model ")) << fake.events_so_far().back();
    fake.on_full = nullptr;
  }
}

TEST_F(EngineTest, ASideWhoseThreadDidNotStartRefusesItsAudio) {
  refuse_threads = {"tessaril-others"};
  auto engine = start(config(), services());
  ASSERT_TRUE(engine);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::local_asr::engine", "warning",
                            "a live transcript thread did not start: Resource temporarily unavailable"));
  EXPECT_EQ((*engine)->workers.size(), 1u);
  EXPECT_EQ((*engine)->inputs.others.try_send(voice(1600)), runtime::SendResult::closed);
  EXPECT_EQ((*engine)->inputs.you.try_send(voice(1600)), runtime::SendResult::sent);
  stop_with_clock(**engine);
}

}  // namespace
}  // namespace tessaril::local_asr::engine
