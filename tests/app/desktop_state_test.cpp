#include "app/desktop_state.h"

#include "build_config.h"
#include "runtime/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tessaril;
using app::DesktopState;

namespace {

std::string compact(const DesktopState& s) {
  std::string out;
  app::write_desktop_state_json(s, out);
  return out;
}

DesktopState fixed_initial() {
  DesktopState s = app::initial_desktop_state();
  s.version = "0.1.32";
  s.origin = "https://app.tessaril.example";
  return s;
}

// The value of one top-level key of the written snapshot.
std::string member(const DesktopState& s, const std::string& key) {
  return json::dump_compact(json::parse_strict(compact(s)).value().at(key));
}

}  // namespace

TEST(DesktopState, TheInitialSnapshotHasItsFortyOneKeysInOrder) {
  EXPECT_EQ(compact(fixed_initial()),
            "{\"phase\":\"idle\",\"signed_in\":false,\"email\":null,\"account_language\":null,\"auto_record\":true,"
            "\"calls\":[],\"app\":null,\"via\":null,\"title\":null,\"session_id\":null,\"started_at\":null,"
            "\"starts_in\":null,\"ends_in\":null,\"stream\":null,\"levels\":{\"mic\":0.0,\"meeting\":0.0},"
            "\"lines\":[],\"live\":\"off\",\"live_remaining\":null,\"live_local\":false,"
            "\"models\":{\"fast_ready\":false,\"accurate_ready\":false,\"downloading\":null,\"error\":null,"
            "\"unsupported\":false},\"notice\":null,\"after_call\":false,\"last_report_url\":null,\"held\":false,"
            "\"paused\":false,\"muted\":false,\"waiting\":null,\"update\":null,\"download\":{\"state\":\"none\"},"
            "\"auto_update\":true,\"update_pressed\":null,\"shortcut\":\"off\",\"capture_key\":\"off\","
            "\"notetaker_bar\":true,\"live_coaching\":true,\"notetaker\":null,\"stop_armed\":null,\"mic\":null,"
            "\"platform\":\"linux\",\"version\":\"0.1.32\",\"origin\":\"https://app.tessaril.example\"}");
  EXPECT_EQ(json::parse_strict(compact(fixed_initial()))->size(), 41u);
}

TEST(DesktopState, TheInitialSnapshotCarriesThisBuild) {
  const auto s = app::initial_desktop_state();
  EXPECT_EQ(s.version, build::version);
  EXPECT_EQ(s.origin, build::portal_origin);
  EXPECT_EQ(s.platform, "linux");
}

TEST(DesktopState, LevelsAreWrittenAsThirtyTwoBitFloats) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::pair<float, std::string>> cases = {
      {0.25f, "0.25"}, {1.0f, "1.0"}, {-0.0f, "-0.0"}, {nan, "null"},
      {inf, "null"},   {0.1f, "0.1"}, {0.7f, "0.7"},   {3e-5f, "3e-05"},
  };
  for (const auto& [level, text] : cases) {
    DesktopState s = fixed_initial();
    s.levels = {level, 0.5f};
    EXPECT_EQ(member(s, "levels"), "{\"mic\":" + text + ",\"meeting\":0.5}") << text;
  }
}

TEST(DesktopState, NestedRecordsAreWrittenWithTheirKeys) {
  DesktopState s = fixed_initial();
  s.phase = app::RecorderPhase::recording;
  s.calls = {{detect::CallApp::zoom, "Zoom Meeting", std::nullopt, "detail is never shown"},
             {detect::CallApp::browser, "Meet - abc", "Firefox", std::nullopt}};
  s.app = detect::CallApp::meet;
  s.stream = app::StreamState::reconnecting;
  s.started_at = -1;
  s.starts_in = 0;
  s.models = {true, false, std::pair<std::uint64_t, std::uint64_t>{10, 18446744073709551615ull}, "disk full", true};
  s.notice = app::Notice{app::NoticeKind::warn, "Heads up", true};
  s.waiting = app::WaitingInfo{"notetaker_joining", "The notetaker is joining.", 12, std::nullopt, true};
  s.update = update::UpdateOffer{"0.1.33", "https://tessaril.example/d"};
  s.notetaker = app::NotetakerInfo{"nt-1", 1765842000000, std::nullopt};
  s.shortcut = app::ShortcutStatus::taken;
  s.capture_key = app::ShortcutStatus::unavailable;
  s.live = app::LiveState::used_up;

  EXPECT_EQ(member(s, "phase"), "\"recording\"");
  EXPECT_EQ(member(s, "calls"),
            "[{\"app\":\"zoom\",\"via\":\"Zoom Meeting\"},{\"app\":\"browser\",\"via\":\"Meet - abc\",\"browser\":\"Firefox\"}]");
  EXPECT_EQ(member(s, "app"), "\"meet\"");
  EXPECT_EQ(member(s, "stream"), "\"reconnecting\"");
  EXPECT_EQ(member(s, "started_at"), "-1");
  EXPECT_EQ(member(s, "starts_in"), "0");
  EXPECT_EQ(member(s, "models"),
            "{\"fast_ready\":true,\"accurate_ready\":false,\"downloading\":[10,18446744073709551615],"
            "\"error\":\"disk full\",\"unsupported\":true}");
  EXPECT_EQ(member(s, "notice"), "{\"kind\":\"warn\",\"text\":\"Heads up\",\"bar\":true}");
  EXPECT_EQ(member(s, "waiting"),
            "{\"code\":\"notetaker_joining\",\"message\":\"The notetaker is joining.\",\"retry_in\":12,"
            "\"notetaker_session\":null,\"listening\":true}");
  EXPECT_EQ(member(s, "update"), "{\"version\":\"0.1.33\",\"url\":\"https://tessaril.example/d\"}");
  EXPECT_EQ(member(s, "notetaker"), "{\"session\":\"nt-1\",\"since\":1765842000000,\"title\":null}");
  EXPECT_EQ(member(s, "shortcut"), "\"taken\"");
  EXPECT_EQ(member(s, "capture_key"), "\"unavailable\"");
  EXPECT_EQ(member(s, "live"), "\"used_up\"");
}

TEST(DesktopState, EachDownloadStateHasItsOwnShape) {
  namespace dl = update::download;
  const std::vector<std::pair<update::UpdateDownload, std::string>> cases = {
      {dl::None{}, R"({"state":"none"})"},
      {dl::Checking{}, R"({"state":"checking"})"},
      {dl::Downloading{}, R"({"state":"downloading","percent":null})"},
      {dl::Downloading{255}, R"({"state":"downloading","percent":255})"},
      {dl::Ready{"0.1.33"}, R"({"state":"ready","version":"0.1.33"})"},
      {dl::AfterCall{"0.1.33"}, R"({"state":"after_call","version":"0.1.33"})"},
      {dl::Installing{"0.1.33"}, R"({"state":"installing","version":"0.1.33"})"},
      {dl::Website{true}, R"({"state":"website","opened":true})"},
      {dl::Failed{"no room"}, R"({"state":"failed","reason":"no room"})"},
  };
  for (const auto& [download, text] : cases) {
    DesktopState s = fixed_initial();
    s.download = download;
    EXPECT_EQ(member(s, "download"), text);
  }
}

TEST(DesktopState, TextsFromOutsideStillGiveValidJson) {
  DesktopState s = fixed_initial();
  s.title = std::string("Stand-up \xff\xfe with \"quotes\" and \x01 control");
  s.via = std::string("\xe2\x82", 2);  // a cut-off character
  const auto out = compact(s);
  auto parsed = json::parse_strict(out);
  ASSERT_TRUE(parsed) << out;
  EXPECT_EQ(parsed->at("title"), "Stand-up \xef\xbf\xbd\xef\xbf\xbd with \"quotes\" and \x01 control");
  EXPECT_NE(out.find("\\u0001"), std::string::npos);
  EXPECT_EQ(parsed->at("via").get<std::string>().find('\xef'), 0u);
}

TEST(DesktopState, ASeventhLinePushesOutTheOldest) {
  DesktopState s;
  for (int i = 1; i <= 7; ++i) app::push_status_line(s, "line " + std::to_string(i));
  EXPECT_EQ(s.lines, (std::vector<std::string>{"line 2", "line 3", "line 4", "line 5", "line 6", "line 7"}));
}
