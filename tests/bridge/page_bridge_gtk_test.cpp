// The page bridge in the real engine: the main window on the GTK shell, its
// portal web view on the fake service's portal pages, its status strip on a
// local page of a test asset set, the page bridge of the program with its
// permission table, and the sign-in token in the system's credential store.
// (The test command runs this under Xvfb with a session bus and an unlocked
// keyring.)
#include "app/app_state.h"
#include "app/process_wide.h"
#include "app/token_slot.h"
#include "bridge/bridge_pages.h"
#include "bridge/page_bridge.h"
#include "config/assets.h"
#include "fake_service/portal_pages.h"
#include "platform/credential_store.h"
#include "runtime/clock.h"
#include "runtime/json.h"
#include "recorder/session/transcript_lines.h"
#include "runtime/runtime.h"
#include "shell/app_handle.h"
#include "shell/labels.h"
#include "shell/main_window.h"
#include "shell/tasks.h"
#include "support/fake_call_detector.h"
#include "support/gtk_host.h"
#include "support/recorder_harness.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

using namespace tessaril;
using json::Json;

namespace {

// The program as far as the page bridge goes, on the real shell.
struct Program {
  test::GtkHost& host;
  fake::FakeService portal;  // the portal origin
  fake::FakeService other;   // another origin on the same host: the navigation rules let it in
  test::RecordingOpener opener;
  runtime::Runtime runtime{2, 2};
  runtime::ManualClock clock;
  std::shared_ptr<shell::TaskExecutors> tasks =
      std::make_shared<shell::TaskExecutors>(shell::TaskExecutors{runtime.executor(), runtime.blocking()});
  shell::AppHandle app{host.shell(), opener, clock, tasks};
  test::TempDir folder{"bridge-gtk"};
  std::shared_ptr<app::AppState> state;
  app::ProcessWide process;
  config::PermissionAuthority permissions = config::program_permissions().value();
  std::optional<bridge::PageBridge> bridge;

  std::mutex reports_mutex;
  std::vector<Json> local_reports;  // what the local page reported
  std::string status_page = "/status.html";  // the test page the status strip's web view shows

  runtime::Receiver<recorder::RecorderRequest> requests;  // the recorder's end, when the test keeps it

  explicit Program(test::GtkHost& h, bridge::DetectionNeeds detection = {}) : host(h) {
    fake::serve_portal_pages(portal);
    fake::serve_portal_pages(other);
    host.serve([this](const platform::SchemeRequest& request) {
      if (request.path == "/__report") {
        const auto query = request.uri.substr(request.uri.find('?') + 1);
        char* text = g_uri_unescape_string(query.c_str(), nullptr);
        auto parsed = json::parse_strict(text ? text : "");
        g_free(text);
        std::lock_guard lock(reports_mutex);
        local_reports.push_back(parsed ? *parsed : Json("unreadable report"));
        return platform::SchemeResponse{204, "image/png", {}, ""};
      }
      return config::assets::serve(fixtures::bridge_pages, request.path == "/status.html" ? status_page : request.path);
    });

    app::AppStateInit init;
    init.data_folder = folder.path();
    init.models_dir = folder / "models";
    init.settings.app_origin = portal.origin();
    init.token = app::load_token();
    auto [sender, receiver] = runtime::make_channel<recorder::RecorderRequest>(runtime.executor(), recorder::request_capacity);
    requests = std::move(receiver);
    if (detection.detector) detection.blocking = runtime.blocking();
    state = app::make_app_state(std::move(init));
    app.manage(state);
    bridge.emplace(bridge::PageBridgeNeeds{app, process, permissions.table, std::move(sender), {}, std::move(detection)});
  }
  ~Program() {
    host.close_and_stop(shell::labels::main, runtime);
    host.serve({});
  }

  // The reports of `page` that `service` has had, parsed.
  static std::vector<Json> reports(const fake::FakeService& service, const std::string& page) {
    std::vector<Json> out;
    for (const auto& text : fake::page_reports(service)) {
      auto parsed = json::parse_strict(text);
      if (parsed && parsed->value("page", "") == page) out.push_back(*parsed);
    }
    return out;
  }
  bool wait_report(const fake::FakeService& service, const std::string& page, std::size_t count = 1) {
    return host.run_until([&] { return reports(service, page).size() >= count; });
  }
  void go(const std::string& url) {
    (void)host.shell().evaluate_script(shell::labels::portal, "location.assign(" + Json(url).dump() + ")");
  }
  std::vector<Json> local() {
    std::lock_guard lock(reports_mutex);
    return local_reports;
  }
};

std::optional<std::string> credential_secret() {
  auto entry = platform::open_credential(app::credential_service, app::credential_user);
  if (!entry) return std::nullopt;
  auto secret = (*entry)->read();
  return secret ? *secret : std::nullopt;
}

}  // namespace

TEST(PageBridgeOnGtk, ThePortalAsksHandsOverAndIsRefusedWhereItShouldBe) {
  auto* host = test::GtkHost::get();
  if (!host) GTEST_SKIP() << "needs an X display (the test command provides one)";
  auto entry = platform::open_credential(app::credential_service, app::credential_user);
  ASSERT_TRUE(entry) << "the credential store is not there: " << entry.error();
  ASSERT_TRUE((*entry)->remove());
  Program p(*host);

  // The portal's start page asks desktop_info; a cross-origin frame in it asks
  // get_auth_token.
  shell::open_portal(p.app, "/dashboard?frame=" + p.other.origin() + "/fake/frame");
  ASSERT_TRUE(p.wait_report(p.portal, "dashboard"));
  auto dashboard = Program::reports(p.portal, "dashboard").front();
  EXPECT_EQ(dashboard["desktop_info"]["ok"], true) << dashboard.dump();
  EXPECT_EQ(json::dump_compact(dashboard["desktop_info"]["value"]),
            R"({"version":"0.1.32","platform":"linux","recording":false,"session_id":null,"waiting":null,"started_at":null})");
  EXPECT_EQ(dashboard["token"]["value"], nullptr);

  // A command name with a NUL in it is not the name before the NUL.
  (void)host->shell().evaluate_script(
      shell::labels::portal,
      R"(call('desktop_info\u0000x', {}).then(function (r) { report({ page: 'nul', answer: r }); });)");
  ASSERT_TRUE(p.wait_report(p.portal, "nul"));
  EXPECT_EQ(Program::reports(p.portal, "nul").front()["answer"],
            (Json{{"ok", false}, {"error", "The page bridge could not read this call."}}));

  ASSERT_TRUE(p.wait_report(p.other, "frame"));
  auto frame = Program::reports(p.other, "frame").front();
  EXPECT_EQ(frame["token"], (Json{{"ok", false}, {"error", "Command get_auth_token not allowed by ACL"}}));
  EXPECT_EQ(frame["parent_bridge"], "SecurityError") << "a cross-origin frame cannot reach the portal's bridge";
  EXPECT_EQ(frame["webkit"], "undefined") << "nor the message handler";

  // A page of another origin in the portal view is refused.
  p.go(p.other.origin() + "/fake/elsewhere");
  ASSERT_TRUE(p.wait_report(p.other, "elsewhere"));
  auto elsewhere = Program::reports(p.other, "elsewhere").front();
  EXPECT_EQ(elsewhere["origin"], p.other.origin());
  EXPECT_EQ(elsewhere["token"], (Json{{"ok", false}, {"error", "Command get_auth_token not allowed by ACL"}}));
  EXPECT_EQ(elsewhere["desktop_info"], (Json{{"ok", false}, {"error", "Command desktop_info not allowed by ACL"}}));
  EXPECT_EQ(elsewhere["webkit"], "undefined") << "the handler lives in the bridge's own world only";
  EXPECT_TRUE(p.opener.opened().empty()) << "the navigation rules let it in";

  // Signing in on the portal hands over a token the fake issued: it is in
  // the credential store, and get_auth_token reads it back.
  p.go(p.portal.origin() + "/login?auto=1");
  ASSERT_TRUE(p.wait_report(p.portal, "login"));
  auto login = Program::reports(p.portal, "login").front();
  const auto issued = login["issued"].get<std::string>();
  EXPECT_EQ(login["handed_over"], (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(login["read_back"], (Json{{"ok", true}, {"value", issued}}));
  EXPECT_EQ(login["me"], 200) << "the fake accepts the token it issued";
  EXPECT_EQ(app::stored_token(p.state->token), issued);
  EXPECT_EQ(credential_secret(), issued);
  EXPECT_EQ(app::stored_token(app::load_token()), issued) << "a later start reads it again";

  // The dashboard after the sign-in sees the token and the portal's own copy.
  ASSERT_TRUE(p.wait_report(p.portal, "dashboard", 2));
  auto after = Program::reports(p.portal, "dashboard").back();
  EXPECT_EQ(after["token"]["value"], issued);
  EXPECT_EQ(after["kept"], issued);

  // Signing out on the portal: the entry goes, and the portal's web data with it.
  p.go(p.portal.origin() + "/logout?auto=1");
  ASSERT_TRUE(p.wait_report(p.portal, "dashboard", 3));
  EXPECT_EQ(Program::reports(p.portal, "logout").front()["handed_over"], (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(app::stored_token(p.state->token), std::nullopt);
  EXPECT_EQ(credential_secret(), std::nullopt);
  // The clearing finishes on its own; a reload after it finds nothing kept.
  // Each reload is waited for to its end before the next one, so that on a
  // slow machine one navigation never cuts the one before it short.
  bool cleared = Program::reports(p.portal, "dashboard").back()["kept"].is_null();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int reloads = 0;
  while (!cleared && std::chrono::steady_clock::now() < deadline) {
    const auto seen = Program::reports(p.portal, "dashboard").size();
    p.go(p.portal.origin() + "/dashboard");
    ++reloads;
    if (!host->run_until([&] { return Program::reports(p.portal, "dashboard").size() > seen; }, std::chrono::seconds(20)))
      continue;
    cleared = Program::reports(p.portal, "dashboard").back()["kept"].is_null();
    if (!cleared) host->run_until([] { return false; }, std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(cleared) << "after " << reloads << " reloads: " << Program::reports(p.portal, "dashboard").back().dump();
}

TEST(PageBridgeOnGtk, ALocalPageReadsTheSnapshotAndHearsItsEvent) {
  auto* host = test::GtkHost::get();
  if (!host) GTEST_SKIP() << "needs an X display (the test command provides one)";
  Program p(*host);
  // A call title that is not valid UTF-8 still reaches the page as JSON it parses.
  p.state->status.with([](app::DesktopState& s) { s.title = std::string("Stand-up \xff\xfe \"weekly\""); });

  shell::open_portal(p.app, std::nullopt);  // the main window with its status strip, a local page
  ASSERT_TRUE(host->run_until([&] { return !p.local().empty(); })) << "the local page did not report";
  auto first = p.local().front();
  EXPECT_EQ(first["got"], true) << first.dump();
  EXPECT_EQ(first["keys"], 41);
  EXPECT_EQ(first["phase"], "idle");
  EXPECT_EQ(first["title"], "Stand-up \xef\xbf\xbd\xef\xbf\xbd \"weekly\"");
  EXPECT_EQ(first["token"], (Json{{"ok", false}, {"error", "Command get_auth_token not allowed by ACL"}}));
  EXPECT_EQ(first["panel"], (Json{{"ok", true}, {"value", true}}));

  // The status strip may listen: a snapshot sent to every page reaches it.
  auto snapshot = p.state->status.copy();
  snapshot.title = "Planning";
  std::string payload;
  app::write_desktop_state_json(snapshot, payload);
  ASSERT_TRUE(host->shell().emit_all("recorder-state", payload));
  ASSERT_TRUE(host->run_until([&] { return p.local().size() >= 2; }));
  EXPECT_EQ(p.local().back(), (Json{{"heard", "recorder-state"}, {"title", "Planning"}}));
}

// A new portal address asked for from a page of the main window: the window,
// the page and its web view go before the answer does, and the answer to the
// gone page is dropped without harm.
TEST(PageBridgeOnGtk, ANewAddressFromAPageOfTheMainWindowRebuildsItAndTheAnswerToTheGonePageIsDropped) {
  auto* host = test::GtkHost::get();
  if (!host) GTEST_SKIP() << "needs an X display (the test command provides one)";
  Program p(*host);
  shell::open_portal(p.app, std::nullopt);
  ASSERT_TRUE(host->run_until([&] { return !p.local().empty(); })) << "the local page did not report";
  const std::string target = p.other.origin();
  (void)host->shell().evaluate_script(
      shell::labels::status, "location.assign('/change_address.html#' + encodeURIComponent(" + Json(target).dump() + "))");
  ASSERT_TRUE(host->run_until([&] { return app::settings::snapshot(p.state->settings).app_origin == target; }));
  ASSERT_TRUE(host->run_until([&] {
    return host->shell().has_window(shell::labels::main) && !p.other.requests_to("GET", "/login").empty();
  })) << "the portal window was not built anew on the new address";
  EXPECT_TRUE(host->run_until([&] { return false; }, std::chrono::seconds(1)) == false);  // the loop keeps turning
  for (const auto& report : p.local()) EXPECT_FALSE(report.contains("refused")) << report.dump();
  EXPECT_TRUE(host->shell().has_webview(shell::labels::portal));
}

TEST(PageBridgeOnGtk, APageAsksForTheCallsAndTheMicrophones) {
  auto* host = test::GtkHost::get();
  if (!host) GTEST_SKIP() << "needs an X display (the test command provides one)";
  auto detector = std::make_shared<test::FakeCallDetector>();
  detector->uses = {{"zoom", 3}, {"chrome", 5}};
  detector->windows = {{"chrome", "Meet - abc-defg-hij - Google Chrome"}};
  Program p(*host, bridge::DetectionNeeds{{}, [detector] {
                                            return std::make_unique<test::FakeCallDetector>(*detector);
                                          },
                                          [] { return std::vector<std::string>{"USB Microphone", "\xe2\x80\x8e<b>x</b>"}; }});
  shell::open_portal(p.app, std::nullopt);
  ASSERT_TRUE(host->run_until([&] { return !p.local().empty(); })) << "the local page did not report";
  ASSERT_TRUE(host->shell().emit_all("probe", "null"));
  ASSERT_TRUE(host->run_until([&] { return p.local().size() >= 2; }));
  EXPECT_EQ(p.local().back(),
            (Json{{"probed", {{"ok", true},
                              {"value", Json::array({{{"app", "zoom"}, {"via", "Zoom has the microphone"}},
                                                     {{"app", "meet"}, {"via", "Google Meet in chrome"}, {"browser", "chrome"}}})}}},
                  {"microphones", {{"ok", true}, {"value", Json::array({"USB Microphone", "\xe2\x80\x8e<b>x</b>"})}}}}));
  // The recorder is told to look again.
  std::optional<recorder::RecorderRequest> request;
  ASSERT_TRUE(host->run_until([&] { return (request = p.requests.try_receive()).has_value(); }));
  EXPECT_TRUE(std::holds_alternative<recorder::request::ProbeCalls>(*request));
}

// The recorder tells the pages of each transcript line while the main thread
// is busy (here held outright, as a page asking for the transcript over and
// over holds it): it posts the event and goes on, and once the main thread is
// free the page, still asking, hears every line in order.
TEST(PageBridgeOnGtk, TranscriptLinesNeverWaitForABusyMainThreadAndArriveInOrder) {
  auto* host = test::GtkHost::get();
  if (!host) GTEST_SKIP() << "needs an X display (the test command provides one)";
  Program p(*host);
  p.status_page = "/transcript_loop.html";
  p.state->transcript.with([](app::LiveTranscript& t) { t.session_id = "s-1"; });
  test::RecorderHarnessOptions beside_the_real_shell;
  beside_the_real_shell.own_main_thread = false;  // the real shell holds this thread
  test::RecorderHarness doubles(beside_the_real_shell);
  recorder::RecorderCore core(
      recorder::RecorderNeeds{host->shell(), doubles.tray, doubles.bar, doubles.main_window, doubles.capture,
                              doubles.portal, doubles.notifier, doubles.audio, *doubles.sign_in, doubles.process,
                              doubles.clock, doubles.io.get_executor()},
      doubles.routines.routines(), *p.state);

  shell::open_portal(p.app, std::nullopt);
  ASSERT_TRUE(host->run_until([&] { return !p.local().empty(); })) << "the page did not begin asking";
  ASSERT_EQ(p.local().front(), (Json{{"looping", true}}));

  std::promise<void> sent;
  auto all_sent = sent.get_future();
  std::thread recorder_task([&] {
    for (int i = 0; i < 500; ++i)
      recorder::on_transcript_line(core, "s-1", live::live_event::Line{{"Others", "line " + std::to_string(i)}});
    sent.set_value();
  });
  // The main thread does nothing until the recorder has handed over every line.
  const bool unstalled = all_sent.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(unstalled) << "the recorder waited for the busy main thread";
  if (!unstalled) host->run_until([&] { return all_sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  recorder_task.join();

  ASSERT_TRUE(host->run_until([&] { return p.local().size() >= 2; })) << "the page did not hear every line";
  const auto last = p.local().back();
  EXPECT_EQ(last["heard"], 500) << last.dump();
  EXPECT_EQ(last["in_order"], true) << last.dump();
  EXPECT_EQ(last["snapshot_lines"], 500) << last.dump();
  EXPECT_EQ(last["last"], "line 499") << last.dump();
  EXPECT_GT(last["asks"].get<int>(), 20) << "the page kept asking";
}
