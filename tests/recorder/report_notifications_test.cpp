// The report-ready notification from the recorder's side: the routine hands
// the companion windows its own record (the sign-in generation, whether a
// session is held, its list of held-back reports), and the first tick after
// a recording tells what was held back, in order; and the card's reset.
#include "recorder/report_notifications.h"

#include "companion/report_ready.h"
#include "recorder/calls/after_call_card.h"
#include "recorder/tick.h"

#include "support/log_capture.h"
#include "support/notify_double.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {


class Reports : public ::testing::Test {
 protected:
  // The harness's routines with the real report notifications in their
  // place, and the real notification behind the companion windows.
  Reports() {
    const auto r = h.routines.routines();
    core = std::make_unique<recorder::RecorderCore>(
        h.needs(),
        recorder::Routines{r.detection, r.session_start, r.session_stop, r.start_by_hand, r.notetaker, r.updates,
                           r.screen_moments, reports, r.waiting_calls, r.card},
        *h.state);
    h.windows.on_report = [this](recorder::ReportsHeld held, std::string id, std::uint64_t generation) {
      notify::report_ready(toasts.context(), held, std::move(id), generation);
    };
  }

  void ready(const std::string& id, std::uint64_t generation = 0) { reports.report_ready(*core, id, generation); }
  std::vector<std::string> shown() {
    toasts.run_pool();
    std::vector<std::string> out;
    for (const auto& t : toasts.notifier.shown()) out.push_back(t.title);
    return out;
  }
  std::vector<std::string> told() const { return app::local_state::snapshot(h.state->local_state).toasted_reports; }

  RecorderHarness h;
  recorder::ReportNotificationsRoutine reports;
  std::unique_ptr<recorder::RecorderCore> core;
  NotifyDouble toasts;
  LogCapture logs;
};

TEST_F(Reports, TheRoutineHandsOverTheRecordersOwnRecord) {
  h.windows.on_report = [](recorder::ReportsHeld held, std::string id, std::uint64_t generation) {
    held.postponed.push_back({id, generation});
  };
  app::signal_sign_in_changed(*core->sign_in.generation);
  ready("m-1", 4);
  h.put_session(*core, "s-1");
  ready("m-2", 1);
  using Ready = FakeWindows::ReportReady;
  EXPECT_EQ(h.windows.reports, (std::vector<Ready>{{"m-1", 4, 1, false}, {"m-2", 1, 1, true}}));
  EXPECT_EQ(core->reports.postponed, (std::vector<recorder::PostponedReport>{{"m-1", 4}, {"m-2", 1}}));
}

TEST_F(Reports, HeldBackDuringARecordingAndToldInOrderByTheFirstTickAfterIt) {
  h.put_session(*core, "s-1");
  ready("m-2");
  ready("m-1");
  ready("m-2");
  EXPECT_EQ(core->reports.postponed.size(), 2u) << "one entry per meeting";

  h.await(recorder::tick(*core));
  EXPECT_TRUE(shown().empty()) << "still recording";

  h.await(h.routines.stop_session(*core, std::nullopt));
  h.await(recorder::tick(*core));
  EXPECT_EQ(shown(), (std::vector<std::string>{"Your meeting report is ready", "Your meeting report is ready"}));
  EXPECT_EQ(told(), (std::vector<std::string>{"m-2", "m-1"}));
  EXPECT_TRUE(core->reports.postponed.empty());

  h.await(recorder::tick(*core));
  ready("m-1");
  EXPECT_EQ(shown().size(), 2u) << "told before";
}

TEST_F(Reports, AHeldBackReportIsNotSaidWhenTheSettingWentOffOrTheSignInChangedMeanwhile) {
  h.put_session(*core, "s-1");
  ready("m-1");
  ready("m-2");
  h.set_settings([](app::Settings& s) { s.notify_report_ready = false; });
  h.await(h.routines.stop_session(*core, std::nullopt));
  h.await(recorder::tick(*core));
  EXPECT_TRUE(logs.contains(recorder_target, "info", "the report of session m-1 is ready; not said"));
  EXPECT_TRUE(logs.contains(recorder_target, "info", "the report of session m-2 is ready; not said"));

  h.set_settings([](app::Settings& s) { s.notify_report_ready = true; });
  h.put_session(*core, "s-2");
  ready("m-3");
  app::signal_sign_in_changed(*core->sign_in.generation);  // a new sign-in, without the recorder's reset
  h.await(h.routines.stop_session(*core, std::nullopt));
  h.await(recorder::tick(*core));
  EXPECT_TRUE(logs.contains(recorder_target, "info", "the report of session m-3 is ready; not said"));
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(told().empty());
  EXPECT_TRUE(core->reports.postponed.empty());
}

TEST_F(Reports, WithoutWindowsOfItsOwnAReadyReportGoesUntold) {
  core->needs.windows = nullptr;
  ready("m-1");
  EXPECT_TRUE(logs.contains(recorder_target, "info", "the report of session m-1 is ready; not said"));
  EXPECT_TRUE(h.notifier.shown.empty());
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
