// The report-ready notification: held back while a recording is on and shown
// by the first tick after it, told once per meeting across runs, skipped after
// a sign-in change or with the setting off; and the card's reset.
#include "recorder/report_notifications.h"

#include "recorder/calls/after_call_card.h"
#include "recorder/tick.h"
#include "url/portal_origin.h"

#include "support/log_capture.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

constexpr const char* recorder_target = "tessaril_desktop_lib::recorder";

class Reports : public ::testing::Test {
 protected:
  // The harness's routines with the real report notifications in their place.
  Reports() {
    const auto r = h.routines.routines();
    core = std::make_unique<recorder::RecorderCore>(
        h.needs(),
        recorder::Routines{r.detection, r.session_start, r.session_stop, r.start_by_hand, r.notetaker, r.updates,
                           r.screen_moments, reports, r.waiting_calls, r.card},
        *h.state);
  }

  void ready(const std::string& id, std::uint64_t generation = 0) { reports.report_ready(*core, id, generation); }
  std::string link(const std::string& id) const {
    auto origin = url::portal_origin(app::settings::snapshot(h.state->settings).app_origin);
    while (origin.ends_with('/')) origin.pop_back();
    return origin + "/post-meeting/" + id;
  }
  std::vector<std::string> told() const { return app::local_state::snapshot(h.state->local_state).toasted_reports; }

  RecorderHarness h;
  recorder::ReportNotificationsRoutine reports;
  std::unique_ptr<recorder::RecorderCore> core;
  LogCapture logs;
};

TEST_F(Reports, HeldBackDuringARecordingShownOnceByTheFirstTickAfterIt) {
  h.put_session(*core, "s-1");
  ready("m-1");
  ready("m-1");
  EXPECT_EQ(core->reports.postponed.size(), 1u) << "one entry per meeting";
  EXPECT_TRUE(h.windows.toasts.empty());

  h.await(recorder::tick(*core));
  EXPECT_TRUE(h.windows.toasts.empty()) << "still recording";

  h.await(h.routines.stop_session(*core, std::nullopt));
  h.await(recorder::tick(*core));
  ASSERT_EQ(h.windows.toasts.size(), 1u);
  EXPECT_EQ(h.windows.toasts[0].title, "Your meeting report is ready");
  EXPECT_EQ(h.windows.toasts[0].body, "Click to open it in Tessaril.");
  EXPECT_EQ(h.windows.toasts[0].link, link("m-1"));
  EXPECT_TRUE(core->reports.postponed.empty());
  EXPECT_EQ(told(), std::vector<std::string>{"m-1"});

  ready("m-1");
  EXPECT_EQ(h.windows.toasts.size(), 1u) << "told before";
}

TEST_F(Reports, APhaseOfARecordingAlsoHoldsItBack) {
  h.state->status.with([](app::DesktopState& s) { s.phase = app::RecorderPhase::stopping; });
  ready("m-1");
  EXPECT_EQ(core->reports.postponed.size(), 1u);
}

TEST_F(Reports, SkippedAfterASignInChangeOrWithTheSettingOff) {
  ready("m-1", 5);
  EXPECT_TRUE(logs.contains(recorder_target, "info", "the report of session m-1 is ready; not said"));
  h.set_settings([](app::Settings& s) { s.notify_report_ready = false; });
  ready("m-2");
  EXPECT_TRUE(logs.contains(recorder_target, "info", "the report of session m-2 is ready; not said"));
  EXPECT_TRUE(h.windows.toasts.empty());
  EXPECT_TRUE(told().empty());

  // Held back, then the setting goes off before the recording ends.
  h.set_settings([](app::Settings& s) { s.notify_report_ready = true; });
  h.put_session(*core, "s-1");
  ready("m-3");
  h.set_settings([](app::Settings& s) { s.notify_report_ready = false; });
  h.await(h.routines.stop_session(*core, std::nullopt));
  h.await(recorder::tick(*core));
  EXPECT_TRUE(logs.contains(recorder_target, "info", "the report of session m-3 is ready; not said"));
  EXPECT_TRUE(h.windows.toasts.empty());
}

TEST_F(Reports, FiftyMeetingsAreRememberedAndAnIdThatIsNoMeetingGetsNoToast) {
  for (int i = 0; i < 51; ++i) ready("m-" + std::to_string(i));
  const auto kept = told();
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.front(), "m-1") << "the oldest went";
  EXPECT_EQ(kept.back(), "m-50");
  EXPECT_EQ(h.windows.toasts.size(), 51u);

  ready("not a meeting/../x");
  EXPECT_EQ(h.windows.toasts.size(), 51u);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::notify", "warning", "not a meeting id; no notification"));
  EXPECT_EQ(told().back(), "not a meeting/../x") << "kept, so it is not tried again";
}

TEST_F(Reports, WithoutWindowsOfItsOwnThePlainNotificationTellsIt) {
  core->needs.windows = nullptr;
  ready("m-1");
  EXPECT_EQ(h.notifier.shown, (std::vector<std::pair<std::string, std::string>>{
                                  {"Your meeting report is ready", "Click to open it in Tessaril."}}));
}

TEST(AfterCallCard, AResetEmptiesTheWholeRecordAndPutsTheCardAway) {
  RecorderHarness h;
  recorder::AfterCallCardRoutine card;
  auto& track = card.track();
  track.known_meetings = {"m-1"};
  track.before = std::vector<recorder::WorkWindow>{{"editor", "notes.txt", 7, 70}};
  track.meeting = "m-2";
  track.last_meeting = "m-1";
  track.call_since = track.gone_since = track.offered_at = track.asked_at = h.clock.now();
  track.call_key = 3;
  track.was_on = track.carry_known = true;
  card.reset_card(h.core());
  EXPECT_EQ(card.track(), recorder::CardTrack{});
  EXPECT_EQ(h.windows.cards_put_away, 1);
}

}  // namespace
}  // namespace tessaril::test
