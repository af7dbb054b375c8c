// Meeting ends told to the service later: the rounds on the clock, what each
// answer does to the entry, the prune, and the origin the token belongs to.
#include "app/app_state.h"
#include "fake_service/session_answers.h"
#include "recorder/session/pending_ends.h"
#include "runtime/runtime.h"
#include "runtime/spawn.h"
#include "runtime/time_text.h"
#include "support/app_state_fixture.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/stepping_clock.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using fake::Answer;

constexpr std::int64_t day_ms = 86'400'000;

template <typename Clock>
class PendingEndsTest : public ::testing::Test {
 protected:
  PendingEndsTest() {
    fixture.state->settings.change([&](app::Settings& s) { s.app_origin = service.origin(); });
  }
  recorder::PendingEndsNeeds needs() {
    return recorder::PendingEndsNeeds{*fixture.state, net::NetContext{runtime.blocking(), &clock}, fixture.sender};
  }
  std::int64_t now_ms() const { return timefmt::unix_ms(clock.wall_now()); }
  void keep(std::vector<app::PendingEnd> entries) {
    app::local_state::change_and_save(fixture.state->local_state,
                                      [&](app::LocalState& s) { s.pending_ends = std::move(entries); });
  }
  // The session ids of state.json as saved.
  std::vector<std::string> saved_ids() const {
    std::vector<std::string> ids;
    for (const auto& e : app::local_state::load_local_state(fixture.dir.path()).pending_ends) ids.push_back(e.session_id);
    return ids;
  }
  std::vector<api::EndOutcome> settled() {
    std::vector<api::EndOutcome> out;
    while (auto r = fixture.requests.try_receive())
      if (auto* s = std::get_if<recorder::request::PendingEndSettled>(&*r)) out.push_back(s->outcome);
    return out;
  }

  runtime::Runtime runtime{2, 4};
  Clock clock;
  fake::FakeService service;
  AppStateFixture fixture{runtime.executor(), std::optional<std::string>("pending-token"), "pending"};
  LogCapture logs;
};

using PendingEndsRound = PendingEndsTest<SteppingClock>;
using PendingEndsWorker = PendingEndsTest<runtime::ManualClock>;

std::size_t patch_count(const fake::FakeService& service) {
  std::size_t n = 0;
  for (const auto& r : service.requests())
    if (r.method == "PATCH") ++n;
  return n;
}

TEST_F(PendingEndsWorker, TriedEvery30SecondsUntilTheServiceTakesIt) {
  service.on("PATCH", "/v1/meeting-sessions/s-y", fake::start_refused({503, std::nullopt, "Try later"}));
  service.on_sequence("PATCH", "/v1/meeting-sessions/s-b",
                      {fake::start_refused({503, std::nullopt, "Try later"}), fake::meeting_ended()});
  const auto now = now_ms();
  keep({{"s-a", service.origin(), now - 2 * day_ms},            // exactly 48 hours: pruned before any request
        {"s-y", service.origin(), now - 2 * day_ms + 1},        // a millisecond younger: sent
        {"s-b", service.origin(), now - 1000},
        {"s-c", "https://other.tessaril.example", now - 1000}});  // another portal: never sent the token
  runtime::spawn(runtime.executor(), recorder::pending_ends_worker(needs()));

  // The first round runs at once: both 503s keep their entries.
  ASSERT_TRUE(eventually([&] { return patch_count(service) == 2 && clock.pending_waits() == 1; }));
  EXPECT_EQ(saved_ids(), (std::vector<std::string>{"s-y", "s-b", "s-c"}));
  EXPECT_TRUE(settled().empty());

  clock.advance(29s);
  EXPECT_EQ(patch_count(service), 2u);
  // 30 s on: s-y has turned 48 hours old and goes unasked; s-b is taken.
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return patch_count(service) == 3 && saved_ids().size() == 1; }));
  EXPECT_EQ(saved_ids(), (std::vector<std::string>{"s-c"}));
  ASSERT_TRUE(eventually(
      [&] { return logs.contains(recorder_target, "info", "meeting s-b marked ended on a later try (Kept)"); }));
  EXPECT_EQ(settled(), (std::vector<api::EndOutcome>{api::EndOutcome::Kept}));
  std::vector<std::string> paths;
  for (const auto& r : service.requests()) {
    paths.push_back(r.path);
    EXPECT_EQ(r.body, R"({"status":"completed"})");
    EXPECT_EQ(r.header("Authorization"), "Bearer pending-token");
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/v1/meeting-sessions/s-y", "/v1/meeting-sessions/s-b",
                                             "/v1/meeting-sessions/s-b"}));
}

TEST_F(PendingEndsRound, EachAnswerKeepsOrGivesUpItsEntry) {
  service.on("PATCH", "/v1/meeting-sessions/*", fake::meeting_ended());
  service.on("PATCH", "/v1/meeting-sessions/e404", Answer::json(404, R"({"detail":"Not Found"})"));
  service.on("PATCH", "/v1/meeting-sessions/e403", Answer::json(403, R"({"detail":"Not yours"})"));
  service.on("PATCH", "/v1/meeting-sessions/e401", Answer::json(401, R"({"detail":"Not authenticated"})"));
  service.on("PATCH", "/v1/meeting-sessions/e408", Answer::json(408, "{}"));
  service.on("PATCH", "/v1/meeting-sessions/e429", Answer::json(429, "{}"));
  service.on("PATCH", "/v1/meeting-sessions/e500", Answer::json(500, "{}"));
  service.on("PATCH", "/v1/meeting-sessions/e503", Answer::json(503, "{}"));
  service.on("PATCH", "/v1/meeting-sessions/short", fake::meeting_ended("too_short"));
  std::vector<app::PendingEnd> entries;
  for (const char* id : {"kept", "e404", "e403", "e401", "e408", "e429", "e500", "e503", "short"})
    entries.push_back({id, service.origin() + "/", now_ms() - 1000});
  keep(entries);

  run_task(runtime.executor(), recorder::settle_pending_ends(needs()));

  EXPECT_EQ(saved_ids(), (std::vector<std::string>{"e401", "e408", "e429", "e500", "e503"}));
  EXPECT_EQ(settled(), (std::vector<api::EndOutcome>{api::EndOutcome::Kept, api::EndOutcome::TooShort}));
  EXPECT_TRUE(logs.contains(recorder_target, "info",
                            "meeting e404 was not ended on a later try (404: Not Found); no more tries"));
  EXPECT_TRUE(logs.contains(recorder_target, "info",
                            "meeting e403 was not ended on a later try (403: Not yours); no more tries"));
  EXPECT_TRUE(logs.contains(recorder_target, "info", "meeting short marked ended on a later try (TooShort)"));
  for (const char* kept : {"e401", "e408", "e429", "e500", "e503"}) EXPECT_FALSE(logs.any_contains(kept)) << kept;
  EXPECT_FALSE(logs.any_contains("pending-token"));
}

TEST_F(PendingEndsRound, WithoutATokenOrAServiceNothingIsLostButTheOldArePruned) {
  keep({{"old", service.origin(), now_ms() - 3 * day_ms}, {"s-1", service.origin(), now_ms() - 1000}});
  app::set_token(fixture.state->token, std::nullopt);
  run_task(runtime.executor(), recorder::settle_pending_ends(needs()));
  EXPECT_EQ(saved_ids(), (std::vector<std::string>{"s-1"}));
  EXPECT_TRUE(service.requests().empty());

  app::set_token(fixture.state->token, "pending-token");
  service.stop_listening();
  run_task(runtime.executor(), recorder::settle_pending_ends(needs()));
  EXPECT_EQ(saved_ids(), (std::vector<std::string>{"s-1"}));
  EXPECT_TRUE(settled().empty());
  EXPECT_FALSE(logs.any_contains("s-1"));
}

}  // namespace
}  // namespace tessaril::test
