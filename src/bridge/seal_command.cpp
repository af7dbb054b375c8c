#include "bridge/seal_command.h"

#include "app/app_state.h"
#include "companion/bar_seal.h"

namespace tessaril::bridge {

void register_seal_command(Dispatcher& dispatcher, SealCommandNeeds needs) {
  dispatcher.add_task("bar_seal", [&dispatcher, needs](platform::PageCall call) -> boost::asio::awaitable<CommandResult> {
    if (call.webview != call.window) co_return tl::unexpected(std::string(not_own_window_text));
    auto state = dispatcher.state_arg("bar_seal");  // held until the answer is in
    if (!state) co_return tl::unexpected(state.error());
    auto asking = bar_seal::answer(call.window, **state, bar_seal::SealNeeds{needs.net, &needs.shell, needs.memory});
    const bool show = co_await std::move(asking);  // named: the co_await rule
    co_return json::Json(show);
  });
}

}  // namespace tessaril::bridge
