#include "bridge/portal_commands.h"

#include "app/app_state.h"
#include "platform/shell.h"
#include "runtime/result.h"
#include "runtime/runtime.h"
#include "app/token_slot.h"
#include "shell/app_handle.h"
#include "shell/labels.h"
#include "shell/main_window.h"
#include "shell/tasks.h"

namespace tessaril::bridge {

namespace {

boost::asio::awaitable<CommandResult> sign_out(app::AppState& state, const PortalCommandNeeds& needs) {
  shell::AppHandle& app = needs.app;
  // The slot is empty before the recorder hears of it, so it reads the empty slot.
  auto clear = [&state] { return app::set_token(state.token, std::nullopt); };
  auto clearing = runtime::run_blocking(app.tasks().blocking, std::move(clear));
  (void)co_await std::move(clearing);  // whether the slot held one: signed out either way
  recorder::RecorderRequest changed = recorder::request::AuthChanged{};
  auto telling = needs.recorder.send(std::move(changed));
  (void)co_await std::move(telling);  // a recorder that has ended is passed over
  // The window work is posted, never waited for: the answer reaches the page
  // through the main thread after it all the same.
  app.shell().post([&app, close_coach = needs.close_coach] {
    shell::forget_portal(app.shell(), close_coach);
    if (app.shell().has_webview(shell::labels::portal))
      runtime::warn_if_failed(app.shell().evaluate_script(shell::labels::portal, std::string(sign_out_script)),
                              "bridge", "signing the portal page out");
  });
  co_return json::Json(nullptr);
}

}  // namespace

void register_portal_commands(Dispatcher& dispatcher, PortalCommandNeeds needs) {
  shell::AppHandle& app = needs.app;
  dispatcher.add_task("open_portal", [&app](platform::PageCall call) -> boost::asio::awaitable<CommandResult> {
    auto path = Args("open_portal", call).optional_text("path");
    if (!path) co_return tl::unexpected(path.error());
    // The window work belongs to the main thread; the task does not wait for it.
    app.shell().post([&app, path = std::move(*path)] { shell::open_portal(app, path); });
    co_return json::Json(nullptr);
  });
  dispatcher.add_task("sign_out", [&dispatcher, needs = std::move(needs)](
                                      platform::PageCall) -> boost::asio::awaitable<CommandResult> {
    auto state = dispatcher.state_arg("sign_out");
    if (!state) co_return tl::unexpected(state.error());
    auto signing_out = sign_out(**state, needs);
    co_return co_await std::move(signing_out);
  });
}

}  // namespace tessaril::bridge
