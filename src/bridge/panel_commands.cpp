#include "bridge/panel_commands.h"

#include "app/app_state.h"
#include "bridge/recording_commands.h"
#include "shell/app_handle.h"
#include "shell/main_window.h"
#include "shell/panel.h"

namespace tessaril::bridge {

void register_panel_commands(Dispatcher& dispatcher, PanelCommandNeeds needs) {
  shell::AppHandle& app = needs.app;
  const std::atomic<bool>& dark = needs.portal_dark;
  dispatcher.add_task("set_panel", [&app, &dark](platform::PageCall call) -> boost::asio::awaitable<CommandResult> {
    auto open = Args("set_panel", call).boolean("open");
    if (!open) co_return tl::unexpected(open.error());
    shell::set_panel(app, *open, dark);
    co_return json::Json(shell::panel_open(app));
  });
  dispatcher.add_task("open_recorder", [&app, &dark](platform::PageCall) -> boost::asio::awaitable<CommandResult> {
    shell::set_panel(app, true, dark);
    co_return json::Json(nullptr);
  });
  dispatcher.add_task("record_now", [&dispatcher, &app, &dark, recorder = needs.recorder](
                                        platform::PageCall) -> boost::asio::awaitable<CommandResult> {
    auto state = dispatcher.state_arg("record_now");
    if (!state) co_return tl::unexpected(state.error());
    RecordNowWindows windows{[&app] { return shell::main_window_in_front(app); },
                             [&app, &dark] { shell::set_panel(app, true, dark); }};
    auto asking = record_now(windows, recorder, **state);
    co_return co_await std::move(asking);
  });
}

}  // namespace tessaril::bridge
