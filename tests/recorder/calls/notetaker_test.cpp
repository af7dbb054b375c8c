// The watch on whether the account's notetaker records the call: its upkeep
// by the tick, the answers with their delays, the ended meetings, and the
// `notetaker` key the pages see.
#include "recorder/calls/notetaker.h"

#include "support/log_capture.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using recorder::NotetakerPoll;
using Answer = tl::expected<std::optional<api::NotetakerSeen>, api::ApiError>;

recorder::TrackedCall zoom() {
  recorder::TrackedCall call;
  call.app = detect::CallApp::zoom;
  return call;
}
api::NotetakerSeen seen(const std::string& id) { return api::NotetakerSeen{id, 1700000000000, "Weekly"}; }

// A watch with a question out, numbered 5, asked at `at`.
recorder::NotetakerQuestion asked(runtime::MonoTime at, std::optional<api::NotetakerSeen> last = {}) {
  recorder::NotetakerQuestion watch{zoom(), std::move(last), std::nullopt, at, 5, false};
  return watch;
}

TEST(NotetakerPoll, StaleAnswersAreDroppedAndEachAnswerSetsItsDelay) {
  const auto now = runtime::MonoTime{} + 1000s;
  struct Row {
    const char* name;
    Answer answer;
    std::chrono::seconds delay;
    std::optional<std::string> shown;  // the last answer afterwards
  };
  const std::vector<Row> rows = {
      {"seen", Answer{seen("n-2")}, 20s, "n-2"},
      {"not seen", Answer{std::nullopt}, 20s, std::nullopt},
      {"signed out (401)", tl::unexpected(api::ApiError{api::SignedOut{}}), 20s, std::nullopt},
      {"404", tl::unexpected(api::ApiError{api::Refused{404, "no", {}, {}, {}}}), 300s, std::nullopt},
      {"500 keeps the shown one", tl::unexpected(api::ApiError{api::Refused{500, "oops", {}, {}, {}}}), 20s, "n-1"},
      {"no answer keeps the shown one", tl::unexpected(api::ApiError{api::Unreachable{"timed out"}}), 20s, "n-1"},
      {"an ended meeting counts as not seen", Answer{seen("n-9")}, 20s, std::nullopt},
  };
  for (const auto& row : rows) {
    auto watch = asked(now - 5s, seen("n-1"));
    EXPECT_EQ(recorder::poll_notetaker(watch, 4, row.answer, {"n-9"}, now), NotetakerPoll::dropped) << row.name;
    EXPECT_TRUE(watch.last_asked) << "an older question's answer changes nothing: " << row.name;
    EXPECT_EQ(recorder::poll_notetaker(watch, 5, row.answer, {"n-9"}, now), NotetakerPoll::applied) << row.name;
    EXPECT_FALSE(watch.last_asked) << row.name;
    EXPECT_EQ(watch.next_ask_at, std::optional(now + row.delay)) << row.name;
    EXPECT_EQ(watch.last_answer ? std::optional(watch.last_answer->session_id) : std::nullopt, row.shown) << row.name;
    EXPECT_EQ(recorder::poll_notetaker(watch, 5, row.answer, {"n-9"}, now), NotetakerPoll::dropped)
        << "no question is out any more: " << row.name;
  }
}

TEST(NotetakerPoll, AWatchOpenedByAStartGoesAtTheFirstNotSeenAnswer) {
  const auto now = runtime::MonoTime{} + 1000s;
  auto watch = asked(now);
  watch.opened_by_start = true;
  EXPECT_EQ(recorder::poll_notetaker(watch, 5, Answer{seen("n-1")}, {}, now), NotetakerPoll::applied);
  watch.last_asked = now;
  EXPECT_EQ(recorder::poll_notetaker(watch, 5, tl::unexpected(api::ApiError{api::Unreachable{"x"}}), {}, now),
            NotetakerPoll::applied)
      << "a failure is no answer";
  watch.last_asked = now;
  EXPECT_EQ(recorder::poll_notetaker(watch, 5, Answer{std::nullopt}, {}, now), NotetakerPoll::remove_watch);
}

TEST(NotetakerWatch, TheSameCallKeepsItsTimersAnotherCodeOrBrowserStartsAgainNoCallKeepsOnlyAStartsWatch) {
  std::optional<recorder::NotetakerQuestion> watch;
  auto call = zoom();
  call.meet_code = "abc";
  call.browser = "chrome";
  recorder::watch_notetaker_for(watch, call, false, 1);
  ASSERT_TRUE(watch);
  watch->next_ask_at = runtime::MonoTime{} + 5s;
  auto bare = zoom();
  recorder::watch_notetaker_for(watch, bare, false, 2);
  EXPECT_EQ(watch->question_id, 1u) << "no code or browser on one side is the same call";
  EXPECT_TRUE(watch->next_ask_at);
  auto other = call;
  other.meet_code = "xyz";
  recorder::watch_notetaker_for(watch, other, false, 3);
  EXPECT_EQ(watch->question_id, 3u);
  EXPECT_FALSE(watch->next_ask_at);
  other.browser = "firefox";
  recorder::watch_notetaker_for(watch, other, false, 4);
  EXPECT_EQ(watch->question_id, 4u);

  recorder::watch_notetaker_for(watch, std::nullopt, false, 5);
  EXPECT_FALSE(watch) << "the tick's own watch goes with its call";
  recorder::watch_notetaker_for(watch, call, false, 6);
  watch->opened_by_start = true;
  recorder::watch_notetaker_for(watch, std::nullopt, false, 7);
  recorder::watch_notetaker_for(watch, std::nullopt, false, 8);
  EXPECT_TRUE(watch) << "a start's watch survives ticks without a call";
  recorder::watch_notetaker_for(watch, call, true, 9);
  EXPECT_FALSE(watch) << "a session or a sign-out drops it";
}

TEST(NotetakerWatch, TheEleventhEndedMeetingPushesOutTheOldestWhichCountsAgain) {
  std::vector<std::string> ended;
  for (int i = 1; i <= 10; ++i) recorder::remember_ended_notetaker(ended, "n-" + std::to_string(i));
  recorder::remember_ended_notetaker(ended, "n-3");
  EXPECT_EQ(ended.size(), 10u) << "no duplicates";
  recorder::remember_ended_notetaker(ended, "n-11");
  ASSERT_EQ(ended.size(), 10u);
  EXPECT_EQ(ended.front(), "n-2");

  const auto now = runtime::MonoTime{} + 1000s;
  auto watch = asked(now);
  (void)recorder::poll_notetaker(watch, 5, Answer{seen("n-1")}, ended, now);
  ASSERT_TRUE(watch.last_answer) << "n-1 was pushed out, so it counts again";
  watch.last_asked = now;
  (void)recorder::poll_notetaker(watch, 5, Answer{seen("n-2")}, ended, now);
  EXPECT_FALSE(watch.last_answer);
}

class NotetakerKey : public ::testing::Test {
 protected:
  std::optional<app::NotetakerInfo> shown() const { return h.status().notetaker; }
  RecorderHarness h;
};

TEST_F(NotetakerKey, TheConfirmedSessionOfTheWaitingCallAndTheAnswerMakeTheKeyAndASessionClearsIt) {
  auto& core = h.core();
  core.waiting.notetaker_question = asked(h.clock.now(), seen("n-1"));
  EXPECT_TRUE(recorder::apply_notetaker_answer(core));
  EXPECT_EQ(shown(), (app::NotetakerInfo{"n-1", 1700000000000, "Weekly"}));
  EXPECT_FALSE(recorder::apply_notetaker_answer(core)) << "unchanged";

  core.waiting.record = recorder::WaitingRecord{};
  core.waiting.record->notetaker_session = "n-2";
  EXPECT_TRUE(recorder::apply_notetaker_answer(core));
  EXPECT_EQ(shown(), (app::NotetakerInfo{"n-2", std::nullopt, std::nullopt})) << "the confirmed one, without details";
  core.waiting.notetaker_question->last_answer.reset();
  EXPECT_FALSE(recorder::apply_notetaker_answer(core)) << "the confirmed session shows even when not seen";
  core.waiting.notetaker_question->last_answer = seen("n-2");
  EXPECT_TRUE(recorder::apply_notetaker_answer(core));
  EXPECT_EQ(shown(), (app::NotetakerInfo{"n-2", 1700000000000, "Weekly"}));

  h.put_session("s-1");
  EXPECT_TRUE(recorder::apply_notetaker_answer(core));
  EXPECT_FALSE(shown()) << "a running session shows no notetaker";
}

TEST_F(NotetakerKey, AnAnswerRequestAppliesOnlyToTheQuestionOutAndPublishesAChange) {
  auto& core = h.core();
  core.waiting.notetaker_question = asked(h.clock.now());
  h.await(recorder::handle_request(core, recorder::request::NotetakerAnswer{Answer{seen("n-1")}, 4}));
  EXPECT_FALSE(shown());
  EXPECT_TRUE(h.payloads("recorder-state").empty());
  h.await(recorder::handle_request(core, recorder::request::NotetakerAnswer{Answer{seen("n-1")}, 5}));
  ASSERT_TRUE(shown());
  EXPECT_EQ(h.payloads("recorder-state").size(), 1u);

  // A 401 clears it.
  core.waiting.notetaker_question->last_asked = h.clock.now();
  h.await(recorder::handle_request(
      core, recorder::request::NotetakerAnswer{tl::unexpected(api::ApiError{api::SignedOut{}}), 5}));
  EXPECT_FALSE(shown());
}

TEST_F(NotetakerKey, TheTickAsksForTheHeldCallOnlyWhenDueAndSignedIn) {
  auto& core = h.core();
  // Without the service's links no question can go out; the watch is kept all the same.
  core.detection.held = recorder::HeldRecord{detect::CallApp::zoom, std::nullopt, h.clock.now(), std::nullopt};
  const auto executor = h.io.get_executor();
  const auto settings = app::settings::snapshot(h.state->settings);
  recorder::keep_notetaker_question(core, settings, true, executor);
  ASSERT_TRUE(core.waiting.notetaker_question);
  EXPECT_EQ(core.waiting.notetaker_question->call.app, detect::CallApp::zoom);
  const auto id = core.waiting.notetaker_question->question_id;
  recorder::keep_notetaker_question(core, settings, true, executor);
  EXPECT_EQ(core.waiting.notetaker_question->question_id, id) << "the same held call keeps its watch";
  recorder::keep_notetaker_question(core, settings, false, executor);
  EXPECT_FALSE(core.waiting.notetaker_question) << "signed out";

  // A call waiting for another reason is asked about by nobody.
  core.detection.held.reset();
  core.waiting.record = recorder::WaitingRecord{};
  core.waiting.record->call.app = detect::CallApp::teams;
  core.waiting.record->code = "meeting_in_progress";
  recorder::keep_notetaker_question(core, settings, true, executor);
  EXPECT_FALSE(core.waiting.notetaker_question);
  core.waiting.record->code = "notetaker_recording";
  recorder::keep_notetaker_question(core, settings, true, executor);
  ASSERT_TRUE(core.waiting.notetaker_question);
  EXPECT_EQ(core.waiting.notetaker_question->call.app, detect::CallApp::teams);
}


// A start by hand that met the notetaker opens the watch with its session;
// ticks that see no call keep it, the first not-seen answer ends it.
TEST_F(NotetakerKey, AWatchOpenedByAStartSurvivesTicksWithoutACallAndGoesAtTheFirstNotSeenAnswer) {
  auto& core = h.core();
  auto& watch = core.waiting.notetaker_question;
  auto call = zoom();
  call.meet_code = "abc";
  recorder::watch_deferred_start(watch, call, "n-9", {"n-9"}, 40);
  EXPECT_FALSE(watch) << "a meeting the user ended opens nothing";
  recorder::watch_deferred_start(watch, call, "n-1", {}, 41);
  ASSERT_TRUE(watch);
  EXPECT_TRUE(watch->opened_by_start);
  EXPECT_EQ(watch->last_answer, (api::NotetakerSeen{"n-1", std::nullopt, std::nullopt}));
  EXPECT_FALSE(watch->next_ask_at) << "asked about at once";

  const auto executor = h.io.get_executor();
  const auto settings = app::settings::snapshot(h.state->settings);
  for (int tick = 0; tick < 3; ++tick) recorder::keep_notetaker_question(core, settings, true, executor);
  ASSERT_TRUE(watch) << "no call on the ticks";
  EXPECT_EQ(shown(), (app::NotetakerInfo{"n-1", std::nullopt, std::nullopt}));

  watch->last_asked = h.clock.now();
  h.await(recorder::handle_request(core, recorder::request::NotetakerAnswer{Answer{std::nullopt}, watch->question_id}));
  EXPECT_FALSE(watch);
  EXPECT_FALSE(shown());

  // The tick's own watch on the same call is kept and takes the session, still the tick's.
  recorder::watch_notetaker_for(watch, zoom(), false, 50);
  recorder::watch_deferred_start(watch, call, "n-2", {}, 51);
  EXPECT_FALSE(watch->opened_by_start);
  EXPECT_EQ(watch->last_answer->session_id, "n-2");
  EXPECT_EQ(watch->question_id, 51u);
}

}  // namespace
}  // namespace tessaril::test
