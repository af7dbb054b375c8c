// The sign-in check, the settings brought into the status, and the recorder's
// start-up.
#include "support/log_capture.h"
#include "support/memory_credential_store.h"
#include "support/recorder_harness.h"
#include "runtime/json.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
namespace who_am_i = recorder::who_am_i;

void check(RecorderHarness& h) { h.await(recorder::check_sign_in(h.core())); }

TEST(RecorderSignIn, WithoutATokenNothingIsAskedAndTheStatusIsSignedOut) {
  RecorderHarnessOptions options;
  options.token.reset();
  RecorderHarness h(options);
  h.state->status.with([](app::DesktopState& s) {
    s.signed_in = true;
    s.email = "old@example.com";
    s.account_language = "fr";
  });
  check(h);
  EXPECT_TRUE(h.sign_in->asked.empty());
  const auto s = h.status();
  EXPECT_FALSE(s.signed_in);
  EXPECT_FALSE(s.email);
  EXPECT_FALSE(s.account_language);
}

TEST(RecorderSignIn, TheAccountIsShown) {
  for (const auto& account : {who_am_i::Account{"me@example.com", std::string("de")}, who_am_i::Account{"", std::nullopt}}) {
    RecorderHarness h;
    h.set_settings([](app::Settings& s) { s.app_origin = " https://portal.example// "; });
    h.sign_in->answers = {account};
    check(h);
    ASSERT_EQ(h.sign_in->asked.size(), 1u);
    EXPECT_EQ(h.sign_in->asked[0], std::make_pair(std::string("https://portal.example"), std::string("token-1")));
    const auto s = h.status();
    EXPECT_TRUE(s.signed_in);
    EXPECT_EQ(s.email, std::optional<std::string>(account.email)) << "an account without e-mail shows the empty text";
    EXPECT_EQ(s.account_language, account.transcription_language);
  }
}

TEST(RecorderSignIn, ARefusedTokenSignsOut) {
  RecorderHarness h;
  LogCapture logs;
  h.sign_in->answers = {who_am_i::SignedOut{}};
  h.core().reports.postponed.push_back({"m-1", 0});
  check(h);
  EXPECT_TRUE(logs.contains(recorder_target, "info", "the stored token is no longer accepted; signed out"));
  EXPECT_EQ(h.sign_in->tokens_cleared, std::vector<std::string>{"token-1"});
  EXPECT_FALSE(app::stored_token(h.state->token));
  EXPECT_EQ(h.core().sign_in.generation->get(), 1u);
  EXPECT_TRUE(h.core().reports.postponed.empty());
  EXPECT_FALSE(h.status().signed_in);
  EXPECT_FALSE(h.core().sign_in.recheck_at);
}

TEST(RecorderSignIn, ATokenHandedOverWhileTheCheckWaitsSurvivesItsLateRefusal) {
  auto credential = std::make_shared<MemoryCredential>();
  credential->secret = "token-1";
  RecorderHarnessOptions options;
  options.credential = std::make_shared<MemoryCredentialEntry>(credential);
  RecorderHarness h(std::move(options));
  LogCapture logs;
  h.sign_in->answers = {who_am_i::SignedOut{}};
  h.sign_in->clock = &h.clock;
  h.sign_in->delay = 5s;
  bool done = false;
  boost::asio::co_spawn(h.io, RecorderHarness::mark_done(recorder::check_sign_in(h.core()), &done),
                        boost::asio::detached);
  h.settle();
  ASSERT_FALSE(done) << "the check waits for its answer";
  ASSERT_TRUE(app::set_token(h.state->token, std::string("token-2")));  // the portal hands a new one over

  h.advance(5s);
  ASSERT_TRUE(done);
  EXPECT_EQ(h.sign_in->tokens_cleared, std::vector<std::string>{"token-1"});
  EXPECT_EQ(app::stored_token(h.state->token), std::optional<std::string>("token-2"));
  {
    std::lock_guard lock(credential->mutex);
    EXPECT_EQ(credential->secret, std::optional<std::string>("token-2")) << "the keyring keeps the new token";
  }
  EXPECT_EQ(h.core().sign_in.generation->get(), 0u) << "the new token's own announcement resets what it needs";
  EXPECT_TRUE(h.status().signed_in);
  EXPECT_FALSE(logs.contains(recorder_target, "info", "the stored token is no longer accepted; signed out"));
}

TEST(RecorderSignIn, AnUnansweredCheckKeepsTheSignInAndIsRepeatedThirtySecondsLater) {
  RecorderHarness h;
  LogCapture logs;
  h.state->status.with([](app::DesktopState& s) { s.email = "me@example.com"; });
  h.sign_in->answers = {who_am_i::Failed{"Tessaril could not be reached: no connection to the server"}};
  check(h);
  EXPECT_TRUE(logs.contains(recorder_target, "warning",
                            "who am I: Tessaril could not be reached: no connection to the server"));
  EXPECT_EQ(h.core().sign_in.recheck_at, std::optional<runtime::MonoTime>(h.clock.now() + 30s));
  EXPECT_TRUE(h.status().signed_in);
  EXPECT_EQ(h.status().email, std::optional<std::string>("me@example.com"));
  EXPECT_TRUE(app::stored_token(h.state->token));

  h.sign_in->answers = {who_am_i::Account{"me@example.com", std::nullopt}};
  check(h);
  EXPECT_FALSE(h.core().sign_in.recheck_at) << "an answer clears the recheck";
}

TEST(RecorderSettings, TheSettingsThePagesNeedAreMirrored) {
  RecorderHarness h;
  h.set_settings([](app::Settings& s) {
    s.auto_update = false;
    s.notetaker_bar = false;
    s.live_coaching = false;
    s.app_origin = "http://127.0.0.1:8080/";
  });
  recorder::forget_waiting(h.core());
  const auto s = h.status();
  EXPECT_TRUE(s.auto_record);
  EXPECT_FALSE(s.auto_update);
  EXPECT_FALSE(s.notetaker_bar);
  EXPECT_FALSE(s.live_coaching);
  EXPECT_EQ(s.origin, "http://127.0.0.1:8080");
}

class CountedLobby final : public recorder::LobbyCapture {
 public:
  explicit CountedLobby(int& stopped) : stopped_(stopped) {}
  ~CountedLobby() override { ++stopped_; }

 private:
  int& stopped_;
};

TEST(RecorderSettings, SwitchingThingsOffLetsGoOfWhatTheyAllowed) {
  struct Row {
    const char* name;
    bool auto_record;
    bool lobby_audio;
    bool waiting;
    bool waiting_left;
    int lobby_stopped;
    std::size_t show_waiting;
    const char* log;
  };
  const std::vector<Row> rows{
      {"automatic recording off while a call waits", false, true, true, false, 1, 1,
       "automatic recording was switched off; no longer waiting to record"},
      {"lobby audio off while a call waits", true, false, true, true, 1, 1,
       "keeping what is said while the notetaker gets in was switched off; the microphone is let go"},
      {"lobby audio off without a waiting call", true, false, false, false, 0, 0, nullptr},
      {"nothing switched off", true, true, true, true, 0, 0, nullptr},
  };
  for (const auto& row : rows) {
    RecorderHarness h;
    LogCapture logs;
    int stopped = 0;
    auto& core = h.core();
    core.detection.detected = recorder::DetectedRecord{};
    core.detection.pause_until = h.clock.now();
    if (row.waiting) {
      core.waiting.record = recorder::WaitingRecord{};
      core.waiting.record->lobby = std::make_unique<CountedLobby>(stopped);
    }
    h.set_settings([&](app::Settings& s) {
      s.auto_record = row.auto_record;
      s.lobby_audio = row.lobby_audio;
    });
    recorder::forget_waiting(core);
    EXPECT_EQ(core.waiting.record.has_value(), row.waiting_left) << row.name;
    EXPECT_EQ(stopped, row.lobby_stopped) << row.name;
    EXPECT_EQ(h.routines.count("show_waiting"), row.show_waiting) << row.name;
    EXPECT_EQ(core.detection.detected.has_value(), row.auto_record) << row.name;
    EXPECT_EQ(core.detection.pause_until.has_value(), row.auto_record) << row.name;
    if (row.log) {
      EXPECT_TRUE(logs.contains(recorder_target, "info", row.log)) << row.name;
      EXPECT_EQ(logs.lines().size(), 1u) << row.name;
    } else {
      EXPECT_TRUE(logs.lines().empty()) << row.name;
    }
    if (row.waiting_left && row.lobby_stopped) {
      EXPECT_FALSE(core.waiting.record->lobby) << row.name;
    }
  }
}

TEST(RecorderStartUp, AHeldAppFromStateJsonIsLeftAloneFromTheStart) {
  struct Row {
    std::optional<std::string> held_app;
    std::optional<detect::CallApp> held;
    const char* log;
  };
  const std::vector<Row> rows{
      {std::string("zoom"), detect::CallApp::zoom,
       "the Zoom call stopped before Tessaril closed is still left alone until it is over"},
      {std::string("browser"), detect::CallApp::browser,
       "the a browser call stopped before Tessaril closed is still left alone until it is over"},
      {std::string("skype"), std::nullopt, nullptr},
      {std::nullopt, std::nullopt, nullptr},
  };
  for (const auto& row : rows) {
    RecorderHarnessOptions options;
    options.local_state.held_app = row.held_app;
    RecorderHarness h(options);
    LogCapture logs;
    std::optional<std::optional<detect::CallApp>> held_at_first_tick;
    h.routines.on_tick = [&](recorder::RecorderCore& core) {
      if (!held_at_first_tick) held_at_first_tick = core.detection.held ? std::optional(core.detection.held->app) : std::nullopt;
    };
    h.start_recorder();
    ASSERT_TRUE(held_at_first_tick);
    EXPECT_EQ(*held_at_first_tick, row.held);
    if (row.log) {
      EXPECT_TRUE(logs.contains(recorder_target, "info", row.log));
    }
    else EXPECT_FALSE(logs.any_contains("left alone"));
  }
}

TEST(RecorderStartUp, TheFirstPublishFollowsTheSettingsAndTheSignInCheck) {
  RecorderHarnessOptions options;
  options.settings.auto_record = false;
  RecorderHarness h(options);
  h.start_recorder();
  const auto payloads = h.payloads("recorder-state");
  ASSERT_FALSE(payloads.empty());
  auto first = json::parse_strict(payloads[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["auto_record"], false);
  EXPECT_EQ((*first)["signed_in"], true);
  EXPECT_EQ((*first)["email"], "me@example.com");
  EXPECT_EQ(h.tray.refreshed.size(), 1u) << "the first publish applies the tray whatever it holds";
}

}  // namespace
}  // namespace tessaril::test
