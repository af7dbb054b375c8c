#include "detect/sound_sampler.h"

#include "runtime/log.h"
#include "runtime/result.h"
#include "support/eventually.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

using namespace tessaril;
using namespace std::chrono_literals;

namespace {

using Reading = runtime::Result<std::vector<std::string>>;

// Answers the scripted readings in turn, then repeats the last one.
class ScriptedReader final : public detect::SoundReader {
 public:
  explicit ScriptedReader(std::deque<Reading> script) : script_(std::move(script)) {}
  Reading recording_programs() override {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (script_.size() > 1) {
      auto r = script_.front();
      script_.pop_front();
      return r;
    }
    return script_.front();
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Reading> script_;
  int calls_ = 0;
};

struct SamplerTest : ::testing::Test {
  runtime::ManualClock clock;

  // After a reading, the thread waits on the clock; after its last one it ends.
  void settle(detect::SoundSampler& sampler, ScriptedReader& reader, int readings) {
    ASSERT_TRUE(test::eventually([&] {
      return !sampler.running() || (reader.calls() == readings && clock.pending_waits() == 1);
    })) << "readings " << reader.calls();
  }
  // Moves the clock one reading period on and waits until the thread acted.
  void step(detect::SoundSampler& sampler, ScriptedReader& reader) {
    const int before = reader.calls();
    clock.advance(detect::sound_reading_period);
    ASSERT_TRUE(test::eventually([&] {
      return !sampler.running() || (reader.calls() == before + 1 && clock.pending_waits() == 1);
    }));
  }
};

TEST_F(SamplerTest, FirstAskIsEmptyThenTheStoredReadingAnswers) {
  ScriptedReader reader({Reading{std::vector<std::string>{"zoom", "chrome", "zoom"}}});
  detect::SoundSampler sampler(clock, reader);
  EXPECT_TRUE(sampler.ask().empty());
  settle(sampler, reader, 1);
  EXPECT_EQ(sampler.ask(), (std::vector<std::string>{"zoom", "chrome"}));
}

TEST_F(SamplerTest, StopsTenSecondsAfterTheLastAskAndStartsAgain) {
  ScriptedReader reader({Reading{std::vector<std::string>{"zoom"}}});
  detect::SoundSampler sampler(clock, reader);
  sampler.ask();
  const auto asked_at = clock.now();
  settle(sampler, reader, 1);
  runtime::MonoTime last_reading = asked_at;
  while (sampler.running()) {
    int before = reader.calls();
    step(sampler, reader);
    if (reader.calls() > before) last_reading = clock.now();
    ASSERT_LT(clock.now() - asked_at, 20s);
  }
  EXPECT_GE(last_reading - asked_at, 8500ms);
  EXPECT_LE(last_reading - asked_at, 10s);
  EXPECT_LE(clock.now() - asked_at, 11500ms);

  clock.advance(asked_at + 11s - clock.now());
  int readings = reader.calls();
  EXPECT_EQ(sampler.ask(), std::vector<std::string>{"zoom"});  // under 6 s old
  settle(sampler, reader, readings + 1);
  // Let this run end too, then ask long after.
  while (sampler.running()) step(sampler, reader);
  clock.advance(30s);
  readings = reader.calls();
  EXPECT_TRUE(sampler.ask().empty());
  settle(sampler, reader, readings + 1);
  EXPECT_EQ(reader.calls(), readings + 1);
  EXPECT_EQ(sampler.ask(), std::vector<std::string>{"zoom"});
}

TEST_F(SamplerTest, FailedReadingsLogOnceAndTheOldReadingStandsWhileFresh) {
  log::get("detect::sessions")->set_level(spdlog::level::debug);
  test::LogCapture logs;
  ScriptedReader reader({Reading{std::vector<std::string>{"zoom"}}, tl::unexpected(std::string("no server")),
                         tl::unexpected(std::string("no server")), tl::unexpected(std::string("no server")),
                         Reading{std::vector<std::string>{"zoom", "slack"}}});
  detect::SoundSampler sampler(clock, reader);
  sampler.ask();
  settle(sampler, reader, 1);
  for (int i = 0; i < 3; ++i) {
    step(sampler, reader);
    EXPECT_EQ(sampler.ask(), std::vector<std::string>{"zoom"}) << i;  // 4.5 s old at most
  }
  step(sampler, reader);
  EXPECT_EQ(sampler.ask(), (std::vector<std::string>{"zoom", "slack"}));

  int debug = 0, did_not_answer = 0;
  for (const auto& l : logs.lines()) {
    if (l.target == "tessaril_desktop_lib::detect::sessions" && l.level == "debug" &&
        l.text == "audio sessions not readable: no server")
      ++debug;
    if (l.target == "tessaril_desktop_lib::detect::sound" && l.level == "info" &&
        l.text == "the sound server's sessions did not answer; the last reading stands while it is fresh")
      ++did_not_answer;
  }
  EXPECT_EQ(debug, 3);
  EXPECT_EQ(did_not_answer, 1);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::detect::sound", "info",
                            "programs recording from a microphone: zoom, slack"));
  log::get("detect::sessions")->set_level(spdlog::level::info);
}

TEST_F(SamplerTest, AReadingInAnotherOrderIsLoggedAgain) {
  test::LogCapture logs;
  ScriptedReader reader({Reading{std::vector<std::string>{}}, Reading{std::vector<std::string>{"a", "b"}},
                         Reading{std::vector<std::string>{"a", "b"}}, Reading{std::vector<std::string>{"b", "a"}}});
  detect::SoundSampler sampler(clock, reader);
  sampler.ask();
  settle(sampler, reader, 1);
  for (int i = 0; i < 3; ++i) {
    sampler.ask();
    step(sampler, reader);
  }
  std::vector<std::string> logged;
  for (const auto& l : logs.lines())
    if (l.target == "tessaril_desktop_lib::detect::sound") logged.push_back(l.text);
  EXPECT_EQ(logged, (std::vector<std::string>{"programs recording from a microphone: a, b",
                                              "programs recording from a microphone: b, a"}));
}

TEST_F(SamplerTest, AReaderThatThrowsEndsTheThreadWithAWarning) {
  struct Throwing final : detect::SoundReader {
    Reading recording_programs() override { throw std::runtime_error("boom"); }
  } reader;
  test::LogCapture logs;
  detect::SoundSampler sampler(clock, reader);
  EXPECT_TRUE(sampler.ask().empty());
  ASSERT_TRUE(test::eventually([&] { return !sampler.running(); }));
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::detect::sound", "warning", "the sound sessions could not be read"));
}

}  // namespace
