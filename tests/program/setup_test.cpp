#include "program/setup.h"
#include "update/install.h"
#include "runtime/file_writer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tessaril;

namespace {

// Records what the setup step did through its services.
struct Started {
  test::TempDir dir{"setup"};
  app::AppFolders folders{dir / "roaming", dir / "local", dir / "local/logs", dir / "run", {}};
  std::vector<std::string> calls;
  std::vector<std::optional<std::string>> portal_opened;
  std::vector<std::pair<std::string, std::string>> toasts;
  std::vector<std::string> links;
  bool tray_fails = false;
  bool shortcut_refused = false;
  bool on_trial = false;

  program::SetupServices services() {
    program::SetupServices s;
    s.keep_update_note = on_trial;
    s.load_token = [this] { calls.push_back("token"); return app::TokenSlot{}; };
    s.manage = [this](auto) { calls.push_back("manage"); };
    s.sync_login_start = [this](auto&) { calls.push_back("login_start"); };
    s.build_tray = [this]() -> runtime::Result<> {
      calls.push_back("tray");
      if (tray_fails) return tl::unexpected(std::string("no tray here"));
      return {};
    };
    s.add_shortcut_plugin = [this]() -> runtime::Result<> {
      if (shortcut_refused) return tl::unexpected(std::string("the display refused the keys"));
      return {};
    };
    s.add_link_plugin = [] { return runtime::Result<>{}; };
    s.listen_links = [this] { calls.push_back("listen_links"); };
    s.start_links = [this] { return links; };
    s.take_link = [this](std::string_view link) -> std::optional<std::string> {
      calls.push_back("take_link");
      if (link.starts_with("tessaril://connect/finish")) return std::string("https://portal/connect/finish");
      return std::nullopt;
    };
    s.start_recorder = [this](auto) { calls.push_back("recorder"); };
    s.start_pending_ends = [this](auto) { calls.push_back("pending_ends"); };
    s.watch_shortcut = [this] { calls.push_back("watch_shortcut"); };
    s.open_portal = [this](const std::optional<std::string>& a) { portal_opened.push_back(a); };
    s.toast = [this](const std::string& t, const std::string& b) { toasts.emplace_back(t, b); };
    return s;
  }
  void put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(files::FileWriter(folders.roaming / name).save(text));
  }
  auto run(bool minimized) { return program::setup(minimized, folders, services()); }
};

}  // namespace

TEST(Setup, AFirstStartUsesDefaultsAndOpensThePortalUnlessMinimized) {
  for (bool minimized : {false, true}) {
    Started st;
    test::LogCapture logs;
    auto state = st.run(minimized);
    ASSERT_TRUE(state) << state.error();
    EXPECT_FALSE((*state)->token.stored());
    EXPECT_EQ(app::settings::snapshot((*state)->settings), app::settings::default_settings());
    EXPECT_EQ((*state)->models_dir, st.folders.local / "models");
    EXPECT_FALSE(std::filesystem::exists((*state)->models_dir));
    EXPECT_FALSE(std::filesystem::exists(st.folders.roaming / "settings.json"));  // nothing rewritten
    EXPECT_EQ(st.calls, (std::vector<std::string>{"token", "manage", "tray", "listen_links", "recorder",
                                                  "pending_ends", "watch_shortcut"}));
    if (minimized) {
      EXPECT_TRUE(st.portal_opened.empty());
      EXPECT_TRUE(logs.contains("tessaril_desktop_lib", "info", "Tessaril 0.1.32 starting (minimized)"));
    } else {
      EXPECT_EQ(st.portal_opened, (std::vector<std::optional<std::string>>{std::nullopt}));
      EXPECT_TRUE(logs.contains("tessaril_desktop_lib", "info", "Tessaril 0.1.32 starting"));
    }
  }
}

TEST(Setup, AStartAfterAnUpdateIsClassifiedOnceAndForgotten) {
  struct Case {
    const char* update_from;
    bool minimized;
    const char* line;
    bool opens_portal;
    bool toasts;
  } cases[] = {
      {R"({"version":"0.1.30","to":"0.1.32","after_call":false})", true,
       "started by the update from 0.1.30; the window opens", true, false},
      {R"({"version":"0.1.30","to":"0.1.32","after_call":true})", false,
       "started by the update from 0.1.30 that waited for a call; the tray only", false, true},
      {R"({"version":"0.1.32","to":"0.2.0","after_call":false})", false,
       "the update from 0.1.32 did not install; this start is like any other", true, false},
      {R"({"version":"0.1.30","to":"","after_call":false})", true,
       "started by the update from 0.1.30; the window opens", true, false},
  };
  for (const auto& c : cases) {
    Started st;
    test::LogCapture logs;
    st.put("state.json", std::string(R"({"update_from":)") + c.update_from + "}");
    auto state = st.run(c.minimized);
    ASSERT_TRUE(state);
    EXPECT_TRUE(logs.contains("tessaril_desktop_lib", "info", c.line)) << c.update_from;
    EXPECT_EQ(!st.portal_opened.empty(), c.opens_portal) << c.update_from;
    EXPECT_EQ(!st.toasts.empty(), c.toasts) << c.update_from;
    if (c.toasts) {
      EXPECT_EQ(st.toasts[0].first, "Tessaril is updated to 0.1.32");
      EXPECT_EQ(st.toasts[0].second, "It waited for your call to end and is running in the tray.");
    }
    auto saved = files::read_file(st.folders.roaming / "state.json");
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("\"update_from\": null"), std::string::npos) << *saved;
    EXPECT_FALSE(app::local_state::snapshot((*state)->local_state).update_from);
  }
}

// A new version on trial keeps the note until it has come up: should it
// not, the version that ran comes back and reads it.
TEST(Setup, ANewVersionOnTrialKeepsTheNoteAboutTheUpdate) {
  Started st;
  st.on_trial = true;
  test::LogCapture logs;
  st.put("state.json", R"({"update_from":{"version":"0.1.30","to":"0.1.32","after_call":false}})");
  auto state = st.run(false);
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib", "info", "started by the update from 0.1.30; the window opens"));
  EXPECT_EQ(st.portal_opened.size(), 1u);
  const auto kept = app::local_state::snapshot((*state)->local_state).update_from;
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->version, "0.1.30");
  EXPECT_EQ(kept->to, "0.1.32");
  auto saved = files::read_file(st.folders.roaming / "state.json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->find("\"update_from\": null"), std::string::npos) << *saved;
}

// Started again by an update whose program did not start: the pages show
// that update as failed, as a failed install shows it; only then.
TEST(Setup, AStartAgainAfterAnUpdateThatDidNotStartShowsTheUpdateFailed) {
  struct Case {
    const char* update_from;
    bool started_again;
    bool shown;
  } cases[] = {
      {R"({"version":"0.1.32","to":"0.2.0","after_call":false})", true, true},
      {R"({"version":"0.1.32","to":"0.2.0","after_call":false})", false, false},  // an install cut short
      {R"({"version":"0.1.30","to":"0.1.32","after_call":false})", true, false},  // it did install
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update_from);
    Started st;
    update::DownloadRecords records;
    st.put("state.json", std::string(R"({"update_from":)") + c.update_from + "}");
    auto services = st.services();
    if (c.started_again)
      services.update_did_not_start = [&records](app::AppState& state, const app::UpdateFrom& from) {
        update::show_failed_start(state, records, from, "https://tessaril.example");
      };
    test::LogCapture logs;
    auto state = program::setup(false, st.folders, services);
    ASSERT_TRUE(state) << state.error();
    const auto shown = (*state)->status.with([](const app::DesktopState& s) { return std::make_pair(s.update, s.download); });
    if (c.shown) {
      EXPECT_EQ(shown.first, (update::UpdateOffer{"0.2.0", "https://tessaril.example/download"}));
      EXPECT_EQ(shown.second, update::UpdateDownload(update::download::Failed{update::did_not_start_text}));
      EXPECT_EQ(records.auto_failed_version, "0.2.0") << "not downloaded again by itself";
      EXPECT_TRUE(logs.contains("tessaril_desktop_lib::update", "warning",
                                "the update did not install: Tessaril 0.2.0 did not start, so 0.1.32 started again"));
    } else {
      EXPECT_EQ(shown.first, std::nullopt);
      EXPECT_EQ(shown.second, update::UpdateDownload(update::download::None{}));
    }
    EXPECT_FALSE(app::local_state::snapshot((*state)->local_state).update_from) << "forgotten all the same";
  }
}

TEST(Setup, AStartLinkOpensOnlyItsFinishAddressAndNotAfterAnUpdate) {
  {
    Started st;
    st.links = {"tessaril://connect/finish?provider=google#t=abc"};
    ASSERT_TRUE(st.run(true));
    EXPECT_EQ(st.portal_opened, (std::vector<std::optional<std::string>>{"https://portal/connect/finish"}));
  }
  {
    // A link after an installed update is not read: the update's rule holds.
    Started st;
    st.links = {"tessaril://connect/finish?provider=google#t=abc"};
    st.put("state.json", R"({"update_from":{"version":"0.1.30","to":"0.1.32","after_call":true}})");
    ASSERT_TRUE(st.run(false));
    EXPECT_TRUE(st.portal_opened.empty());
    EXPECT_EQ(st.toasts.size(), 1u);
    EXPECT_EQ(std::count(st.calls.begin(), st.calls.end(), "take_link"), 0);
  }
}

TEST(Setup, StartAtLogInIsBroughtInLineOnlyWhileItsSettingIsOn) {
  for (bool on : {false, true}) {
    Started st;
    st.put("settings.json", on ? R"({"launch_at_login":true})" : R"({"launch_at_login":false})");
    ASSERT_TRUE(st.run(false));
    EXPECT_EQ(std::count(st.calls.begin(), st.calls.end(), "login_start"), on ? 1 : 0);
  }
}

TEST(Setup, FailuresThatEndTheStartAndThoseThatDoNot) {
  {
    Started st;
    st.tray_fails = true;
    auto r = st.run(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no tray here");
    EXPECT_TRUE(st.portal_opened.empty());
  }
  {
    Started st;
    auto r = program::setup(false, std::nullopt, st.services());
    ASSERT_FALSE(r);
  }
  {
    Started st;
    test::LogCapture logs;
    st.shortcut_refused = true;
    ASSERT_TRUE(st.run(false));
    EXPECT_TRUE(logs.contains("tessaril_desktop_lib", "warning",
                              "keyboard shortcut unavailable: the display refused the keys"));
    // A facility this build lacks is one warning too, and the start goes on.
    EXPECT_TRUE(logs.contains("tessaril_desktop_lib", "warning",
                              "the updater is unavailable; updates go through the website: not available in this build"));
    EXPECT_EQ(st.portal_opened.size(), 1u);
  }
}
