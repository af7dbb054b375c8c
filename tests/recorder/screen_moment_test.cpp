// Which meeting a screen moment goes to, by the recorder's phase and the
// notetaker shown; the signed-out refusal; and the capture left to run by itself.
#include "recorder/screen_moment.h"

#include "url/portal_origin.h"

#include "support/log_capture.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

using app::RecorderPhase;


TEST(ScreenMoments, TheMeetingIsChosenByPhase) {
  const app::NotetakerInfo notetaker{"n-1", std::nullopt, std::string("Notetaker's title")};
  struct Case {
    const char* name;
    RecorderPhase phase;
    std::optional<std::string> title;
    std::optional<app::NotetakerInfo> notetaker;
    bool signed_in;
    std::optional<recorder::CaptureOrder> capture;  // with the portal filled in below
    bool refused_signed_out = false;
  };
  const std::vector<Case> cases = {
      {"recording: the session, its own title", RecorderPhase::recording, "Standup", notetaker, true,
       recorder::CaptureOrder{"s-1", "", "Standup"}},
      {"recording without a title: the notetaker's", RecorderPhase::recording, std::nullopt, notetaker, true,
       recorder::CaptureOrder{"s-1", "", "Notetaker's title"}},
      {"recording, no title at all", RecorderPhase::recording, std::nullopt, std::nullopt, true,
       recorder::CaptureOrder{"s-1", "", std::nullopt}},
      {"starting, even with the notetaker shown", RecorderPhase::starting, "Standup", notetaker, true, std::nullopt},
      {"stopping, even with the notetaker shown", RecorderPhase::stopping, std::nullopt, notetaker, true,
       std::nullopt},
      {"idle with the notetaker", RecorderPhase::idle, std::nullopt, notetaker, true,
       recorder::CaptureOrder{"n-1", "", "Notetaker's title"}},
      {"detected with the notetaker", RecorderPhase::detected, "Standup", notetaker, true,
       recorder::CaptureOrder{"n-1", "", "Standup"}},
      {"waiting with the notetaker", RecorderPhase::waiting, std::nullopt, notetaker, true,
       recorder::CaptureOrder{"n-1", "", "Notetaker's title"}},
      {"idle, no notetaker", RecorderPhase::idle, "Standup", std::nullopt, true, std::nullopt},
      {"waiting, no notetaker", RecorderPhase::waiting, std::nullopt, std::nullopt, true, std::nullopt},
      {"recording, signed out", RecorderPhase::recording, "Standup", std::nullopt, false, std::nullopt, true},
      {"idle with the notetaker, signed out", RecorderPhase::idle, std::nullopt, notetaker, false, std::nullopt, true},
      {"idle, no notetaker, signed out", RecorderPhase::idle, std::nullopt, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderHarness h;
    LogCapture logs;
    h.state->status.with([&](app::DesktopState& s) {
      s.phase = c.phase;
      s.session_id = "s-1";
      s.title = c.title;
      s.notetaker = c.notetaker;
      s.signed_in = c.signed_in;
    });
    recorder::ScreenMomentsRoutine moments;
    h.await(moments.screen_moment(h.core()));
    h.settle();
    if (c.capture) {
      auto expected = *c.capture;
      expected.portal = url::portal_origin(app::settings::snapshot(h.state->settings).app_origin);
      EXPECT_EQ(h.windows.captures, std::vector<recorder::CaptureOrder>{expected});
      EXPECT_TRUE(logs.contains(recorder_target, "info", "screen moment asked for in session " + expected.session_id));
    } else {
      EXPECT_TRUE(h.windows.captures.empty());
    }
    if (c.refused_signed_out) {
      EXPECT_EQ(h.notifier.shown,
                (std::vector<std::pair<std::string, std::string>>{{"Screen not captured", "Sign in to Tessaril first."}}));
    } else {
      EXPECT_TRUE(h.notifier.shown.empty());
    }
    EXPECT_EQ(logs.contains(recorder_target, "info", "screen moment asked for while nothing records; left alone"),
              !c.capture && !c.refused_signed_out);
    EXPECT_TRUE(h.payloads("recorder-state").empty()) << "the status is neither changed nor published";
  }
}

// The recorder does not wait for the capture window: it runs on the blocking pool.
TEST(ScreenMoments, TheRecorderGoesOnBeforeTheCaptureRuns) {
  RecorderHarness h;
  h.put_session("s-1");
  h.state->status.with([](app::DesktopState& s) { s.signed_in = true; });
  recorder::ScreenMomentsRoutine moments;
  bool returned = false;
  boost::asio::co_spawn(
      h.io,
      [](recorder::ScreenMomentsRoutine& m, recorder::RecorderCore& core, bool* done) -> boost::asio::awaitable<void> {
        co_await m.screen_moment(core);
        *done = true;
      }(moments, h.core(), &returned),
      boost::asio::detached);
  h.io.run_one();  // the request alone
  EXPECT_TRUE(returned);
  EXPECT_TRUE(h.windows.captures.empty());
  h.settle();
  EXPECT_EQ(h.windows.captures.size(), 1u);
}

}  // namespace
}  // namespace tessaril::test
