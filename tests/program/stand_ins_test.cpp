// The program's stand-ins for the recorder's seams that are not built yet.
#include "program/stand_ins.h"
#include "recorder/handle_request.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

namespace request = recorder::request;

TEST(RecorderShortcut, WithoutAFloatingBarTheFirstPressShowsTheStopNotification) {
  RecorderHarness h;
  program::NoFloatingBar no_bar(h.notifier);
  auto needs = h.needs();
  recorder::RecorderNeeds with_no_bar{needs.shell,    needs.tray,     no_bar,        needs.main_window,
                                      needs.capture_shortcut, needs.portal, needs.notifier, needs.audio,
                                      needs.sign_in,  needs.process,  needs.clock,   needs.blocking};
  recorder::RecorderCore core(with_no_bar, h.routines.routines(), *h.state);
  h.put_session(core, "s-1");
  h.await(recorder::handle_request(core, request::ShortcutPressed{}));
  ASSERT_TRUE(core.stop_arm);
  EXPECT_EQ(h.notifier.shown, (std::vector<std::pair<std::string, std::string>>{
                                  {"Tessaril is recording", "Press Ctrl+Alt+Shift+R again to stop and save"}}));
}

}  // namespace
}  // namespace tessaril::test
