#include "bridge/settings_command.h"

#include "app/app_state.h"
#include "bridge/dispatcher.h"
#include "app/token_slot.h"
#include "runtime/result.h"
#include "shell/app_handle.h"
#include "shell/labels.h"
#include "shell/main_window.h"
#include "support/bridge_fixture.h"
#include "support/log_capture.h"
#include "support/page_calls.h"
#include "support/shell_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tessaril;
using bridge::clean_portal_address;

namespace {
constexpr const char* built_in = "https://app.tessaril.example";
const std::string https_only = "The Tessaril address must start with https://";
const std::string plain_http = "Plain http is only allowed for localhost; use https://";
const std::string site_only = "The Tessaril address is just the site, such as https://app.tessaril.example";
}  // namespace

TEST(PortalAddress, TheRulesAsATable) {
  struct {
    const char* sent;
    std::string kept_or_refusal;
    bool kept;
  } rows[] = {
      {"", built_in, true},
      {"   ", built_in, true},
      {"///", built_in, true},
      {" https://app.tessaril.example/ ", built_in, true},
      {"https://notes.example.com//", "https://notes.example.com", true},
      {"HTTPS://Notes.Example.COM", "https://notes.example.com", true},
      {"https://notes.example.com:443", "https://notes.example.com", true},
      {"https://notes.example.com:8443", "https://notes.example.com:8443", true},
      {"http://localhost", "http://localhost", true},
      {"http://localhost:8080/", "http://localhost:8080", true},
      {"http://127.0.0.1:5000", "http://127.0.0.1:5000", true},
      {"http://[::1]:5000", "http://[::1]:5000", true},
      {"http://localhost:80", "http://localhost", true},
      {"https://b\xc3\xbc" "cher.example", "https://xn--bcher-kva.example", true},
      {"http://notes.example.com", plain_http, false},
      {"http://127.0.0.2", plain_http, false},
      {"http://localhost.example.com", plain_http, false},
      {"http://localhost@evil.example", plain_http, false},
      {"ftp://notes.example.com", https_only, false},
      {"mailto:ana@example.com", https_only, false},
      {"notes.example.com", https_only, false},
      {"localhost:8080", https_only, false},
      {"https://", https_only, false},
      {"https://exa mple.com", https_only, false},
      {"https://example.com\t", "https://example.com", true},  // trailing white space is trimmed
      {"https://exam\tple.com", https_only, false},
      {"https://%61pp.example", "https://app.example", true},  // read as a browser reads it
      {"https://notes.example.com/login", site_only, false},
      {"https://notes.example.com/?", site_only, false},
      {"https://notes.example.com?x=1", site_only, false},
      {"https://notes.example.com#", site_only, false},
      {"https://ana@notes.example.com", site_only, false},
      {"https://ana:pw@notes.example.com", site_only, false},
      {"https://notes.example.com\\@evil.example", site_only, false},
      {"https://evil.example\\notes.example.com", site_only, false},
      {"http://user@localhost", site_only, false},
  };
  for (const auto& row : rows) {
    auto got = clean_portal_address(row.sent);
    if (row.kept) {
      EXPECT_EQ(got, row.kept_or_refusal) << row.sent << " gave " << (got ? *got : got.error());
    } else {
      EXPECT_EQ(got, tl::unexpected(row.kept_or_refusal)) << row.sent << " gave " << (got ? *got : got.error());
    }
  }
}

TEST(SettingsCleaning, CountersWatchAndExceptions) {
  app::Settings s;
  s.start_after_seconds = 500;
  s.end_after_seconds = 0;
  s.quiet_end_minutes = 200;
  s.watch = {"teams", "Teams", "phone", "zoom", "zoom"};
  s.exceptions = {"  ChatGPT  ", "chatgpt.com", "ab", std::string(81, 'x'), std::string(80, 'y'), "Figma"};
  auto kept = bridge::clean_settings(s, "https://x.example");
  EXPECT_EQ(kept.app_origin, "https://x.example");
  EXPECT_EQ(kept.start_after_seconds, 120u);
  EXPECT_EQ(kept.end_after_seconds, 3u);
  EXPECT_EQ(kept.quiet_end_minutes, 120u);
  EXPECT_EQ(kept.watch, (std::vector<std::string>{"teams", "zoom", "zoom"}));
  EXPECT_EQ(kept.exceptions, (std::vector<std::string>{"ChatGPT", std::string(80, 'y'), "Figma"}));

  s.start_after_seconds = 0;
  s.end_after_seconds = 1000;
  s.quiet_end_minutes = 0;
  s.exceptions.clear();
  for (int i = 0; i < 25; ++i) s.exceptions.push_back("Application " + std::string(1, char('A' + i)));
  kept = bridge::clean_settings(s, built_in);
  EXPECT_EQ(kept.start_after_seconds, 0u);
  EXPECT_EQ(kept.end_after_seconds, 600u);
  EXPECT_EQ(kept.quiet_end_minutes, 0u);
  ASSERT_EQ(kept.exceptions.size(), 20u);
  EXPECT_EQ(kept.exceptions.back(), "Application T");
}

// ---- the command on the fake shell -------------------------------------------


namespace {

struct Command {
  test::ShellFixture fx;
  runtime::Receiver<recorder::RecorderRequest> requests;
  std::shared_ptr<app::AppState> state;
  bridge::Dispatcher dispatcher{fx.io.io.get_executor(), [this] { return fx.app.app_state(); }};
  std::vector<std::string> done;  // what the command carried out, in order
  std::optional<std::string> autostart_error;

  explicit Command(std::optional<std::string> token = std::string("tok-1")) {
    fx.run_own_main_thread();  // a step of the command that waits for the main thread fails the test
    auto [sender, receiver] = runtime::make_channel<recorder::RecorderRequest>(fx.io.io.get_executor(), 64);
    requests = std::move(receiver);
    app::AppStateInit init;
    init.data_folder = fx.folder;
    init.models_dir = fx.folder / "models";
    init.token = app::TokenSlot(std::move(token));
    state = app::make_app_state(std::move(init));
    fx.app.manage(state);
    bridge::register_settings_command(
        dispatcher, {fx.app, sender,
                     [this](bool on) -> runtime::Result<> {
                       done.push_back(on ? "launch at login on" : "launch at login off");
                       if (autostart_error) return tl::unexpected(*autostart_error);
                       return {};
                     },
                     [this] { done.push_back("log marked"); }, [this] { done.push_back("shortcut"); },
                     [this] {
                       done.push_back(std::string("forget portal") + (app::stored_token(state->token) ? " (token held)" : ""));
                     }});
  }

  // The record as a page sends it: the one in force with `change` made.
  test::PageAnswer send(const std::function<void(app::Settings&)>& change) {
    auto s = app::settings::snapshot(state->settings);
    change(s);
    std::string record;
    app::settings::write_settings_json(s, record);
    return send_text("{\"settings\":" + record + "}");
  }
  test::PageAnswer send_text(const std::string& payload) {
    auto [reply, slot] = test::captured_reply();
    auto call = test::page_call("set_settings", payload, "main", "panel");
    dispatcher.invoke_handler(std::move(call), reply);
    fx.settle();
    return slot->value_or(test::PageAnswer{false, "(no answer yet)"});
  }
  std::vector<std::string> told() {
    std::vector<std::string> out;
    while (auto r = requests.try_receive()) {
      if (std::holds_alternative<recorder::request::SettingsChanged>(*r)) out.push_back("SettingsChanged");
      if (std::holds_alternative<recorder::request::AuthChanged>(*r)) out.push_back("AuthChanged");
    }
    return out;
  }
  std::string file() {
    std::ifstream in(fx.folder / "settings.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

}  // namespace

TEST(SetSettings, KeepsTheCleanedRecordSavesItAndTellsEveryone) {
  Command c;
  auto answer = c.send([](app::Settings& s) {
    s.start_after_seconds = 500;
    s.launch_at_login = true;
    s.app_origin = " https://app.tessaril.example/ ";
  });
  ASSERT_TRUE(answer.ok) << answer.text;
  auto kept = app::settings::snapshot(c.state->settings);
  EXPECT_EQ(kept.start_after_seconds, 120u);
  EXPECT_EQ(kept.app_origin, built_in);
  std::string json;
  app::settings::write_settings_json(kept, json);
  EXPECT_EQ(answer.text, json);
  EXPECT_NE(c.file().find("\"start_after_seconds\": 120"), std::string::npos) << c.file();
  EXPECT_EQ(c.told(), (std::vector<std::string>{"SettingsChanged"}));
  EXPECT_EQ(c.done, (std::vector<std::string>{"launch at login on", "shortcut"}));
  EXPECT_EQ(c.fx.shell.calls_starting("emit_all settings-changed").size(), 1u);
  EXPECT_EQ(c.fx.shell.calls_starting("destroy_window").size(), 0u);
  EXPECT_EQ(app::stored_token(c.state->token), "tok-1");

  // Start at log-in follows every save; its failure is logged and the save stands.
  test::LogCapture logs;
  c.autostart_error = "the autostart folder is read-only";
  c.done.clear();
  EXPECT_TRUE(c.send([](app::Settings& s) { s.launch_at_login = false; }).ok);
  EXPECT_EQ(c.done, (std::vector<std::string>{"launch at login off", "shortcut"}));
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::bridge", "warning",
                            "launch at login not applied: the autostart folder is read-only"));
}

TEST(SetSettings, TurningLogSharingOnMarksTheLogOnce) {
  Command c;
  EXPECT_TRUE(c.send([](app::Settings& s) { s.send_logs = false; }).ok);
  c.done.clear();
  EXPECT_TRUE(c.send([](app::Settings& s) { s.send_logs = true; }).ok);
  EXPECT_EQ(c.done.front(), "log marked");
  c.done.clear();
  EXPECT_TRUE(c.send([](app::Settings& s) { s.auto_update = false; }).ok);
  EXPECT_TRUE(std::find(c.done.begin(), c.done.end(), "log marked") == c.done.end());
}

TEST(SetSettings, RefusalsChangeNothing) {
  Command c;
  const auto before = c.file();
  struct {
    const char* origin;
    const char* text;
  } rows[] = {
      {"http://notes.example.com", "Plain http is only allowed for localhost; use https://"},
      {"notes.example.com", "The Tessaril address must start with https://"},
      {"https://notes.example.com/x", "The Tessaril address is just the site, such as https://app.tessaril.example"},
  };
  for (const auto& row : rows) {
    auto answer = c.send([&](app::Settings& s) {
      s.app_origin = row.origin;
      s.auto_record = false;
    });
    EXPECT_EQ(answer.text, row.text);
  }
  EXPECT_TRUE(app::settings::snapshot(c.state->settings).auto_record);
  EXPECT_EQ(c.file(), before);
  EXPECT_TRUE(c.told().empty());
  EXPECT_TRUE(c.done.empty());
  EXPECT_EQ(c.send_text(R"({"settings":{"start_after_seconds":-1}})").text.rfind("invalid args `settings` for command `set_settings`: ", 0), 0u);
  EXPECT_EQ(c.send_text(R"({})").text,
            "invalid args `settings` for command `set_settings`: command set_settings missing required key settings");
}

TEST(SetSettings, ANewAddressIsRefusedWhileARecordingIsOnButTheSameOneIsNot) {
  for (auto phase : {recorder::RecorderPhase::starting, recorder::RecorderPhase::recording,
                     recorder::RecorderPhase::stopping}) {
    Command c;
    c.state->status.with([phase](app::DesktopState& s) { s.phase = phase; });
    EXPECT_EQ(c.send([](app::Settings& s) {
                 s.app_origin = "https://notes.example.com";
                 s.auto_update = false;
               }).text,
              "Stop the recording before changing the Tessaril address.");
    EXPECT_TRUE(app::settings::snapshot(c.state->settings).auto_update) << "not even the other keys";
    EXPECT_TRUE(c.send([](app::Settings& s) {
                  s.app_origin = "https://app.tessaril.example/";
                  s.auto_update = false;
                }).ok);
  }
}

TEST(SetSettings, ANewAddressSignsOutAndBuildsThePortalWindowAnewAtItsSignIn) {
  Command c;
  c.fx.shell.run_on_main([&c] { tessaril::shell::open_portal(c.fx.app, std::nullopt); });
  c.fx.app.records().layout.panel_open.store(true);
  c.fx.shell.fire(tessaril::shell::labels::main, platform::WindowEvent::moved);  // a placement to save
  c.fx.shell.clear_calls();
  ASSERT_FALSE(std::filesystem::exists(c.fx.folder / "window.json"));
  const auto loading_before = [&] {
    std::lock_guard lock(c.fx.app.records().loading.mutex);
    return c.fx.app.records().loading.generation;
  }();
  auto answer = c.send([](app::Settings& s) { s.app_origin = "HTTPS://Notes.Example.com:8443/"; });
  ASSERT_TRUE(answer.ok) << answer.text;  // answered although the panel's window went
  EXPECT_NE(answer.text.find("\"app_origin\":\"https://notes.example.com:8443\""), std::string::npos);
  EXPECT_EQ(app::stored_token(c.state->token), std::nullopt);
  EXPECT_EQ(c.told(), (std::vector<std::string>{"SettingsChanged", "AuthChanged"}));
  EXPECT_EQ(c.done, (std::vector<std::string>{"launch at login off", "shortcut", "forget portal"}));
  {
    // Brought down once for the old window, begun once for the new one.
    std::lock_guard lock(c.fx.app.records().loading.mutex);
    EXPECT_EQ(c.fx.app.records().loading.generation, loading_before + 2);
  }
  EXPECT_FALSE(c.fx.app.records().layout.panel_open.load());
  EXPECT_TRUE(std::filesystem::exists(c.fx.folder / "window.json"));
  const auto calls = c.fx.shell.calls();
  auto at = [&](const std::string& prefix) {
    return std::find_if(calls.begin(), calls.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }) -
           calls.begin();
  };
  EXPECT_LT(at("emit_all settings-changed"), at("destroy_window main"));
  EXPECT_LT(at("destroy_window main"), at("create_window main"));
  ASSERT_TRUE(c.fx.shell.webview(tessaril::shell::labels::portal));
  EXPECT_EQ(c.fx.shell.webview(tessaril::shell::labels::portal)->url, "https://notes.example.com:8443/login");
}

TEST(SetSettings, ANewAddressWithNoWindowYetOpensThePortalAtItsSignIn) {
  Command c;
  EXPECT_TRUE(c.send([](app::Settings& s) { s.app_origin = "http://127.0.0.1:5000"; }).ok);
  ASSERT_TRUE(c.fx.shell.webview(tessaril::shell::labels::portal));
  EXPECT_EQ(c.fx.shell.webview(tessaril::shell::labels::portal)->url, "http://127.0.0.1:5000/login");
  EXPECT_EQ(c.fx.shell.calls_starting("destroy_window").size(), 0u);
}

// The program's own wiring of the command (the page bridge's, not the stand-in
// above): a new address forgets the portal's web data and closes the coaching
// window on the main thread, and no worker waits for it.
TEST(SetSettings, ThroughTheBridgeANewAddressForgetsThePortalOnTheMainThread) {
  test::BridgeFixture f;
  int coach_closed = 0;
  f.manage(app::TokenSlot(std::string("tok-1")));
  f.start_bridge([&coach_closed] { ++coach_closed; });
  f.shell.on_main([&f] { tessaril::shell::open_portal(f.shell.app, std::nullopt); });
  f.shell.shell.clear_calls();

  auto s = app::settings::snapshot(f.app->state->settings);
  s.app_origin = "https://notes.example.com";
  std::string record;
  app::settings::write_settings_json(s, record);
  const auto answer = f.call("set_settings", "{\"settings\":" + record + "}", "main", "panel", "tessaril-app://app");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(app::stored_token(f.app->state->token), std::nullopt);
  EXPECT_EQ(f.shell.shell.calls_starting("clear_website_data portal").size(), 1u);
  EXPECT_EQ(coach_closed, 1);
  EXPECT_TRUE(f.shell.shell.waited().empty());
}
