#include "bridge/detection_commands.h"

#include "app/app_state.h"
#include "support/app_state_fixture.h"
#include "support/fake_call_detector.h"
#include "support/io_fixture.h"
#include "support/page_calls.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tessaril;

namespace {

struct DetectionCommandsFixture {
  test::IoFixture fx;
  std::optional<test::AppStateFixture> app{std::in_place, fx.io.get_executor()};
  test::FakeCallDetector seen;
  std::function<std::vector<std::string>()> microphones = [] { return std::vector<std::string>{}; };
  bridge::Dispatcher dispatcher{fx.io.get_executor(), [this] { return app ? app->state : nullptr; }};

  DetectionCommandsFixture() {
    bridge::register_detection_commands(
        dispatcher, {fx.io.get_executor(), [this] { return std::make_unique<test::FakeCallDetector>(seen); },
                     [this] { return microphones(); }},
        app->sender);
  }
  test::PageAnswer call(const std::string& name) {
    auto [reply, slot] = test::captured_reply();
    EXPECT_TRUE(dispatcher.invoke_handler(test::page_call(name, "{}", "panel"), reply)) << name;
    fx.settle();
    return slot->value_or(test::PageAnswer{false, "(not answered)"});
  }
  int probes() {
    int n = 0;
    while (auto r = app->requests.try_receive()) n += std::holds_alternative<recorder::request::ProbeCalls>(*r);
    return n;
  }
  void watch(std::vector<std::string> w, std::vector<std::string> exceptions = {}) {
    app->state->settings.change([&](app::Settings& s) {
      s.watch = std::move(w);
      s.exceptions = std::move(exceptions);
    });
  }
};

TEST(DetectionCommands, ProbeAnswersTheWatchedCallsAndTellsTheRecorder) {
  DetectionCommandsFixture f;
  f.seen.uses = {{"teams-for-linux", 2}, {"zoom", 3}, {"chrome", 4}};
  f.seen.windows = {{"chrome", "Zoom Meeting - Google Chrome"}, {"chrome", "Meet - abc-defg-hij - Google Chrome"}};
  f.watch({"teams", "zoom", "meet"});
  auto answer = f.call("probe_calls");
  ASSERT_TRUE(answer.ok) << answer.text;
  // One row an app (the desktop Zoom, not the one in the browser); the Meet code is never written.
  EXPECT_EQ(answer.text, R"([{"app":"teams","via":"Microsoft Teams has the microphone"},)"
                         R"({"app":"zoom","via":"Zoom has the microphone"},)"
                         R"({"app":"meet","via":"Google Meet in chrome","browser":"chrome"}])");
  EXPECT_EQ(f.probes(), 1);

  f.watch({"teams", "zoom", "meet"}, {"https://zoom.us/j/9"});
  EXPECT_EQ(f.call("probe_calls").text, R"([{"app":"teams","via":"Microsoft Teams has the microphone"},)"
                                        R"({"app":"meet","via":"Google Meet in chrome","browser":"chrome"}])");
  f.seen.uses = {{"chrome", 4}};
  f.seen.windows = {{"chrome", "New Tab"}};
  f.watch({"browser"});
  EXPECT_EQ(f.call("probe_calls").text, R"([{"app":"browser","via":"chrome has the microphone","browser":"chrome"}])");
}

TEST(DetectionCommands, AnEmptyWatchListAnswersNothingAndStillTellsTheRecorder) {
  DetectionCommandsFixture f;
  f.seen.uses = {{"zoom", 3}};
  f.watch({});
  EXPECT_EQ(f.call("probe_calls").text, "[]");
  EXPECT_EQ(f.probes(), 1);
}

TEST(DetectionCommands, AnEndedRecorderIsPassedOver) {
  DetectionCommandsFixture f;
  f.seen.uses = {{"zoom", 3}};
  f.app->requests = {};  // the recorder's end is gone
  EXPECT_EQ(f.call("probe_calls").text, R"([{"app":"zoom","via":"Zoom has the microphone"}])");
}

TEST(DetectionCommands, FailuresOfTheBlockingWorkAndOfTheState) {
  DetectionCommandsFixture f;
  f.microphones = []() -> std::vector<std::string> { throw std::runtime_error("the device list broke"); };
  auto mics = f.call("list_microphones");
  EXPECT_FALSE(mics.ok);
  EXPECT_EQ(mics.text, "the device list broke");

  f.app.reset();
  auto probe = f.call("probe_calls");
  EXPECT_FALSE(probe.ok);
}

TEST(DetectionCommands, TheMicrophonesAsTheListGivesThem) {
  DetectionCommandsFixture f;
  EXPECT_EQ(f.call("list_microphones").text, "[]");
  f.microphones = [] { return std::vector<std::string>{"A", "a", "b", "<i>USB</i> Microphone"}; };
  EXPECT_EQ(f.call("list_microphones").text, R"(["A","a","b","<i>USB</i> Microphone"])");
}

}  // namespace
