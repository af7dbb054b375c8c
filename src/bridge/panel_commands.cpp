#include "bridge/panel_commands.h"

#include "app/app_state.h"
#include "bridge/recording_commands.h"
#include "platform/on_main.h"
#include "shell/app_handle.h"
#include "shell/main_window.h"
#include "shell/panel.h"

namespace tessaril::bridge {

// The bodies run on a runtime worker; the panel and the main window are the
// main thread's, so each step there is awaited through the hop (or posted),
// never waited for by the worker.
void register_panel_commands(Dispatcher& dispatcher, PanelCommandNeeds needs) {
  shell::AppHandle& app = needs.app;
  const std::atomic<bool>& dark = needs.portal_dark;
  dispatcher.add_task("set_panel", [&app, &dark](platform::PageCall call) -> boost::asio::awaitable<CommandResult> {
    auto open = Args("set_panel", call).boolean("open");
    if (!open) co_return tl::unexpected(open.error());
    auto setting = platform::on_main(app.shell(), [&app, &dark, open = *open] {
      shell::set_panel(app, open, dark);
      return shell::panel_open(app);
    });
    const bool now_open = co_await std::move(setting);  // named: the co_await rule
    co_return json::Json(now_open);
  });
  dispatcher.add_task("open_recorder", [&app, &dark](platform::PageCall) -> boost::asio::awaitable<CommandResult> {
    auto opening = platform::on_main(app.shell(), [&app, &dark] { shell::set_panel(app, true, dark); });
    co_await std::move(opening);
    co_return json::Json(nullptr);
  });
  dispatcher.add_task("record_now", [&dispatcher, &app, &dark, recorder = needs.recorder](
                                        platform::PageCall) -> boost::asio::awaitable<CommandResult> {
    auto state = dispatcher.state_arg("record_now");
    if (!state) co_return tl::unexpected(state.error());
    auto asking = platform::on_main(app.shell(), [&app] { return shell::main_window_in_front(app); });
    const bool in_front = co_await std::move(asking);
    RecordNowWindows windows{[in_front] { return in_front; },
                             [&app, &dark] { app.shell().post([&app, &dark] { shell::set_panel(app, true, dark); }); }};
    auto recording = record_now(windows, recorder, **state);
    co_return co_await std::move(recording);
  });
}

}  // namespace tessaril::bridge
