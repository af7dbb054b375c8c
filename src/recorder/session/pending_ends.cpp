#include "recorder/session/pending_ends.h"

#include "app/app_state.h"
#include "runtime/log.h"
#include "runtime/time_text.h"
#include "service/api/endpoints.h"
#include "url/portal_origin.h"

#include <algorithm>

namespace tessaril::recorder {

namespace asio = boost::asio;

bool refusal_is_passing(std::uint16_t status) { return status == 408 || status == 429 || status >= 500; }

namespace {

enum class Settled { removed, stays };

asio::awaitable<Settled> try_end(const PendingEndsNeeds& needs, const app::PendingEnd& entry,
                                 const std::string& token) {
  auto log = log::get("recorder");
  auto client = api::new_client(needs.net, entry.origin, token);
  auto ending = api::end_session(std::move(client), entry.session_id);
  const auto result = co_await std::move(ending);
  if (result) {
    log->info("meeting {} marked ended on a later try ({})", entry.session_id, api::end_outcome_name(*result));
    auto telling = needs.requests.send(RecorderRequest(request::PendingEndSettled{*result}));
    (void)co_await std::move(telling);  // a recorder that has gone is not told
    co_return Settled::removed;
  }
  if (const auto* refused = std::get_if<api::Refused>(&result.error())) {
    if (refusal_is_passing(refused->status)) co_return Settled::stays;
    log->info("meeting {} was not ended on a later try ({}: {}); no more tries", entry.session_id, refused->status,
              refused->message);
    co_return Settled::removed;
  }
  co_return Settled::stays;  // signed out or unreachable: the next round tries again
}

}  // namespace

asio::awaitable<void> settle_pending_ends(const PendingEndsNeeds& needs) {
  auto& store = needs.shared.local_state;
  const std::int64_t now_ms = timefmt::unix_ms(needs.net.clock->wall_now());

  auto copy = app::local_state::snapshot(store);
  const auto before = copy.pending_ends.size();
  app::local_state::prune_old_entries(copy.pending_ends, now_ms);
  if (copy.pending_ends.size() != before)
    app::local_state::change_and_save(
        store, [&](app::LocalState& s) { app::local_state::prune_old_entries(s.pending_ends, now_ms); });

  const auto work = app::local_state::snapshot(store).pending_ends;
  if (work.empty()) co_return;
  const auto token = app::stored_token(needs.shared.token);
  if (!token) co_return;
  const std::string portal = url::portal_origin(app::settings::snapshot(needs.shared.settings).app_origin);

  for (const auto& entry : work) {
    if (url::portal_origin(entry.origin) != portal) continue;  // the token stays with the portal it belongs to
    if (co_await try_end(needs, entry, *token) == Settled::stays) continue;
    app::local_state::change_and_save(store, [&](app::LocalState& s) {
      std::erase_if(s.pending_ends, [&](const app::PendingEnd& e) { return e.session_id == entry.session_id; });
    });
  }
}

asio::awaitable<void> pending_ends_worker(PendingEndsNeeds needs) {
  runtime::Interval interval(*needs.net.clock, pending_ends_period);
  for (;;) {
    co_await interval.tick();
    co_await settle_pending_ends(needs);
  }
}

}  // namespace tessaril::recorder
