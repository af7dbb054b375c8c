// A start by hand: the panel's note before the first press records, the
// shortcut that never waits for it, and the fall-back notification of a
// start that went wrong where its notice is out of sight.
#include "recorder/session/hand_start.h"

#include "app/process_wide.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

using recorder::StartOrigin;

bool note_seen_on_disk(const RecorderHarness& h) { return app::local_state::load_local_state(h.folder).note_seen; }

TEST(StartByHand, TheFirstPressOutsideThePanelOpensItAndRecordsNothingAPressInThePanelRecordsAndSavesTheNote) {
  RecorderHarness h;
  h.main_window.panel = false;
  auto first = h.await(recorder::start_by_hand(h.core(), std::string("Weekly"), StartOrigin::record_press));
  EXPECT_TRUE(first.has_value()) << "the press succeeds";
  EXPECT_EQ(h.main_window.panel_opens, 1);
  EXPECT_TRUE(h.routines.started_calls.empty());
  EXPECT_FALSE(app::local_state::snapshot(h.state->local_state).note_seen);

  h.main_window.panel = true;
  auto second = h.await(recorder::start_by_hand(h.core(), std::string("Weekly"), StartOrigin::record_press));
  EXPECT_TRUE(second.has_value());
  EXPECT_EQ(h.routines.started_calls.size(), 1u);
  EXPECT_TRUE(app::local_state::snapshot(h.state->local_state).note_seen);
  EXPECT_TRUE(note_seen_on_disk(h));

  h.main_window.panel = false;
  (void)h.await(recorder::start_by_hand(h.core(), std::nullopt, StartOrigin::record_press));
  EXPECT_EQ(h.routines.started_calls.size(), 2u) << "once seen, a press anywhere records";
  EXPECT_EQ(h.main_window.panel_opens, 1);
}

TEST(StartByHand, TheShortcutRecordsAtOnceWithoutTheNote) {
  RecorderHarness h;
  h.main_window.panel = false;
  (void)h.await(recorder::start_by_hand(h.core(), std::nullopt, StartOrigin::shortcut));
  EXPECT_EQ(h.routines.started_calls.size(), 1u);
  EXPECT_EQ(h.main_window.panel_opens, 0);
  EXPECT_FALSE(app::local_state::snapshot(h.state->local_state).note_seen);
}

TEST(StartByHand, AFailedStartIsTheErrorNoticeAndTheNotificationOnlyWhereTheNoticeIsOutOfSight) {
  struct Row {
    const char* name;
    bool bar_wanted;  // the notetaker's bar is on and a notetaker shown
    bool dismissed;   // the bar dismissed for the notetaker's meeting
    bool in_front;    // the main window is in front
    bool notified;
  };
  const Row rows[] = {
      {"bar wanted, dismissed, main window behind", true, true, false, true},
      {"main window in front", true, true, true, false},
      {"bar not dismissed", true, false, false, false},
      {"bar not wanted", false, true, false, false},
  };
  for (const auto& row : rows) {
    RecorderHarness h;
    h.routines.on_session_start = [](recorder::RecorderCore&, const std::optional<recorder::CallToRecord>&) {
      return std::optional<std::string>("The service said no.");
    };
    h.main_window.in_front = row.in_front;
    h.state->status.with([&](app::DesktopState& s) {
      s.notetaker_bar = row.bar_wanted;
      s.notetaker = app::NotetakerInfo{"n-1", std::nullopt, std::nullopt};
    });
    if (row.dismissed) h.process.bar_dismissal.with([](app::BarDismissal& d) { d = app::bar_dismissal::DismissedFor{"n-1"}; });
    auto result = h.await(recorder::start_by_hand(h.core(), std::nullopt, StartOrigin::record_press));
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error(), "The service said no.") << row.name;
    ASSERT_TRUE(h.status().notice) << row.name;
    EXPECT_EQ(h.status().notice->kind, app::NoticeKind::error) << row.name;
    const std::vector<std::pair<std::string, std::string>> expected{{"Recording did not start", "The service said no."}};
    EXPECT_EQ(h.notifier.shown, row.notified ? expected : decltype(expected){}) << row.name;
  }
}

TEST(StartByHand, AWarnNoticeOfTheNotetakersDeferralIsNotifiedAsNotRecordingOnThisComputer) {
  RecorderHarness h;
  h.routines.on_session_start = [&](recorder::RecorderCore&, const std::optional<recorder::CallToRecord>&) {
    h.state->status.with([](app::DesktopState& s) {
      s.notice = app::Notice{app::NoticeKind::warn, "Your notetaker is recording this meeting.", false};
    });
    return std::optional<std::string>();
  };
  h.state->status.with([](app::DesktopState& s) {
    s.notetaker_bar = true;
    s.notetaker = app::NotetakerInfo{"n-1", std::nullopt, std::nullopt};
  });
  h.process.bar_dismissal.with([](app::BarDismissal& d) { d = app::bar_dismissal::DismissedUnknown{}; });
  auto result = h.await(recorder::start_by_hand(h.core(), std::nullopt, StartOrigin::record_press));
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(h.notifier.shown, (std::vector<std::pair<std::string, std::string>>{
                                  {"Not recording on this computer", "Your notetaker is recording this meeting."}}));
}

}  // namespace
}  // namespace tessaril::test
