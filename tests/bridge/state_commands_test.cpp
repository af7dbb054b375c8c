#include "bridge/state_commands.h"

#include "app/app_state.h"
#include "platform/opener.h"
#include "support/app_state_fixture.h"
#include "support/io_fixture.h"
#include "support/page_calls.h"
#include "support/recording_opener.h"

#include <gtest/gtest.h>

using namespace tessaril;
using json::Json;
using app::RecorderPhase;

namespace {

struct StateCommandsFixture {
  test::IoFixture fx;
  test::AppStateFixture app{fx.io.get_executor()};
  std::atomic<bool> portal_dark{false};
  test::RecordingOpener opener;
  std::optional<std::filesystem::path> log_folder = app.dir / "local" / "logs";
  bool managed = true;
  bridge::Dispatcher dispatcher{fx.io.get_executor(), [this] { return managed ? app.state : nullptr; }};

  StateCommandsFixture() {
    bridge::register_state_commands(dispatcher, {portal_dark, opener, [this] { return log_folder; }});
  }
  test::PageAnswer call(const std::string& name, const std::string& payload = "{}") {
    auto [reply, slot] = test::captured_reply();
    EXPECT_TRUE(dispatcher.invoke_handler(test::page_call(name, payload), reply)) << name;
    // In place: answered before the dispatcher returned.
    return slot->value_or(test::PageAnswer{false, "(not answered in place)"});
  }
  void status(const std::function<void(app::DesktopState&)>& change) { app.state->status.with(change); }
};

}  // namespace

TEST(StateCommands, DesktopInfoByPhase) {
  StateCommandsFixture f;
  f.status([](auto& s) { s.version = "0.1.32"; });
  EXPECT_EQ(f.call("desktop_info").text,
            R"({"version":"0.1.32","platform":"linux","recording":false,"session_id":null,"waiting":null,"started_at":null})");

  struct Case {
    RecorderPhase phase;
    bool recording;
  } phases[] = {{RecorderPhase::idle, false},     {RecorderPhase::detected, false}, {RecorderPhase::waiting, false},
                {RecorderPhase::starting, true},  {RecorderPhase::recording, true}, {RecorderPhase::stopping, true}};
  for (const auto& c : phases) {
    f.status([&](auto& s) { s.phase = c.phase; });
    auto info = json::parse_strict(f.call("desktop_info").text).value();
    EXPECT_EQ(info["recording"], c.recording) << app::phase_name(c.phase);
  }

  f.status([](auto& s) {
    s.phase = RecorderPhase::waiting;
    s.waiting = app::WaitingInfo{"notetaker_joining", "Your notetaker is joining.", 30, "nt-9", true};
  });
  EXPECT_EQ(f.call("desktop_info").text,
            R"({"version":"0.1.32","platform":"linux","recording":false,"session_id":null,"waiting":"notetaker_joining","started_at":null})");

  f.status([](auto& s) {
    s.phase = RecorderPhase::stopping;
    s.waiting.reset();
    s.session_id = "ses-1";
    s.started_at = -5;
  });
  EXPECT_EQ(f.call("desktop_info").text,
            R"({"version":"0.1.32","platform":"linux","recording":true,"session_id":"ses-1","waiting":null,"started_at":-5})");
}

TEST(StateCommands, TheTokenAndTheTheme) {
  StateCommandsFixture f;
  EXPECT_EQ(f.call("get_auth_token").text, "null");
  f.app.state->token.replace(std::string("tok-\"1\""));
  EXPECT_EQ(f.call("get_auth_token").text, R"("tok-\"1\"")");

  EXPECT_EQ(f.call("get_theme").text, "false");
  f.portal_dark = true;
  EXPECT_EQ(f.call("get_theme").text, "true");
}

TEST(StateCommands, TheSnapshotAsThePagesGetIt) {
  StateCommandsFixture f;
  f.status([](auto& s) {
    s.phase = RecorderPhase::recording;
    // Escapes for quote, backslash and the control characters; other
    // characters, non-ASCII included, as their UTF-8 bytes; bytes that are
    // not UTF-8 as U+FFFD.
    s.title = std::string("a\"b\\c\nd\te\bf\fg\rh\x01i\x1fj caf\xc3\xa9 \xff!");
  });
  const auto text = f.call("get_state").text;
  std::string written;
  app::write_desktop_state_json(f.app.state->status.copy(), written);
  EXPECT_EQ(text, written) << "the same bytes as the recorder-state event";
  EXPECT_NE(text.find(R"("title":"a\"b\\c\nd\te\bf\fg\rh\u0001i\u001fj café �!")"), std::string::npos) << text;
  auto parsed = json::parse_strict(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 41u);
  EXPECT_EQ(parsed->at("phase"), "recording");
}

TEST(StateCommands, SettingsAndTranscript) {
  StateCommandsFixture f;
  std::string settings;
  app::settings::write_settings_json(app::settings::snapshot(f.app.state->settings), settings);
  EXPECT_EQ(f.call("get_settings").text, settings);
  EXPECT_EQ(json::parse_strict(settings).value().size(), 20u);

  EXPECT_EQ(f.call("get_transcript").text, R"({"session_id":null,"lines":[],"interim":null})");
  f.app.state->transcript.with([](app::LiveTranscript& t) {
    t.session_id = "ses-2";
    t.lines = {{"Ann", "Hello \"all\""}, {"", "two\nlines"}};
    t.interim = live::LiveLine{"Bo", "so"};
    t.earlier_lines = 1;
  });
  EXPECT_EQ(f.call("get_transcript").text,
            R"({"session_id":"ses-2","lines":[{"speaker":"Ann","text":"Hello \"all\""},{"speaker":"","text":"two\nlines"}],"interim":{"speaker":"Bo","text":"so"}})");
}

TEST(StateCommands, TheLogFolderIsMadeAndOpened) {
  StateCommandsFixture f;
  ASSERT_FALSE(std::filesystem::exists(*f.log_folder));
  auto answer = f.call("open_log_folder");
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
  EXPECT_TRUE(std::filesystem::is_directory(*f.log_folder));
  EXPECT_EQ(f.opener.opened(), std::vector<std::string>{f.log_folder->string()});

  f.opener.fail_with("xdg-open could not be started");
  answer = f.call("open_log_folder");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "xdg-open could not be started");

  // A file where the folder should be: it cannot be made, and is not opened.
  f.opener.fail_with("");
  f.log_folder = f.app.dir / "plain-file" / "logs";
  { std::ofstream(f.app.dir / "plain-file") << "x"; }
  answer = f.call("open_log_folder");
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(answer.text.empty());
  EXPECT_EQ(f.opener.opened().size(), 2u);

  f.log_folder.reset();
  answer = f.call("open_log_folder");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "the log folder is not known: neither XDG_DATA_HOME nor HOME is set");
}

TEST(StateCommands, WithoutTheStateTheyAnswerTheStateError) {
  StateCommandsFixture f;
  f.managed = false;
  for (const char* name : {"get_state", "get_settings", "get_transcript", "desktop_info", "get_auth_token"}) {
    auto answer = f.call(name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, std::string("the state for the field `state` of command `") + name + "` is not managed");
  }
  EXPECT_TRUE(f.call("get_theme").ok);  // takes no state
}
