// bar_seal as the dispatcher runs it: it takes the calling window itself, so
// a web view inside another window is refused, and the managed state.
#include "bridge/seal_command.h"

#include "companion/bar_seal.h"
#include "runtime/runtime.h"
#include "support/app_state_fixture.h"
#include "support/fake_shell.h"
#include "support/io_fixture.h"
#include "support/page_calls.h"

#include <gtest/gtest.h>

#include <memory>

namespace tessaril::test {
namespace {

TEST(SealCommand, AnswersAWindowsOwnPageAndRefusesAWebViewInsideAnotherWindow) {
  IoFixture io;
  runtime::Runtime rt{1, 1};
  FakeShell shell;
  shell.run_own_main_thread();  // a step that waits for the main thread from a worker fails the test
  io.main_thread = shell.drainer();
  std::shared_ptr<app::AppState> managed;
  bridge::Dispatcher dispatcher(io.io.get_executor(), [&] { return managed; });
  bar_seal::SealMemory memory;
  bridge::register_seal_command(dispatcher, {net::NetContext{rt.blocking(), &io.clock}, shell, &memory});
  auto call = [&](const std::string& window, const std::string& webview) {
    auto [reply, slot] = captured_reply();
    EXPECT_TRUE(dispatcher.invoke_handler(page_call("bar_seal", "{}", window, webview), reply));
    io.settle();
    return slot->value_or(PageAnswer{false, "(no answer yet)"});
  };

  const auto not_managed = call("bar", "bar");
  EXPECT_FALSE(not_managed.ok);
  EXPECT_EQ(not_managed.text, dispatcher.state_arg("bar_seal").error());

  AppStateFixture app(io.io.get_executor());  // signed out: false without a question
  managed = app.state;
  const auto bar = call("bar", "bar");
  EXPECT_TRUE(bar.ok);
  EXPECT_EQ(bar.text, "false");
  const auto strip = call("main", "status");
  EXPECT_FALSE(strip.ok);
  EXPECT_EQ(strip.text, bridge::not_own_window_text);
}

}  // namespace
}  // namespace tessaril::test
