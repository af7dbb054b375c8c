#include "update/check_task.h"

#include "runtime/log.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace tessaril::update {

void note_check_start(app::AppState& state, const runtime::Clock& clock) {
  state.last_update_check.with([&](std::optional<runtime::MonoTime>& at) { at = clock.now(); });
}

boost::asio::awaitable<void> run(CheckNeeds needs) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto logger = log::get("update");
  auto first = runtime::sleep_for(*needs.clock, first_check_after);
  co_await std::move(first);
  for (;;) {
    note_check_start(*needs.state, *needs.clock);
    auto fetching = needs.fetch();
    auto offer = co_await std::move(fetching);
    if (offer) {
      logger->info("Tessaril {} is available", offer->version);
      auto sending = needs.send_offer(std::move(*offer));
      if (!co_await std::move(sending)) co_return;
    }
    // A wake-up given while the check ran is lost: only one given while this
    // wait runs ends it early.
    auto waiting = runtime::sleep_for(*needs.clock, check_every) || needs.state->update_wake.wait();
    co_await std::move(waiting);
  }
}

}  // namespace tessaril::update
