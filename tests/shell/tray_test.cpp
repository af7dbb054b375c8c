#include "shell/tray.h"

#include "runtime/result.h"
#include "support/io_fixture.h"
#include "support/log_capture.h"
#include "support/recording_tray.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <utility>

using namespace tessaril;
using app::RecorderPhase;
using TrayDownload = tray::TrayInputs::Download;

namespace {

platform::Picture solid(std::uint32_t side, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  platform::Picture p;
  p.width = p.height = side;
  for (std::uint32_t i = 0; i < side * side; ++i) p.rgba.insert(p.rgba.end(), {r, g, b, a});
  return p;
}

std::array<std::uint8_t, 4> pixel(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t x,
                                  std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * width + x) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

tray::TrayInputs inputs(RecorderPhase phase) {
  tray::TrayInputs in;
  in.phase = phase;
  in.signed_in = true;
  return in;
}

// An application state with a request channel the test reads.
struct Program {
  test::IoFixture fx;
  test::TempDir dir{"tray"};
  runtime::Sender<recorder::RecorderRequest> sender;
  runtime::Receiver<recorder::RecorderRequest> requests;
  std::shared_ptr<app::AppState> app;
  test::RecordingTrayMaker maker;
  std::optional<tray::TrayState> tray;
  std::vector<int> exits;
  std::vector<std::string> calls;  // the other seams, in order
  std::vector<app::Settings> events;
  std::vector<std::function<void()>> blocking;  // the file work handed off the main thread
  void run_blocking() {
    for (auto& work : std::exchange(blocking, {})) work();
  }

  explicit Program(std::size_t capacity = recorder::request_capacity) {
    auto [tx, rx] = runtime::make_channel<recorder::RecorderRequest>(fx.io.get_executor(), capacity);
    sender = std::move(tx);
    requests = std::move(rx);
    app::AppStateInit init;
    init.data_folder = dir.path();
    app = app::make_app_state(std::move(init));
    auto built = tray::build(maker.maker(), solid(16, 0, 0, 255, 255), [this](const std::string& id) {
      tray::on_menu(actions(), id);
    });
    tray = std::move(*built);
  }
  tray::MenuActions actions() {
    tray::MenuActions a;
    a.app_state = [this] { return app; };
    a.tray_state = [this] { return tray ? &*tray : nullptr; };
    a.open_portal = [this] { calls.push_back("open_portal"); };
    a.open_panel = [this] { calls.push_back("open_panel"); };
    a.offer_download = [this] { calls.push_back("offer_download"); };
    a.settings_changed = [this](const app::Settings& s) { events.push_back(s); };
    a.exit = [this](int code) { exits.push_back(code); };
    a.tasks = fx.io.get_executor();
    a.recorder = sender;
    a.run_blocking = [this](std::function<void()> work) { blocking.push_back(std::move(work)); };
    return a;
  }
  test::RecordingTray& shown() { return *maker.last; }
  void set_phase(RecorderPhase p) {
    app->status.with([p](app::DesktopState& s) { s.phase = p; });
  }
  // The kinds of the requests waiting, oldest first.
  std::vector<std::size_t> drain() {
    std::vector<std::size_t> kinds;
    while (auto r = requests.try_receive()) kinds.push_back(r->index());
    return kinds;
  }
};

template <typename T>
const std::size_t kind = recorder::RecorderRequest(T{}).index();

}  // namespace

TEST(TrayPicture, SideFollowsTheSmallIconWidth) {
  const std::vector<std::pair<int, std::uint32_t>> rows = {{-3, 16}, {0, 16}, {1, 16}, {16, 16}, {17, 20}, {24, 24},
                                                           {25, 32}, {33, 40}, {48, 48}, {64, 64}, {65, 64}, {96, 64}};
  for (auto [metric, side] : rows) EXPECT_EQ(tray::picture_side(metric), side) << metric;
}

TEST(TrayPicture, TheDotsSizeFollowsThePicturesSmallerSide) {
  struct Row {
    std::uint32_t w, h;
    float radius, ring;
  };
  for (auto row : {Row{16, 16, 3.36f, 1.0f}, Row{20, 20, 4.2f, 1.0f}, Row{64, 64, 13.44f, 3.008f},
                   Row{8, 8, 2.0f, 1.0f}, Row{64, 32, 6.72f, 1.504f}}) {
    auto g = tray::dot_geometry(row.w, row.h);
    EXPECT_FLOAT_EQ(g.radius, row.radius) << row.w;
    EXPECT_FLOAT_EQ(g.ring, row.ring) << row.w;
    // The ring touches the right and bottom edges.
    EXPECT_FLOAT_EQ(g.centre_x + g.radius + g.ring, static_cast<float>(row.w));
    EXPECT_FLOAT_EQ(g.centre_y + g.radius + g.ring, static_cast<float>(row.h));
  }
}

TEST(TrayPicture, TheDotIsRedInAWhiteRingAndLeavesTheRestAlone) {
  for (std::uint32_t side : {16u, 32u, 64u}) {
    SCOPED_TRACE(side);
    const auto g = tray::dot_geometry(side, side);
    const auto cx = static_cast<std::uint32_t>(g.centre_x), cy = static_cast<std::uint32_t>(g.centre_y);
    // Transparent under the centre: exactly the fill colour, opaque.
    auto clear = solid(side, 0, 0, 0, 0);
    auto dotted = tray::draw_status_dot(clear.rgba, side, side);
    EXPECT_EQ(pixel(dotted, side, cx, cy), (std::array<std::uint8_t, 4>{217, 45, 32, 255}));
    EXPECT_EQ(pixel(dotted, side, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    // On an opaque picture: red at the centre, white on the ring, the rest as it was.
    auto blue = solid(side, 0, 0, 255, 255);
    dotted = tray::draw_status_dot(blue.rgba, side, side);
    EXPECT_EQ(pixel(dotted, side, cx, cy), (std::array<std::uint8_t, 4>{217, 45, 32, 255}));
    const auto ring_x = static_cast<std::uint32_t>(g.centre_x + g.radius + g.ring / 2);
    if (g.ring >= 2) {
      EXPECT_EQ(pixel(dotted, side, ring_x, cy), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    }
    EXPECT_EQ(pixel(dotted, side, 1, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(dotted.size(), blue.rgba.size());
  }
  // A half-covered edge pixel over an opaque one mixes the colours; over a
  // transparent one it keeps the colour and takes the coverage as alpha.
  auto g = tray::dot_geometry(64, 64);
  const float edge = g.centre_x - g.radius - g.ring - 0.5f;  // the pixel whose centre lies half a pixel outside the ring
  const auto ex = static_cast<std::uint32_t>(std::floor(edge + 0.5f)), ey = static_cast<std::uint32_t>(g.centre_y);
  auto over_clear = pixel(tray::draw_status_dot(solid(64, 0, 0, 0, 0).rgba, 64, 64), 64, ex, ey);
  EXPECT_EQ(over_clear[0], 255);
  EXPECT_GT(over_clear[3], 0);
  EXPECT_LT(over_clear[3], 255);
  auto over_black = pixel(tray::draw_status_dot(solid(64, 0, 0, 0, 255).rgba, 64, 64), 64, ex, ey);
  EXPECT_EQ(over_black[3], 255);
  EXPECT_EQ(over_black[0], over_clear[3]);  // white × coverage over black
}

TEST(TrayPicture, AShortBufferIsDrawnAsFarAsItGoes) {
  std::vector<std::uint8_t> short_buffer(16 * 16 * 4 - 6, 0);
  auto dotted = tray::draw_status_dot(short_buffer, 16, 16);
  EXPECT_EQ(dotted.size(), short_buffer.size());
}

TEST(TrayPicture, TheWindowIconStandsInWhenTheProgramsIconCannotBeRead) {
  test::LogCapture log;
  std::vector<std::uint32_t> asked;
  auto program = [&](std::uint32_t side) -> runtime::Result<platform::Picture> {
    asked.push_back(side);
    return solid(side, 1, 2, 3, 4);
  };
  auto window = [] { return std::optional<platform::Picture>(solid(48, 9, 9, 9, 9)); };
  auto got = tray::icon_for_size(22, program, window);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, 24u);
  EXPECT_EQ(asked, std::vector<std::uint32_t>{24});
  EXPECT_TRUE(log.lines().empty());

  auto broken = [](std::uint32_t) -> runtime::Result<platform::Picture> { return tl::unexpected(std::string("no data")); };
  got = tray::icon_for_size(0, broken, window);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, 48u);  // the window icon keeps its own size
  EXPECT_TRUE(log.contains("tessaril_desktop_lib::tray", "warning",
                           "the tray icon at 16 px could not be read (no data); the window icon is used"));

  got = tray::icon_for_size(0, broken, [] { return std::optional<platform::Picture>(); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "the window icon");
}

TEST(TrayView, TextsFollowTheRecordersState) {
  struct Row {
    const char* name;
    tray::TrayInputs in;
    const char* status;
    const char* toggle;
    bool enabled;
    bool dot;
  };
  auto with = [](tray::TrayInputs in, auto fn) {
    fn(in);
    return in;
  };
  const std::vector<Row> rows = {
      {"signed out, idle", with(inputs(RecorderPhase::idle), [](auto& i) { i.signed_in = false; }), "Not signed in",
       "Start recording", false, false},
      {"watching", inputs(RecorderPhase::idle), "Watching for calls", "Start recording", true, false},
      {"watching, shortcut on", with(inputs(RecorderPhase::idle), [](auto& i) { i.shortcut = app::ShortcutStatus::on; }),
       "Watching for calls", "Start recording (Ctrl+Alt+Shift+R)", true, false},
      {"not watching", with(inputs(RecorderPhase::idle), [](auto& i) { i.auto_record = false; }), "Not watching for calls",
       "Start recording", true, false},
      {"zoom seen", with(inputs(RecorderPhase::detected), [](auto& i) { i.app = detect::CallApp::zoom; }), "Zoom call seen",
       "Start recording", true, false},
      {"teams seen", with(inputs(RecorderPhase::detected), [](auto& i) { i.app = detect::CallApp::teams; }),
       "Microsoft Teams call seen", "Start recording", true, false},
      {"slack seen", with(inputs(RecorderPhase::detected), [](auto& i) { i.app = detect::CallApp::slack; }),
       "Slack call seen", "Start recording", true, false},
      {"browser call seen", with(inputs(RecorderPhase::detected), [](auto& i) { i.app = detect::CallApp::browser; }),
       "a browser call seen", "Start recording", true, false},
      {"waiting for the notetaker", with(inputs(RecorderPhase::waiting), [](auto& i) { i.waiting_code = "notetaker_joining"; }),
       "Waiting for your notetaker", "Start recording", true, false},
      {"waiting, notetaker records", with(inputs(RecorderPhase::waiting), [](auto& i) { i.waiting_code = "notetaker_recording"; }),
       "Waiting for your notetaker", "Start recording", true, false},
      {"waiting for the other recording",
       with(inputs(RecorderPhase::waiting), [](auto& i) { i.waiting_code = "meeting_in_progress"; }),
       "Waiting for your other recording", "Start recording", true, false},
      {"waiting, another code", with(inputs(RecorderPhase::waiting), [](auto& i) { i.waiting_code = "something_else"; }),
       "Waiting to record", "Start recording", true, false},
      {"waiting, no record", inputs(RecorderPhase::waiting), "Waiting to record", "Start recording", true, false},
      {"starting", inputs(RecorderPhase::starting), "Starting the recording", "Stop recording", false, true},
      {"recording untitled, shortcut taken",
       with(inputs(RecorderPhase::recording), [](auto& i) { i.shortcut = app::ShortcutStatus::taken; }), "Recording: call",
       "Stop recording", true, true},
      {"recording titled, shortcut on",
       with(inputs(RecorderPhase::recording), [](auto& i) { i.title = "Weekly"; i.shortcut = app::ShortcutStatus::on; }),
       "Recording: Weekly", "Stop recording (Ctrl+Alt+Shift+R twice)", true, true},
      {"stopping", inputs(RecorderPhase::stopping), "Saving the recording", "Stop recording", false, true},
      {"own notetaker on a call, even signed out",
       with(inputs(RecorderPhase::idle), [](auto& i) { i.notetaker = true; i.signed_in = false; }),
       "Your notetaker is recording", "Start recording", false, false},
      {"notetaker while recording does not count", with(inputs(RecorderPhase::recording), [](auto& i) { i.notetaker = true; }),
       "Recording: call", "Stop recording", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto v = tray::tray_view(row.in);
    EXPECT_EQ(v.status, row.status);
    EXPECT_EQ(v.tooltip, std::string("Tessaril: ") + row.status);
    EXPECT_EQ(v.toggle_text, row.toggle);
    EXPECT_EQ(v.toggle_enabled, row.enabled);
    EXPECT_EQ(v.recording_picture, row.dot);
    EXPECT_EQ(v.auto_checked, row.in.auto_record);
  }
}

TEST(TrayView, TheUpdateEntryNamesTheDownloadsState) {
  struct Row {
    TrayDownload download;
    std::optional<std::string> carried;
    const char* text;
  };
  const std::vector<Row> rows = {
      {TrayDownload::none, {}, "Download Tessaril 0.2.0"},
      {TrayDownload::website, {}, "Download Tessaril 0.2.0"},
      {TrayDownload::failed, {}, "Download Tessaril 0.2.0"},
      {TrayDownload::checking, {}, "Downloading Tessaril 0.2.0"},
      {TrayDownload::downloading, {}, "Downloading Tessaril 0.2.0"},
      {TrayDownload::ready, "0.2.1", "Tessaril 0.2.1 is ready to install"},
      {TrayDownload::after_call, "0.2.1", "Tessaril 0.2.1 installs after your call"},
      {TrayDownload::installing, {}, "Updating Tessaril"},
  };
  for (const auto& row : rows) {
    auto in = inputs(RecorderPhase::detected);
    in.update_version = "0.2.0";
    in.download = row.download;
    in.download_version = row.carried;
    EXPECT_EQ(tray::tray_view(in).update_text, row.text);
    for (auto phase : {RecorderPhase::starting, RecorderPhase::recording, RecorderPhase::stopping}) {
      in.phase = phase;
      EXPECT_EQ(tray::tray_view(in).update_text, std::nullopt);
    }
  }
  EXPECT_EQ(tray::tray_view(inputs(RecorderPhase::idle)).update_text, std::nullopt);  // no offer
}

TEST(TrayView, InputsAreTheSnapshotsValuesTheTrayShows) {
  auto s = app::initial_desktop_state();
  s.phase = RecorderPhase::waiting;
  s.signed_in = true;
  s.app = detect::CallApp::meet;
  s.title = "Standup";
  s.waiting = app::WaitingInfo{"meeting_in_progress", "text", 0, std::nullopt, false};
  s.update = update::UpdateOffer{"0.3.0", "https://x"};
  s.download = update::download::AfterCall{"0.3.0"};
  s.notetaker = app::NotetakerInfo{"s1", std::nullopt, std::nullopt};
  s.shortcut = app::ShortcutStatus::on;
  auto in = tray::tray_inputs(s);
  EXPECT_EQ(in.phase, RecorderPhase::waiting);
  EXPECT_EQ(in.app, detect::CallApp::meet);
  EXPECT_EQ(in.title, "Standup");
  EXPECT_EQ(in.waiting_code, "meeting_in_progress");
  EXPECT_EQ(in.update_version, "0.3.0");
  EXPECT_EQ(in.download, TrayDownload::after_call);
  EXPECT_EQ(in.download_version, "0.3.0");
  EXPECT_TRUE(in.notetaker);
  // What the tray does not show does not change its inputs.
  auto other = s;
  other.levels.mic = 0.5f;
  other.lines.push_back("a line");
  other.starts_in = 3;
  EXPECT_EQ(tray::tray_inputs(other), in);
  other.download = update::download::Ready{"0.3.0"};
  EXPECT_NE(tray::tray_inputs(other), in);
}

TEST(Tray, IsBuiltWithItsMenuPicturesAndTooltip) {
  Program p;
  auto& t = p.shown();
  EXPECT_EQ(t.options.id, "tessaril");
  EXPECT_EQ(t.options.tooltip, "Tessaril");
  EXPECT_EQ(t.menu_ids(), (std::vector<std::string>{"status", "-", "open", "recorder", "-", "toggle", "auto", "-", "quit"}));
  EXPECT_EQ(t.item("status")->text, "Watching for calls");
  EXPECT_FALSE(t.item("status")->enabled);
  EXPECT_EQ(t.item("open")->text, "Open Tessaril");
  EXPECT_EQ(t.item("recorder")->text, "Recorder settings");
  EXPECT_EQ(t.item("toggle")->text, "Start recording");
  EXPECT_EQ(t.item("auto")->text, "Record calls automatically");
  EXPECT_EQ(t.item("auto")->kind, platform::TrayItemKind::check);
  EXPECT_TRUE(t.item("auto")->checked);
  EXPECT_EQ(t.item("quit")->text, "Quit Tessaril");
  ASSERT_TRUE(t.held.count("update"));
  EXPECT_EQ(t.held.at("update").text, "Download the new version");
  ASSERT_EQ(t.options.pictures.size(), 2u);
  EXPECT_EQ(t.options.pictures[0], p.tray->plain);
  EXPECT_EQ(t.options.pictures[1].rgba, tray::draw_status_dot(p.tray->plain.rgba, 16, 16));

  test::RecordingTrayMaker failing;
  failing.error = "no tray";
  auto built = tray::build(failing.maker(), solid(16, 0, 0, 0, 255), {});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no tray");
}

TEST(Tray, TheUpdateEntryComesAndGoesAtIndexOne) {
  Program p;
  auto& t = p.shown();
  auto post_now = [](std::function<void()> work) { work(); };
  auto s = app::initial_desktop_state();
  s.signed_in = true;
  s.update = update::UpdateOffer{"0.2.0", "https://x"};
  s.download = update::download::Ready{"0.2.0"};
  tray::refresh(post_now, &*p.tray, s);
  EXPECT_EQ(t.menu_ids()[1], "update");
  EXPECT_EQ(t.item("update")->text, "Tessaril 0.2.0 is ready to install");
  EXPECT_EQ(t.tooltip, "Tessaril: Watching for calls");
  EXPECT_EQ(t.picture, 0u);

  s.phase = RecorderPhase::recording;
  tray::refresh(post_now, &*p.tray, s);
  EXPECT_FALSE(t.in_menu("update"));
  EXPECT_EQ(t.picture, 1u);
  EXPECT_EQ(t.item("status")->text, "Recording: call");

  s.phase = RecorderPhase::idle;
  tray::refresh(post_now, &*p.tray, s);
  EXPECT_EQ(t.menu_ids(), (std::vector<std::string>{"status", "update", "-", "open", "recorder", "-", "toggle", "auto", "-", "quit"}));
  EXPECT_EQ(t.picture, 0u);
  // A refresh that changes nothing in the entry's presence inserts nothing.
  t.changes.clear();
  tray::refresh(post_now, &*p.tray, s);
  for (auto& c : t.changes) EXPECT_NE(c.rfind("insert", 0), 0u) << c;
}

TEST(Tray, ARefreshIsOnePieceOfMainThreadWorkWhoseFailedStepsAreSkipped) {
  Program p;
  auto& t = p.shown();
  std::vector<std::function<void()>> posted;
  auto s = app::initial_desktop_state();
  s.phase = RecorderPhase::stopping;
  s.auto_record = false;
  tray::refresh([&](std::function<void()> w) { posted.push_back(std::move(w)); }, &*p.tray, s);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(t.changes.empty());  // nothing before the main thread runs it
  t.failing = {"set_text"};
  posted[0]();
  EXPECT_EQ(t.item("status")->text, "Watching for calls");  // failed, dropped
  EXPECT_FALSE(t.item("toggle")->enabled);
  EXPECT_FALSE(t.item("auto")->checked);
  EXPECT_EQ(t.tooltip, "Tessaril: Saving the recording");
  EXPECT_EQ(t.picture, 1u);

  posted.clear();
  tray::refresh([&](std::function<void()> w) { posted.push_back(std::move(w)); }, nullptr, s);
  EXPECT_TRUE(posted.empty());  // no tray built: nothing happens
}

TEST(TrayMenu, ToggleStartsOrStopsByThePhase) {
  const std::vector<std::pair<RecorderPhase, std::size_t>> rows = {
      {RecorderPhase::idle, kind<recorder::request::Start>},     {RecorderPhase::detected, kind<recorder::request::Start>},
      {RecorderPhase::waiting, kind<recorder::request::Start>},  {RecorderPhase::starting, kind<recorder::request::Stop>},
      {RecorderPhase::recording, kind<recorder::request::Stop>}, {RecorderPhase::stopping, kind<recorder::request::Start>},
  };
  for (auto [phase, sent] : rows) {
    Program p;
    p.set_phase(phase);
    p.shown().choose("toggle");
    auto got = p.requests.try_receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->index(), sent);
    if (auto* start = std::get_if<recorder::request::Start>(&*got)) {
      EXPECT_FALSE(start->reply);
      EXPECT_FALSE(start->title);
    }
  }
}

TEST(TrayMenu, WindowEntriesReachTheirSeamsAndOtherIdsDoNothing) {
  Program p;
  for (const char* id : {"open", "recorder", "update", "status", "nonsense"}) p.shown().choose(id);
  EXPECT_EQ(p.calls, (std::vector<std::string>{"open_portal", "open_panel", "offer_download", "open_panel"}));
  EXPECT_TRUE(p.drain().empty());
  EXPECT_TRUE(p.exits.empty());
}

TEST(TrayMenu, AutoStoresSavesAndAnnouncesTheNewMark) {
  Program p;
  p.shown().choose("auto");  // the mark flips off
  EXPECT_FALSE(p.app->settings.snapshot().auto_record);
  // The save is file work: it waits for the blocking pool, and the recorder
  // and the pages hear of the change only after it.
  EXPECT_FALSE(std::filesystem::exists(p.dir / "settings.json")) << "saved on the main thread";
  EXPECT_TRUE(p.drain().empty());
  EXPECT_TRUE(p.events.empty());
  p.run_blocking();
  EXPECT_FALSE(app::settings::load_settings(p.dir.path()).auto_record);
  EXPECT_EQ(p.drain(), std::vector<std::size_t>{kind<recorder::request::SettingsChanged>});
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_FALSE(p.events[0].auto_record);

  // A mark that cannot be read counts as on.
  p.shown().mark_unreadable = true;
  p.shown().choose("auto");
  p.run_blocking();
  EXPECT_TRUE(p.app->settings.snapshot().auto_record);
  EXPECT_TRUE(app::settings::load_settings(p.dir.path()).auto_record);
}

TEST(TrayMenu, EntriesThatNeedTheStateDoNothingWithoutIt) {
  Program p;
  auto actions = p.actions();
  actions.app_state = [] { return std::shared_ptr<app::AppState>(); };
  tray::on_menu(actions, "toggle");
  tray::on_menu(actions, "auto");
  actions = p.actions();
  actions.tray_state = [] { return static_cast<tray::TrayState*>(nullptr); };
  tray::on_menu(actions, "auto");
  EXPECT_TRUE(p.drain().empty());
  EXPECT_TRUE(p.events.empty());
  EXPECT_TRUE(p.app->settings.snapshot().auto_record);
}

TEST(TrayMenu, QuitEndsAtOnceOnlyWithoutARecorderOrAState) {
  {
    SCOPED_TRACE("the recorder takes it");
    Program p;
    p.shown().choose("quit");
    EXPECT_EQ(p.drain(), std::vector<std::size_t>{kind<recorder::request::Quit>});
    EXPECT_TRUE(p.exits.empty());
  }
  {
    SCOPED_TRACE("no recorder: the channel is closed");
    Program p;
    p.requests.close();
    p.shown().choose("quit");
    EXPECT_EQ(p.exits, std::vector<int>{0});
  }
  {
    SCOPED_TRACE("no application state");
    Program p;
    auto actions = p.actions();
    actions.app_state = [] { return std::shared_ptr<app::AppState>(); };
    tray::on_menu(actions, "quit");
    EXPECT_EQ(p.exits, std::vector<int>{0});
  }
}

TEST(TrayMenu, QuitWhileTheChannelIsFullWaitsForRoomOffTheMainThread) {
  Program p(2);
  ASSERT_EQ(p.sender.try_send(recorder::request::ProbeCalls{}), runtime::SendResult::sent);
  ASSERT_EQ(p.sender.try_send(recorder::request::ProbeCalls{}), runtime::SendResult::sent);
  p.shown().choose("quit");  // returns at once
  p.fx.settle();
  EXPECT_TRUE(p.exits.empty());  // a recording may be running: it is not cut off
  ASSERT_TRUE(p.requests.try_receive());
  p.fx.settle();
  EXPECT_EQ(p.drain(), (std::vector<std::size_t>{kind<recorder::request::ProbeCalls>, kind<recorder::request::Quit>}));
  EXPECT_TRUE(p.exits.empty());
}

TEST(TrayMenu, AQuitWaitingForRoomEndsTheProgramWhenTheRecorderGoes) {
  Program p(1);
  ASSERT_EQ(p.sender.try_send(recorder::request::ProbeCalls{}), runtime::SendResult::sent);
  p.shown().choose("quit");
  p.fx.settle();
  EXPECT_TRUE(p.exits.empty());
  p.requests.close();
  p.fx.settle();
  EXPECT_EQ(p.exits, std::vector<int>{0});
}

TEST(TrayFollower, TheTrayIsRefreshedOnlyWhenItsInputsChange) {
  tray::TrayFollower follower;
  app::DesktopState snapshot = app::initial_desktop_state();
  struct Step {
    const char* name;
    std::function<void(app::DesktopState&)> change;
    bool tray_touched;
  };
  const std::vector<Step> steps{
      {"first publish", [](app::DesktopState&) {}, true},
      {"nothing changed", [](app::DesktopState&) {}, false},
      {"levels only", [](app::DesktopState& s) { s.levels = {0.5f, 0.5f}; }, false},
      {"an offer", [](app::DesktopState& s) { s.update = update::UpdateOffer{"0.2.0", "https://x"}; }, true},
      {"downloading", [](app::DesktopState& s) { s.download = update::download::Downloading{10}; }, true},
      {"the percent alone", [](app::DesktopState& s) { s.download = update::download::Downloading{55}; }, false},
      {"ready", [](app::DesktopState& s) { s.download = update::download::Ready{"0.2.0"}; }, true},
      {"another downloaded version", [](app::DesktopState& s) { s.download = update::download::Ready{"0.2.1"}; }, true},
      {"detected", [](app::DesktopState& s) { s.phase = app::RecorderPhase::detected; s.app = detect::CallApp::zoom; }, true},
      {"the call's app alone", [](app::DesktopState& s) { s.app = detect::CallApp::teams; }, true},
      {"the way it was found alone", [](app::DesktopState& s) { s.via = "Teams window"; }, false},
      {"a title", [](app::DesktopState& s) { s.title = "Weekly"; }, true},
      {"a waiting code", [](app::DesktopState& s) { s.waiting.emplace().code = "meeting_in_progress"; }, true},
      {"the waiting message alone", [](app::DesktopState& s) { s.waiting->message = "Wait"; }, false},
      {"the notetaker", [](app::DesktopState& s) { s.notetaker = app::NotetakerInfo{"n-1", std::nullopt, std::nullopt}; }, true},
      {"the shortcut", [](app::DesktopState& s) { s.shortcut = app::ShortcutStatus::taken; }, true},
      {"signed in", [](app::DesktopState& s) { s.signed_in = !s.signed_in; }, true},
      {"automatic recording", [](app::DesktopState& s) { s.auto_record = !s.auto_record; }, true},
  };
  for (const auto& step : steps) {
    step.change(snapshot);
    EXPECT_EQ(follower.changed(snapshot), step.tray_touched) << step.name;
  }
}
