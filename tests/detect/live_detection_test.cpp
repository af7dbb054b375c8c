// The detector on the session's real sound server and X display, with stand-in
// call programs. These tests share the sound server's streams, so they run one
// at a time (resource_lock).
#include "detect/classify.h"
#include "detect/call_route.h"
#include "detect/scan.h"
#include "detect/sound_sampler.h"
#include "detect/system_call_detector.h"
#include "platform/linux/pulse_sound_server.h"
#include "platform/linux/x11_window_list.h"
#include "recorder/state/call_records.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "support/eventually.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

#include "support/detect_print.h"

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>

using namespace tessaril;
using detect::CallApp;

namespace {

const std::vector<std::string> default_watch{"teams", "zoom", "meet", "webex"};

struct LiveSound : ::testing::Test {
  void SetUp() override {
    if (!test::have_sound_server()) GTEST_SKIP() << "no sound server in this session";
    devices = std::make_unique<test::TestSoundDevices>("Test Speakers", "Test Microphone");
    ASSERT_TRUE(devices->loaded());
  }
  std::unique_ptr<test::StandIn> start(const std::string& name, std::vector<std::string> args,
                                       const std::filesystem::path* in = nullptr) {
    std::string error;
    auto s = test::StandIn::start(in ? *in : folder.path(), name, args, &error);
    EXPECT_TRUE(s) << error;
    return s;
  }
  std::vector<detect::MicConsentUse> uses() {
    auto view = server->read();
    EXPECT_TRUE(view) << view.error();
    return view ? detect::microphone_uses_of(*view, getpid()) : std::vector<detect::MicConsentUse>{};
  }
  const detect::MicConsentUse* use_of(const std::vector<detect::MicConsentUse>& list, const std::string& app) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& u) { return u.app == app; });
    return it == list.end() ? nullptr : &*it;
  }

  test::TempDir folder{"detect"};
  std::unique_ptr<test::TestSoundDevices> devices;
  std::unique_ptr<platform::SoundServer> server = platform::pulse::make_pulse_sound_server();
};

TEST_F(LiveSound, StandInsRecordingFromTheMicrophoneAreUsesByTheirProgramNames) {
  std::vector<std::unique_ptr<test::StandIn>> running;
  for (std::string name : {"zoom", "chrome", "firefox-esr", "teams-for-linux"})
    running.push_back(start(name, {"--record", devices->source}));
  auto list = uses();
  for (std::string name : {"zoom", "chrome", "firefox-esr", "teams-for-linux"}) {
    const auto* use = use_of(list, name);
    ASSERT_TRUE(use) << name;
    EXPECT_TRUE(use->started.has_value());
  }
  EXPECT_EQ(detect::app_of_program("teams-for-linux"), CallApp::teams);

  // A program that opens the microphone again has a later start.
  const auto first = *use_of(list, "zoom")->started;
  running[0]->stop();
  ASSERT_TRUE(test::eventually([&] { return use_of(uses(), "zoom") == nullptr; }));
  running[0] = start("zoom", {"--record", devices->source});
  std::vector<detect::MicConsentUse> again;
  ASSERT_TRUE(test::eventually([&] {
    again = uses();
    return use_of(again, "zoom") != nullptr;
  }));
  EXPECT_GT(*use_of(again, "zoom")->started, first);
}

TEST_F(LiveSound, APausedStreamHoldsTheMicrophoneButIsNoActiveSession) {
  auto slack = start("slack", {"--record", devices->source, "--corked"});
  auto zoom = start("zoom", {"--record", devices->source});
  EXPECT_TRUE(use_of(uses(), "slack"));
  auto view = server->read();
  ASSERT_TRUE(view);
  bool listed = false;
  for (const auto& s : detect::sessions_of(*view, detect::Flow::capture, getpid())) {
    if (s.program == "slack") {
      listed = true;
      EXPECT_FALSE(s.active);
      EXPECT_EQ(s.endpoint, "Test Microphone");
    }
  }
  EXPECT_TRUE(listed);
  detect::ServerSoundReader reader(*server, getpid());
  auto programs = reader.recording_programs();
  ASSERT_TRUE(programs);
  EXPECT_EQ(std::count(programs->begin(), programs->end(), "slack"), 0);
  EXPECT_EQ(std::count(programs->begin(), programs->end(), "zoom"), 1);
}

TEST_F(LiveSound, RecordingsOfAMonitorAndOurOwnAreNoUses) {
  auto webex = start("CiscoCollabHost", {"--record", devices->monitor});
  pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
  int error = 0;
  pa_simple* own = pa_simple_new(nullptr, "detect tests", PA_STREAM_RECORD, devices->source.c_str(), "own recording",
                                 &spec, nullptr, nullptr, &error);
  ASSERT_TRUE(own) << pa_strerror(error);
  auto view = server->read();
  ASSERT_TRUE(view);
  // Both streams are there...
  int ours = 0, monitor = 0;
  for (const auto& s : view->record_streams) {
    if (s.pid == getpid()) ++ours;
    if (s.program == "CiscoCollabHost") ++monitor;
  }
  EXPECT_EQ(ours, 1);
  EXPECT_EQ(monitor, 1);
  // ...and neither is a use of the microphone; nor is the remap module's own stream.
  for (const auto& u : detect::microphone_uses_of(*view, getpid())) {
    EXPECT_NE(u.app, "CiscoCollabHost");
    EXPECT_NE(u.app, "detect_tests");
    EXPECT_FALSE(u.app.empty());
  }
  pa_simple_free(own);
}

TEST_F(LiveSound, TheRouteIsWhereTheCallPlaysAndRecords) {
  devices.reset();
  devices = std::make_unique<test::TestSoundDevices>("Jabra Evolve2 65", "USB Microphone");
  ASSERT_TRUE(devices->loaded());
  auto zoom = start("zoom", {"--play", devices->sink, "--record", devices->source});
  auto microphones = [] { return std::vector<std::string>{"Other Microphone", "USB Microphone"}; };
  auto route = detect::read_route(*server, getpid(), "", CallApp::zoom, microphones);
  EXPECT_EQ(route, (audio::Route{"Jabra Evolve2 65", "USB Microphone"}));
  EXPECT_EQ(detect::read_route(*server, getpid(), "Other Microphone", CallApp::zoom, microphones),
            (audio::Route{"Jabra Evolve2 65", "Other Microphone"}));
  EXPECT_EQ(detect::read_route(*server, getpid(), "Gone Microphone", CallApp::zoom, microphones), route);
  EXPECT_EQ(detect::read_route(*server, getpid(), "Other Microphone", std::nullopt, microphones),
            (audio::Route{std::nullopt, "Other Microphone"}));
  EXPECT_EQ(detect::read_route(*server, getpid(), "", CallApp::teams, microphones), audio::Route{});
}

TEST_F(LiveSound, OneConnectionServesManyReadingsAndComesBackAfterAFailure) {
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(server->read());
  auto fresh = platform::pulse::read_once_fresh();
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->sources.empty());
}

// The sampler and the detection pass each read every 1.5 s; between changes
// the connection's change events stand in for the lists, so such a reading
// asks the server nothing, and a session that appears between two readings
// is in the next one.
TEST_F(LiveSound, AReadingAsksForTheListsOnlyAfterTheServerToldOfAChange) {
  std::atomic<int> asked{0};
  auto counted = platform::pulse::make_pulse_sound_server([&] { ++asked; });
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(counted->read());
  // Other programs of this session may change something meanwhile, not 19 times.
  EXPECT_LT(asked.load(), 10) << "the lists were asked at every reading";

  const int before = asked.load();
  auto zoom = start("zoom", {"--record", devices->source});
  // The stream's event comes in a moment after the stand-in has it open; the
  // pass after that sees it without anything else having changed.
  ASSERT_TRUE(test::eventually([&] {
    auto view = counted->read();
    return view && use_of(detect::microphone_uses_of(*view, getpid()), "zoom");
  })) << "the new stream never reached a reading";
  EXPECT_GT(asked.load(), before);
  zoom->stop();
  ASSERT_TRUE(test::eventually([&] {
    auto v = counted->read();
    return v && !use_of(detect::microphone_uses_of(*v, getpid()), "zoom");
  }));
}

struct LiveWindows : LiveSound {
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    LiveSound::SetUp();
  }
  std::unique_ptr<platform::WindowList> windows = platform::x11::make_x11_window_list();

  const platform::TopWindow* find(const std::vector<platform::TopWindow>& list, const std::string& title) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.title == title; });
    return it == list.end() ? nullptr : &*it;
  }
  // Waits until the window manager lists every title.
  std::vector<platform::TopWindow> listing(const std::vector<std::string>& titles) {
    std::vector<platform::TopWindow> list;
    EXPECT_TRUE(test::eventually([&] {
      list = windows->windows();
      return std::all_of(titles.begin(), titles.end(), [&](const auto& t) { return find(list, t) != nullptr; });
    }));
    return list;
  }
};

TEST_F(LiveWindows, TitlesProcessesAndProgramsOfTheWindows) {
  const std::string utf8 = "Meet \xe2\x80\x93 abc-defg-hij \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac - Google Chrome";
  auto chrome = start("chrome", {"--window", utf8});
  auto zoom = start("zoom", {"--window", "Caf\xe9 Zoom", "--wm-name-only"});
  auto slack = start("slack", {"--window", "Slack | general", "--no-pid"});
  auto hidden = start("firefox-esr", {"--window", "Minimised call window", "--iconic"});
  test::TempDir other("detect-other");
  const auto other_path = other.path();
  auto brave = start("brave", {"--window", "Replaced browser"}, &other_path);
  std::filesystem::remove(other.path() / "brave");

  auto list = listing({utf8, "Caf\xc3\xa9 Zoom", "Slack | general", "Minimised call window", "Replaced browser"});
  struct Row {
    std::string title, exe;
    pid_t pid;
    bool minimised;
  };
  const std::vector<Row> rows = {
      {utf8, "chrome", chrome->pid(), false},
      {"Caf\xc3\xa9 Zoom", "zoom", zoom->pid(), false},               // WM_NAME in Latin-1
      {"Slack | general", "slack", slack->pid(), false},             // no _NET_WM_PID: the X server's view
      {"Minimised call window", "firefox-esr", hidden->pid(), true},  // listed though minimised
      {"Replaced browser", "brave", brave->pid(), false},             // " (deleted)" stripped
  };
  for (const auto& r : rows) {
    const auto* w = find(list, r.title);
    ASSERT_TRUE(w) << r.title;
    EXPECT_EQ(w->exe, r.exe) << r.title;
    EXPECT_EQ(w->pid, r.pid) << r.title;
    EXPECT_EQ(w->minimised, r.minimised) << r.title;
  }
  for (const auto& w : detect::titled_windows(list)) EXPECT_FALSE(w.title.empty());
}

struct LivePasses : LiveWindows {
  runtime::Runtime runtime{1, 1};
  runtime::SystemClock clock{runtime.executor()};  // the sampler reads every 1.5 s, as in the program
  std::unique_ptr<detect::ServerSoundReader> reader;
  std::unique_ptr<detect::SoundSampler> sampler;
  std::unique_ptr<detect::SystemCallDetector> detector;
  void SetUp() override {
    LiveWindows::SetUp();
    if (IsSkipped()) return;
    reader = std::make_unique<detect::ServerSoundReader>(*server, getpid());
    sampler = std::make_unique<detect::SoundSampler>(clock, *reader);
    detector = std::make_unique<detect::SystemCallDetector>(*server, *windows, *sampler, getpid());
  }
  void TearDown() override {
    detector.reset();
    sampler.reset();
  }
  // Scans until the pass gives the calls wanted (the window manager lists new windows a moment later).
  detect::CallScan scan_until(const std::vector<std::string>& watch,
                              const std::vector<detect::DetectedCall>& wanted) {
    detect::CallScan scan;
    test::eventually([&] {
      scan = detect::scan_calls(*detector, watch, {});
      return scan.calls == wanted;
    });
    return scan;
  }
};

TEST_F(LivePasses, CallsFoundInWholePasses) {
  using detect::DetectedCall;
  {
    auto zoom = start("zoom", {"--record", devices->source});
    auto scan = scan_until(default_watch, {{CallApp::zoom, "Zoom has the microphone", std::nullopt, std::nullopt}});
    ASSERT_EQ(scan.calls, (std::vector<DetectedCall>{{CallApp::zoom, "Zoom has the microphone", std::nullopt, std::nullopt}}));
    // Followed from pass to pass until the program lets go of the microphone.
    auto followed = recorder::track_call(scan.calls.front(), scan);
    EXPECT_TRUE(std::holds_alternative<recorder::CallPresent>(recorder::seen_call(followed, scan)));
    zoom->stop();
    recorder::SeenCall seen;
    EXPECT_TRUE(test::eventually([&] {
      auto next = detect::scan_calls(*detector, default_watch, {});
      seen = recorder::seen_call(followed, next);
      return !std::holds_alternative<recorder::CallPresent>(seen);
    }));
    ASSERT_TRUE(std::holds_alternative<recorder::CallGone>(seen));
    EXPECT_EQ(std::get<recorder::CallGone>(seen).reason, "Zoom let go of the microphone");
  }
  auto chrome = start("chrome", {"--record", devices->source});
  {
    auto chat = start("slack", {"--window", "Slack | general | Acme"});
    auto scan = scan_until({"teams", "zoom", "meet", "webex", "browser"},
                           {{CallApp::browser, "chrome has the microphone", "chrome", std::nullopt}});
    EXPECT_EQ(scan.calls, (std::vector<DetectedCall>{{CallApp::browser, "chrome has the microphone", "chrome", std::nullopt}}));
    auto unwatched = detect::scan_calls(*detector, default_watch, {});
    EXPECT_TRUE(unwatched.calls.empty());
    EXPECT_EQ(unwatched.unwatched, std::vector<CallApp>{CallApp::browser});
  }
  {
    auto ended = start("chrome", {"--window", "You left the meeting - Google Chrome"});
    listing({"You left the meeting - Google Chrome"});
    auto scan = detect::scan_calls(*detector, default_watch, {});
    EXPECT_TRUE(scan.calls.empty());
    EXPECT_TRUE(scan.seen_keys.empty());
  }
  auto meet = start("chrome", {"--window", "Meet - abc-defg-hij - Google Chrome"});
  auto scan = scan_until(default_watch, {{CallApp::meet, "Google Meet in chrome", "chrome", "abc-defg-hij"}});
  EXPECT_EQ(scan.calls, (std::vector<DetectedCall>{{CallApp::meet, "Google Meet in chrome", "chrome", "abc-defg-hij"}}));
  EXPECT_EQ(scan.seen_keys, (std::vector<detect::SeenCallKey>{{CallApp::meet, "abc-defg-hij"}}));
}

}  // namespace
