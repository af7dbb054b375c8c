#pragma once
// The program's page bridge on the fake shell: the bridge installed as the
// shell's page-call handler, an application state when a test hands one over,
// and pages' calls played through the shell as the engine would make them.
// The shell has a main thread of its own, so a command that waits for it from
// a worker fails the test.
#include "app/process_wide.h"
#include "bridge/page_bridge.h"
#include "build_config.h"
#include "shell/main_window.h"
#include "support/app_state_fixture.h"
#include "support/page_calls.h"
#include "support/shell_fixture.h"

#include <optional>
#include <string>

namespace tessaril::test {

struct BridgeFixture {
  BridgeFixture() { shell.run_own_main_thread(); }
  ~BridgeFixture() { shell.shell.stop_own_main_thread(); }  // before the bridge and the state go
  BridgeFixture(const BridgeFixture&) = delete;
  BridgeFixture& operator=(const BridgeFixture&) = delete;

  ShellFixture shell;
  app::ProcessWide process;
  config::PermissionAuthority permissions = config::program_permissions().value();
  // The recorder's channel, made before the bridge as the program makes it;
  // its receiving end goes to `app` once a state is handed over.
  std::pair<runtime::Sender<recorder::RecorderRequest>, runtime::Receiver<recorder::RecorderRequest>> channel =
      runtime::make_channel<recorder::RecorderRequest>(shell.io.io.get_executor(), recorder::request_capacity);
  std::optional<AppStateFixture> app;
  std::optional<bridge::PageBridge> bridge;

  // The website and the running version the update commands see: the build's.
  update::UpdaterInputs updater = [] {
    update::UpdaterInputs inputs;
    inputs.site.origin = build::website_origin;
    inputs.running = build::version;
    return inputs;
  }();

  // The service client's context the screen-moment save posts with; none: it fails.
  const net::NetContext* net = nullptr;

  void start_bridge(shell::CloseCoach close_coach = {}) {
    bridge::PageBridgeNeeds needs{shell.app, process, permissions.table, channel.first, std::move(close_coach), {}};
    needs.updater = updater;
    if (net) needs.service_net = *net;
    // The program builds it where its window work runs.
    shell.shell.run_on_main([&] { bridge.emplace(std::move(needs)); });
  }
  // Hands the window code and the commands an application state.
  void manage(app::TokenSlot token = {}) {
    app.emplace(shell.io.io.get_executor(), std::move(token));
    app->sender = channel.first;
    app->requests = std::move(channel.second);
    shell.app.manage(app->state);
  }
  // A managed state, the bridge and the portal's window open, with the calls
  // that made them forgotten: where the window commands' tests begin.
  void open_portal_window() {
    manage();
    start_bridge();
    shell.shell.run_on_main([this] { shell::open_portal(shell.app, std::nullopt); });
    shell.shell.clear_calls();
  }
  // A page's call and its answer once every ready task has run.
  PageAnswer call(const std::string& command, const std::string& payload, const std::string& window,
                  const std::string& webview, const std::string& origin) {
    auto [reply, slot] = captured_reply();
    shell.shell.page_call(page_call(command, payload, window, webview, origin), std::move(reply));
    shell.settle();
    return slot->value_or(PageAnswer{false, "(no answer yet)"});
  }
};

}  // namespace tessaril::test
