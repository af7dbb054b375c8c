// The mascot answer against the fake service, on a manual clock for the
// remembered answer's age, with the fake shell's own main thread for the
// window's protection from screen captures (a double that succeeds unless
// told to fail as X11 does).
#include "companion/bar_seal.h"

#include "app/settings.h"
#include "app/token_slot.h"
#include "fake_service/fake_service.h"
#include "runtime/runtime.h"
#include "support/app_state_fixture.h"
#include "support/eventually.h"
#include "support/fake_shell.h"
#include "support/io_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <memory>
#include <optional>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using fake::Answer;

constexpr const char* bar_seal_target = "tessaril_desktop_lib::bar_seal";
constexpr const char* access = "/v1/companion/access";
constexpr const char* auth_me = "/v1/auth/me";
constexpr const char* users_me = "/v1/users/me";

TEST(SealDecision, TrueOnlyWhenTheServiceGivesItAndNothingTakesItAway) {
  struct Row {
    const char* access;
    const char* auth_me;
    const char* users_me;
    bool show;
  };
  const char* ok_access = R"({"seal":true,"other":1})";
  const char* ok_me = R"({"calm_mode":false,"is_admin":false})";
  const char* ok_user = R"({"preferences":{"seal_off":false}})";
  const Row rows[] = {
      {ok_access, ok_me, ok_user, true},
      // Any answer that is not JSON: no seal.
      {"seal", ok_me, ok_user, false},
      {ok_access, "<html>", ok_user, false},
      {ok_access, ok_me, "", false},
      // The access answer: an object whose seal is exactly true.
      {R"({"seal":false})", ok_me, ok_user, false},
      {R"({"seal":"true"})", ok_me, ok_user, false},
      {R"({"seal":1})", ok_me, ok_user, false},
      {R"({})", ok_me, ok_user, false},
      {R"([{"seal":true}])", ok_me, ok_user, false},
      // Calm mode or an administrator takes it away; only a true counts.
      {ok_access, R"({"calm_mode":true})", ok_user, false},
      {ok_access, R"({"is_admin":true,"calm_mode":false})", ok_user, false},
      {ok_access, R"({"calm_mode":"true","is_admin":1})", ok_user, true},
      {ok_access, R"([true])", ok_user, true},  // not an object: nothing in it counts
      {ok_access, "null", ok_user, true},
      // The preference at /preferences/seal_off: only true takes it away.
      {ok_access, ok_me, R"({"preferences":{"seal_off":true}})", false},
      {ok_access, ok_me, R"({"preferences":{"seal_off":null}})", true},
      {ok_access, ok_me, R"({"preferences":{"seal_off":"true"}})", true},
      {ok_access, ok_me, R"({"preferences":{}})", true},
      {ok_access, ok_me, R"({"email":"a@example.com"})", true},
      {ok_access, ok_me, R"({"preferences":"seal_off"})", true},
      {ok_access, ok_me, R"({"preferences":[true]})", true},
      {ok_access, ok_me, R"([{"preferences":{"seal_off":true}}])", true},
      {ok_access, ok_me, R"({"preferences":{"seal~off":true,"seal/off":true}})", true},
  };
  for (const auto& row : rows)
    EXPECT_EQ(bar_seal::decide(row.access, row.auth_me, row.users_me), row.show)
        << row.access << " " << row.auth_me << " " << row.users_me;
}

TEST(SealDecision, TheTokenDigestIsSipHash13WithZeroKeys) {
  EXPECT_EQ(bar_seal::token_digest(""), 0xd1fba762150c532cull);
  EXPECT_EQ(bar_seal::token_digest("token-1"), 0xf0c052ff2c828721ull);
  EXPECT_EQ(bar_seal::token_digest("a much longer sign-in token of forty bytes"), 0xde07e880c7163ce7ull);
}

TEST(SealMemory, AnAnswerServesTheSameTokenFor600Seconds) {
  app::SealMemory memory;
  const runtime::MonoTime at{1000s};
  EXPECT_EQ(memory.fresh(7, at), std::nullopt);  // nothing remembered yet
  memory.remember(7, at, true);
  EXPECT_EQ(memory.fresh(7, at + 599s), true);
  EXPECT_EQ(memory.fresh(7, at + 600s), std::nullopt);
  EXPECT_EQ(memory.fresh(8, at), std::nullopt);
  EXPECT_EQ(memory.fresh(7, at - 5s), true);  // an answer time after now counts as now
  memory.remember(8, at, false);              // only one answer is kept
  EXPECT_EQ(memory.fresh(8, at), false);
  EXPECT_EQ(memory.fresh(7, at), std::nullopt);
}

// One asking of bar_seal as the bar's page makes it, the fake service
// answering the three questions, the bar window open on the fake shell.
class BarSealAnswer : public ::testing::Test {
 protected:
  BarSealAnswer() {
    shell.run_own_main_thread();
    io.main_thread = shell.drainer();
    platform::WindowOptions bar;
    bar.label = "bar";
    EXPECT_TRUE(shell.run_on_main([&] { return shell.create_window(bar); }));
    app.state->settings.change([&](app::Settings& s) { s.app_origin = service.origin(); });
    answer(R"({"seal":true})", R"({"calm_mode":false,"is_admin":false})", R"({"preferences":{"seal_off":false}})");
  }
  ~BarSealAnswer() override { shell.stop_own_main_thread(); }

  void answer(const char* a, const char* me, const char* user) {
    service.on("GET", access, Answer::json(200, a));
    service.on("GET", auth_me, Answer::json(200, me));
    service.on("GET", users_me, Answer::json(200, user));
  }

  // The answer to the window labelled `window`; none when it did not come.
  std::optional<bool> ask(const std::string& window = "bar") {
    auto got = std::make_shared<std::optional<bool>>();
    bar_seal::SealNeeds needs{net::NetContext{rt.blocking(), &io.clock}, &shell, memory};
    boost::asio::co_spawn(io.io, run(bar_seal::answer(window, *app.state, needs), got), boost::asio::detached);
    eventually([&] {
      io.settle();
      return got->has_value();
    }, 10s);
    return *got;
  }
  static boost::asio::awaitable<void> run(boost::asio::awaitable<bool> asking, std::shared_ptr<std::optional<bool>> got) {
    *got = co_await std::move(asking);
  }

  std::size_t asked(const char* path) { return service.requests_to("GET", path).size(); }
  std::size_t asked_all() { return asked(access) + asked(auth_me) + asked(users_me); }
  std::size_t protections() { return shell.calls_starting("exclude_from_capture bar").size(); }
  bool kept_out() { return shell.window("bar")->capture_excluded; }
  std::vector<CapturedLine> said() {
    std::vector<CapturedLine> out;
    for (auto& line : logs.lines())
      if (line.target == bar_seal_target) out.push_back(line);
    return out;
  }

  // Destroyed in this order from the bottom: the fake service before the
  // runtime, so that a question it still holds ends before the runtime's
  // threads are joined.
  IoFixture io;
  runtime::Runtime rt{1, 4};  // the HTTP client's blocking pool
  fake::FakeService service;
  AppStateFixture app{io.io.get_executor(), std::string("token-1")};
  FakeShell shell;
  app::SealMemory memory;
  LogCapture logs;
};

TEST_F(BarSealAnswer, TrueAsksTheThreeWithTheTokenAndKeepsTheBarOutOfCaptures) {
  EXPECT_EQ(ask(), true);
  for (const char* path : {access, auth_me, users_me}) {
    const auto sent = service.requests_to("GET", path);
    ASSERT_EQ(sent.size(), 1u) << path;
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1") << path;
  }
  EXPECT_TRUE(kept_out());
  EXPECT_TRUE(shell.waited().empty()) << "the protection was asked off the main thread";
  EXPECT_TRUE(said().empty());
}

TEST_F(BarSealAnswer, NoSealNeedsNoProtection) {
  answer(R"({"seal":true})", R"({"calm_mode":true})", "{}");
  EXPECT_EQ(ask(), false);
  EXPECT_EQ(asked_all(), 3u);
  EXPECT_EQ(protections(), 0u);
  // A no is remembered too.
  EXPECT_EQ(ask(), false);
  EXPECT_EQ(asked_all(), 3u);
}

TEST_F(BarSealAnswer, AnotherWindowOrNoTokenIsFalseWithoutAQuestion) {
  platform::WindowOptions capture;
  capture.label = "capture";
  ASSERT_TRUE(shell.run_on_main([&] { return shell.create_window(capture); }));
  EXPECT_EQ(ask("capture"), false);
  (void)app::set_token(app.state->token, std::nullopt);
  EXPECT_EQ(ask("bar"), false);
  EXPECT_EQ(asked_all(), 0u);
  EXPECT_EQ(protections(), 0u);
  EXPECT_TRUE(said().empty());
}

TEST_F(BarSealAnswer, RemembersFor600SecondsPerSignInAndAsksAgainAfter) {
  EXPECT_EQ(ask(), true);
  io.advance(599s);
  EXPECT_EQ(ask(), true);  // a second bar within 600 s
  EXPECT_EQ(asked_all(), 3u);
  EXPECT_EQ(protections(), 2u) << "every bar window is protected on its own";
  io.advance(1s);
  EXPECT_EQ(ask(), true);
  EXPECT_EQ(asked_all(), 6u);

  // Signed in as someone else within the 600 s: asked again, with the new token.
  io.advance(10s);
  (void)app::set_token(app.state->token, std::string("token-2"));
  answer(R"({"seal":false})", "{}", "{}");
  EXPECT_EQ(ask(), false);
  EXPECT_EQ(asked_all(), 9u);
  EXPECT_EQ(service.requests_to("GET", access).back().header("Authorization"), "Bearer token-2");
  EXPECT_EQ(ask(), false);
  EXPECT_EQ(asked_all(), 9u);
}

TEST_F(BarSealAnswer, TheThreeGoAtOnceAndTheFirstFailureEndsTheWaitUnremembered) {
  // The access question hangs; the account's fails at once. Were they asked
  // one after the other, the answer would wait for the hanging one.
  service.on("GET", access, [](const fake::Request&) {
    Answer a = Answer::json(200, R"({"seal":true})");
    a.delay = 15s;
    return a;
  });
  service.on("GET", users_me, Answer::json(500, R"({"detail":"Down for maintenance."})"));
  EXPECT_EQ(ask(), false);
  EXPECT_TRUE(logs.contains(bar_seal_target, "info",
                            "the seal's answers did not come (Down for maintenance.); the bar keeps its dot"));
  EXPECT_EQ(asked(users_me), 1u);
  EXPECT_EQ(protections(), 0u);

  // Nothing was remembered: the next bar asks again at once.
  answer(R"({"seal":true})", "{}", "{}");
  EXPECT_EQ(ask(), true);
  EXPECT_EQ(asked(users_me), 2u);
}

TEST_F(BarSealAnswer, SignedOutByTheServiceIsFalseAndLogged) {
  service.on("GET", auth_me, Answer::json(401, R"({"detail":"Not signed in."})"));
  EXPECT_EQ(ask(), false);
  const auto lines = said();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "info");
  EXPECT_TRUE(lines[0].text.starts_with("the seal's answers did not come (")) << lines[0].text;
}

TEST_F(BarSealAnswer, OnX11TheProtectionFailsSoNoSealAndTheNextBarTriesAgain) {
  shell.fail("exclude_from_capture", "X11 cannot keep a window out of screen captures");
  EXPECT_EQ(ask(), false);
  EXPECT_TRUE(logs.contains(bar_seal_target, "warning",
                            "the bar could not be kept out of screen shares (X11 cannot keep a window out of screen "
                            "captures); no seal on it"));
  EXPECT_FALSE(kept_out());
  // The service's yes stays remembered; the protection is tried again.
  EXPECT_EQ(ask(), false);
  EXPECT_EQ(asked_all(), 3u);
  EXPECT_EQ(protections(), 2u);
  shell.heal("exclude_from_capture");
  EXPECT_EQ(ask(), true);
  EXPECT_EQ(asked_all(), 3u);
  EXPECT_TRUE(kept_out());
}

}  // namespace
}  // namespace tessaril::test
