#include "recorder/calls/call_status.h"

#include "support/app_state_fixture.h"
#include "support/log_capture.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tessaril;
using detect::CallApp;

namespace {

struct CallStatusFixture {
  boost::asio::io_context io;
  test::AppStateFixture app{io.get_executor()};
  std::filesystem::path state_file() const { return app.dir / "state.json"; }
  std::string state_text() const {
    std::ifstream in(state_file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST(CallStatus, HoldingTheSameAppTwiceWritesStateOnce) {
  CallStatusFixture f;
  test::LogCapture logs;
  EXPECT_TRUE(recorder::save_held_app(*f.app.state, std::nullopt, CallApp::zoom));
  EXPECT_NE(f.state_text().find("\"held_app\": \"zoom\""), std::string::npos) << f.state_text();
  EXPECT_TRUE(f.app.state->status.copy().held);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::recorder", "info",
                            "the Zoom call is left alone until it is over: nothing starts in it by itself"));

  std::filesystem::remove(f.state_file());
  EXPECT_FALSE(recorder::save_held_app(*f.app.state, CallApp::zoom, CallApp::zoom));
  EXPECT_FALSE(std::filesystem::exists(f.state_file()));  // nothing written the second time

  EXPECT_TRUE(recorder::save_held_app(*f.app.state, CallApp::zoom, std::nullopt));
  EXPECT_NE(f.state_text().find("\"held_app\": null"), std::string::npos) << f.state_text();
  EXPECT_FALSE(f.app.state->status.copy().held);
}

TEST(CallStatus, StartAndEndCountdowns) {
  CallStatusFixture f;
  auto& shared = *f.app.state;
  recorder::set_detected(shared, CallApp::teams, "Microsoft Teams has the microphone", 3, 5);
  auto s = shared.status.copy();
  EXPECT_EQ(s.phase, recorder::RecorderPhase::detected);
  EXPECT_EQ(s.app, CallApp::teams);
  EXPECT_EQ(s.via, "Microsoft Teams has the microphone");
  EXPECT_EQ(s.starts_in, 0u);  // a 3 s delay, 5 s after the call was seen
  recorder::set_detected(shared, CallApp::teams, "Microsoft Teams has the microphone", 3, 1);
  EXPECT_EQ(shared.status.copy().starts_in, 2u);
  recorder::clear_starts_in(shared);
  EXPECT_FALSE(shared.status.copy().starts_in);

  app::Settings settings;
  settings.end_after_seconds = 15;
  recorder::set_ends_in(shared, settings, 4);
  EXPECT_EQ(shared.status.copy().ends_in, 11u);
  recorder::set_ends_in(shared, settings, 40);
  EXPECT_EQ(shared.status.copy().ends_in, 0u);
  recorder::clear_ends_in(shared);
  EXPECT_FALSE(shared.status.copy().ends_in);

  recorder::set_held_flag(shared);
  shared.status.with([](app::DesktopState& d) {
    d.calls = {{CallApp::zoom, "Zoom has the microphone", std::nullopt, std::nullopt}};
    d.waiting = app::WaitingInfo{"notetaker_joining", "Your notetaker is joining.", 3, std::nullopt, false};
  });
  recorder::reset_to_idle(shared);
  s = shared.status.copy();
  EXPECT_EQ(s.phase, recorder::RecorderPhase::idle);
  EXPECT_TRUE(s.calls.empty());
  EXPECT_FALSE(s.app);
  EXPECT_FALSE(s.via);
  EXPECT_FALSE(s.held);
  EXPECT_FALSE(s.waiting);
}

}  // namespace
