#include "bridge/token_handover.h"

#include "app/app_state.h"
#include "runtime/runtime.h"
#include "runtime/text.h"
#include "service/auth/token_slot.h"

namespace tessaril::bridge {

boost::asio::awaitable<CommandResult> set_auth_token(app::AppState& state, std::optional<std::string> token,
                                                     const TokenHandoverNeeds& needs) {
  const bool blank = !token || text::is_blank(*token);
  // The store is written on the blocking pool; the slot holds the new token
  // before the recorder is told, so it reads the new value.
  auto store = [&state, token = std::move(token)]() mutable { return auth::set_token(state.token, std::move(token)); };
  const bool changed = co_await runtime::run_blocking(needs.blocking, std::move(store));
  if (!changed) co_return json::Json(nullptr);
  (void)co_await state.requests.send(recorder::request::AuthChanged{});  // a closed channel is passed over
  if (blank && needs.forget_portal) needs.forget_portal();
  co_return json::Json(nullptr);
}

void register_token_handover(Dispatcher& dispatcher, TokenHandoverNeeds needs) {
  dispatcher.add_task("set_auth_token", [&dispatcher, needs = std::move(needs)](
                                            platform::PageCall call) -> boost::asio::awaitable<CommandResult> {
    auto state = dispatcher.state_arg("set_auth_token");
    if (!state) co_return tl::unexpected(state.error());
    auto token = Args("set_auth_token", call).optional_text("token");
    if (!token) co_return tl::unexpected(token.error());
    co_return co_await set_auth_token(**state, std::move(*token), needs);
  });
}

}  // namespace tessaril::bridge
