// bar_seal as the dispatcher runs it: it takes the calling window itself, so
// a web view inside another window is refused, and the managed state; in the
// program's bridge, its remembered answer is the run's own.
#include "bridge/seal_command.h"

#include "app/settings.h"
#include "companion/bar_seal.h"
#include "fake_service/fake_service.h"
#include "runtime/runtime.h"
#include "support/app_state_fixture.h"
#include "support/bridge_fixture.h"
#include "support/eventually.h"
#include "support/fake_shell.h"
#include "support/io_fixture.h"
#include "support/page_calls.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <memory>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;

TEST(SealCommand, AnswersAWindowsOwnPageAndRefusesAWebViewInsideAnotherWindow) {
  IoFixture io;
  runtime::Runtime rt{1, 1};
  FakeShell shell;
  shell.run_own_main_thread();  // a step that waits for the main thread from a worker fails the test
  io.main_thread = shell.drainer();
  std::shared_ptr<app::AppState> managed;
  bridge::Dispatcher dispatcher(io.io.get_executor(), [&] { return managed; });
  app::SealMemory memory;
  bridge::register_seal_command(dispatcher, {net::NetContext{rt.blocking(), &io.clock}, shell, memory});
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

// The program's bridge with its own service, signed in with the same token
// as every other here, its bar window open.
struct Program {
  explicit Program(const char* access) {
    service.on("GET", "/v1/companion/access", fake::Answer::json(200, access));
    service.on("GET", "/v1/auth/me", fake::Answer::json(200, "{}"));
    service.on("GET", "/v1/users/me", fake::Answer::json(200, "{}"));
    f.net = &net;
    f.manage(app::TokenSlot(std::string("token-1")));
    f.app->state->settings.change([this](app::Settings& s) { s.app_origin = service.origin(); });
    f.start_bridge();
    platform::WindowOptions bar;
    bar.label = "bar";
    EXPECT_TRUE(f.shell.shell.run_on_main([&] { return f.shell.shell.create_window(bar); }));
  }
  // The bar page's question, answered once its task has ended.
  PageAnswer ask() {
    auto [reply, slot] = captured_reply();
    f.shell.shell.page_call(page_call("bar_seal", "{}", "bar", "bar", local), std::move(reply));
    EXPECT_TRUE(eventually([&] {
      f.shell.settle();
      return slot->has_value();
    }, 15s));
    return slot->value_or(PageAnswer{false, "(no answer)"});
  }
  std::size_t asked() const {
    return service.requests_to("GET", "/v1/companion/access").size() +
           service.requests_to("GET", "/v1/auth/me").size() + service.requests_to("GET", "/v1/users/me").size();
  }

  // The service goes first, so a question it still holds ends before the pool.
  boost::asio::thread_pool pool{2};
  BridgeFixture f;
  net::NetContext net{pool.get_executor(), &f.shell.io.clock};
  fake::FakeService service;
};

// Two runs in one process (two fixtures here): the answer one of them keeps
// is its own, so the other still asks its service and gets that one's word.
TEST(SealCommand, EachRunRemembersTheAnswerOfItsOwnService) {
  Program first(R"({"seal":true})");
  EXPECT_EQ(first.ask().text, "true");
  EXPECT_EQ(first.asked(), 3u);

  Program second(R"({"seal":false})");
  EXPECT_EQ(second.ask().text, "false") << "answered from another run's memory";
  EXPECT_EQ(second.asked(), 3u);

  // Each remembers its own: asked again, neither asks its service.
  EXPECT_EQ(first.ask().text, "true");
  EXPECT_EQ(second.ask().text, "false");
  EXPECT_EQ(first.asked(), 3u);
  EXPECT_EQ(second.asked(), 3u);
}

}  // namespace
}  // namespace tessaril::test
