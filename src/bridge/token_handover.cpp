#include "bridge/token_handover.h"

#include "app/app_state.h"
#include "app/token_slot.h"
#include "runtime/runtime.h"
#include "runtime/text.h"

namespace tessaril::bridge {

boost::asio::awaitable<CommandResult> set_auth_token(app::AppState& state, std::optional<std::string> token,
                                                     const TokenHandoverNeeds& needs) {
  const bool blank = !token || text::is_blank(*token);
  // The store is written on the blocking pool; the slot holds the new token
  // before the recorder is told, so it reads the new value.
  // What a co_await expression takes is built beforehand, as named values
  // (GCC 12 destroys temporaries that live across a co_await twice).
  auto store = [&state, token = std::move(token)]() mutable { return app::set_token(state.token, std::move(token)); };
  auto storing = runtime::run_blocking(needs.blocking, std::move(store));
  const bool changed = co_await std::move(storing);
  if (!changed) co_return json::Json(nullptr);
  recorder::RecorderRequest changed_request = recorder::request::AuthChanged{};
  auto telling = state.requests.send(std::move(changed_request));
  (void)co_await std::move(telling);  // a closed channel is passed over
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
    auto handing_over = set_auth_token(**state, std::move(*token), needs);
    co_return co_await std::move(handing_over);
  });
}

}  // namespace tessaril::bridge
