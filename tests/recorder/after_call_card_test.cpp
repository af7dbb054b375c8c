// The "Back to your work" card step on a manual clock with scripted scans:
// one script of steps through the card's states (followed, gone, card out,
// idle), with what each step asked of the companion windows; the meeting
// that belongs to a call; and when the notetaker question is asked.
#include "recorder/calls/after_call_card.h"

#include "app/settings.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using recorder::CardTrack;
using recorder::WorkWindow;

const WorkWindow docs{"gedit", "Docs - gedit", 11, 101};
const WorkWindow mail{"thunderbird", "Inbox - Thunderbird", 12, 102};
const WorkWindow sheet{"libreoffice", "Plan.ods", 13, 103};

detect::CallScan call_scan() {
  detect::CallScan scan;
  scan.calls = {{detect::CallApp::zoom, "Zoom has the microphone", {}, {}}};
  return scan;
}

std::string state_of(const CardTrack& t) {
  if (t.offered_at) return "card out";
  if (t.call_since && t.gone_since) return "gone";
  if (t.call_since) return "followed";
  return "idle";
}

class CardStep : public ::testing::Test {
 protected:
  CardStep() {
    h.set_settings([](app::Settings& s) { s.resume_work = true; });
    h.windows.open_windows = {docs, mail};
  }
  void step(bool call, bool on = true) {
    auto settings = app::settings::snapshot(h.state->settings);
    settings.resume_work = on;
    const auto scan = call ? call_scan() : detect::CallScan::empty({});
    h.await(card.open_card(h.core(), settings, scan));
  }
  double seconds() const { return std::chrono::duration<double>(h.clock.now() - start).count(); }

  RecorderHarness h;
  recorder::AfterCallCardRoutine card;
  runtime::MonoTime start = h.clock.now();
};

TEST_F(CardStep, TransitionsOfOneCallAfterAnother) {
  struct Row {
    double at;  // seconds from the start
    bool call;
    bool on;
    const char* state;
    std::uint64_t key;
    int snapshots, offers, put_away;  // totals after the step
    const char* why;
  };
  const Row rows[] = {
      {0, true, true, "followed", 1, 1, 0, 0, "a call: followed, the snapshot taken"},
      {1.5, true, true, "followed", 1, 1, 0, 0, "the same call: nothing new"},
      {45, false, true, "gone", 1, 1, 0, 0, "unseen"},
      {50, false, true, "gone", 1, 1, 0, 0, "5 s unseen"},
      {51.5, true, true, "followed", 1, 1, 0, 0, "back: the same call, key and snapshot"},
      {100, false, true, "gone", 1, 1, 0, 0, "unseen again"},
      {107.9, false, true, "gone", 1, 1, 0, 0, "not yet 8 s"},
      {108, false, true, "card out", 0, 1, 1, 0, "8 s unseen after 100 s: the card"},
      {200, false, true, "card out", 0, 1, 1, 0, "the card stays"},
      {287.9, false, true, "card out", 0, 1, 1, 0, "not yet 180 s"},
      {288, false, true, "idle", 0, 1, 1, 1, "180 s: put away"},
      {300, true, true, "followed", 2, 2, 1, 1, "the next call"},
      {340, false, true, "gone", 2, 2, 1, 1, "over after 40 s"},
      {348, false, true, "idle", 0, 2, 1, 1, "shorter than a minute: no card"},
      {400, true, true, "followed", 3, 3, 1, 1, "a third call"},
      {470, false, true, "gone", 3, 3, 1, 1, ""},
      {478, false, true, "card out", 0, 3, 2, 1, "a second card"},
      {500, true, true, "followed", 4, 4, 2, 2, "a new call while the card is out: carried over"},
      {600, true, false, "idle", 0, 4, 2, 2, "switched off, no card out"},
      {601.5, true, true, "followed", 5, 5, 2, 2, "switched on during a call: first seen now"},
      {700, false, true, "gone", 5, 5, 2, 2, ""},
      {708, false, true, "card out", 0, 5, 3, 2, "the card"},
      {709.5, false, false, "idle", 0, 5, 3, 3, "switched off with a card out: put away"},
  };
  for (const auto& row : rows) {
    h.clock.advance(start + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(row.at)) -
                    h.clock.now());
    if (row.at == 500) h.windows.windows_left = {sheet};
    step(row.call, row.on);
    const auto& t = card.track();
    EXPECT_EQ(state_of(t), row.state) << row.at << " " << row.why;
    EXPECT_EQ(t.call_key, row.key) << row.at << " " << row.why;
    EXPECT_EQ(static_cast<int>(h.windows.snapshot_heads.size()), row.snapshots) << row.at << " " << row.why;
    EXPECT_EQ(static_cast<int>(h.windows.offers.size()), row.offers) << row.at << " " << row.why;
    EXPECT_EQ(h.windows.cards_put_away, row.put_away) << row.at << " " << row.why;
    // The carried-over call's snapshot begins with the last card's windows not brought back.
    if (row.at == 500) {
      EXPECT_EQ(t.before, (std::vector<WorkWindow>{sheet, docs, mail}));
    }
  }
  ASSERT_EQ(h.windows.offers.size(), 3u);
  EXPECT_EQ(h.windows.offers[0].windows, (std::vector<WorkWindow>{docs, mail}));
  EXPECT_EQ(h.windows.offers[0].token, "token-1");
  EXPECT_EQ(h.windows.snapshot_heads[3], (std::vector<WorkWindow>{sheet}));
}

TEST_F(CardStep, NoWorkWindowsAtTheStartMeansNoCard) {
  h.windows.open_windows = {};
  step(true);
  h.clock.advance(70s);
  step(false);
  h.clock.advance(8s);
  step(false);
  EXPECT_EQ(state_of(card.track()), "idle");
  EXPECT_TRUE(h.windows.offers.empty());
}

TEST_F(CardStep, TheCallsMeetingIsTheSessionRecordedHere) {
  step(true);
  h.put_session("m-own");
  h.clock.advance(70s);
  step(true);
  h.core().session.reset();
  step(false);
  h.clock.advance(8s);
  step(false);
  ASSERT_EQ(h.windows.offers.size(), 1u);
  EXPECT_EQ(h.windows.offers[0].meeting, "m-own");
  EXPECT_EQ(card.track().last_meeting, "m-own");
}

TEST_F(CardStep, ANotetakerMeetingKnownBeforeTheCallIsNotItsOwn) {
  // Steady state: the card was on at the step before, and the notetaker's
  // meeting was already known when this call began.
  step(false);
  h.core().waiting.record.emplace();
  h.core().waiting.record->notetaker_session = "m-before";
  step(true);
  EXPECT_EQ(card.track().known_meetings, (std::vector<std::string>{"m-before"}));
  EXPECT_EQ(card.track().meeting, std::nullopt);
  // The notetaker's answer for this call's key names a new meeting: it is this call's.
  card.keep_notetaker_after_call(h.core(), card.track().call_key + 1, "m-other-call");
  EXPECT_EQ(card.track().meeting, std::nullopt);
  card.keep_notetaker_after_call(h.core(), card.track().call_key, "m-before");
  EXPECT_EQ(card.track().meeting, std::nullopt);
  card.keep_notetaker_after_call(h.core(), card.track().call_key, "m-new");
  EXPECT_EQ(card.track().meeting, "m-new");
}

TEST_F(CardStep, TheNotetakerQuestionAtAMinuteThenEveryFiveMinutes) {
  struct Row {
    double at;
    bool call;
    std::optional<double> asked;  // asked_at, seconds from the start
  };
  const Row rows[] = {{0, true, std::nullopt},  {59.9, true, std::nullopt}, {60, true, 60},   {61.5, true, 60},
                      {359.9, true, 60},        {360, true, 360},           {700, false, 360}, {701, true, 660 + 41}};
  for (const auto& row : rows) {
    h.clock.advance(start + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(row.at)) -
                    h.clock.now());
    step(row.call);
    const auto& asked = card.track().asked_at;
    if (!row.asked) {
      EXPECT_FALSE(asked) << row.at;
    } else {
      ASSERT_TRUE(asked) << row.at;
      EXPECT_DOUBLE_EQ(std::chrono::duration<double>(*asked - start).count(), *row.asked) << row.at;
    }
  }
}

TEST_F(CardStep, NoQuestionWithoutATokenOrOnceTheMeetingIsKnown) {
  (void)app::set_token(h.state->token, std::nullopt);
  step(true);
  h.clock.advance(61s);
  step(true);
  EXPECT_FALSE(card.track().asked_at) << "no token: nothing asked, tried again later";
  (void)app::set_token(h.state->token, std::string("token-2"));
  step(true);
  EXPECT_TRUE(card.track().asked_at);

  recorder::AfterCallCardRoutine other;
  h.put_session("m-here");
  auto settings = app::settings::snapshot(h.state->settings);
  h.await(other.open_card(h.core(), settings, call_scan()));
  h.clock.advance(61s);
  h.await(other.open_card(h.core(), settings, call_scan()));
  EXPECT_EQ(other.track().meeting, "m-here");
  EXPECT_FALSE(other.track().asked_at) << "recorded here: nobody else is asked";
}

TEST(CardCallStart, TheWallTimeLessTheCallsLengthOrNowWhenThatReachesPastTheEpoch) {
  using runtime::WallTime;
  const WallTime now{std::chrono::hours(24 * 365 * 56)};  // 2026
  const WallTime early{std::chrono::seconds(30)};          // a clock just past its epoch
  struct Row {
    WallTime wall;
    std::chrono::nanoseconds since;
    WallTime started;
  };
  const Row rows[] = {
      {now, 70s, now - 70s},
      {now, 0s, now},
      {early, 30s, WallTime{}},
      {early, 31s, early},  // too far back to compute: the present time, not 1970
      {early, std::chrono::nanoseconds::max(), early},
  };
  for (const auto& row : rows)
    EXPECT_EQ(recorder::call_started(row.wall, row.since), row.started)
        << row.wall.time_since_epoch().count() << " less " << row.since.count();
}

}  // namespace
}  // namespace tessaril::test
