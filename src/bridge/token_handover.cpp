#include "bridge/token_handover.h"

#include "app/app_state.h"
#include "app/token_slot.h"
#include "runtime/result.h"
#include "runtime/runtime.h"
#include "runtime/text.h"

namespace tessaril::bridge {

boost::asio::awaitable<CommandResult> set_auth_token(app::AppState& state, std::optional<std::string> token,
                                                     const TokenHandoverNeeds& needs) {
  const bool blank = !token || text::is_blank(*token);
  // The store is written on the blocking pool; the slot holds the new token
  // before the recorder is told, so it reads the new value.
  // named: the co_await rule
  auto store = [&state, token = std::move(token)]() mutable { return app::set_token(state.token, std::move(token)); };
  auto storing = runtime::run_blocking(needs.blocking, std::move(store));
  const bool changed = co_await std::move(storing);
  if (!changed) co_return json::Json(nullptr);
  recorder::RecorderRequest changed_request = recorder::request::AuthChanged{};
  auto telling = needs.recorder.send(std::move(changed_request));
  (void)co_await std::move(telling);  // a closed channel is passed over
  if (blank && needs.forget_portal) needs.forget_portal();
  co_return json::Json(nullptr);
}

void register_token_handover(Dispatcher& dispatcher, TokenHandoverNeeds needs) {
  dispatcher.add_with_state(
      "set_auth_token",
      [](const Args& args) -> runtime::Result<std::tuple<std::optional<std::string>>> {
        return args.optional_text("token").map([](std::optional<std::string> t) { return std::tuple{std::move(t)}; });
      },
      [needs = std::move(needs)](app::AppState& state, std::optional<std::string> token) {
        return set_auth_token(state, std::move(token), needs);
      });
}

}  // namespace tessaril::bridge
