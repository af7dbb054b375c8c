#include "companion/reports.h"

#include "app/app_state.h"
#include "app/settings.h"
#include "app/token_slot.h"
#include "runtime/log.h"
#include "runtime/spawn.h"
#include "service/api/api.h"
#include "service/api/endpoints.h"
#include "url/portal_origin.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace tessaril::reports {

namespace asio = boost::asio;
using std::chrono::seconds;

namespace {

constexpr const char* sign_in_changed = "the sign-in or the address changed";


template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

asio::awaitable<void> passes(runtime::Clock* clock, runtime::MonoTime deadline) {
  co_await runtime::sleep_until(*clock, deadline);
}

// How a wait between checks ended.
enum class Woken { waited, changed, gone };

// Waits `wait`, or less when the sign-in changes or its owner goes.
asio::awaitable<Woken> wait_or_change(runtime::Clock& clock, runtime::WatchReceiver<std::uint64_t>& sign_in,
                                      seconds wait) {
  auto ex = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(ex, passes(&clock, clock.now() + wait), asio::deferred),
      asio::co_spawn(ex, sign_in.changed(), asio::deferred));
  auto [order, timer_error, change_error, changed] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::deferred);
  (void)timer_error;  // the wait passing is told by the order alone
  if (order[0] == 1 && !change_error) co_return changed ? Woken::changed : Woken::gone;
  co_return Woken::waited;
}

// One check, as a task of its own: an abandoned check's request runs to its
// answer, which nobody takes any more.
asio::awaitable<void> run_check(bool ended, api::Api api, std::string session_id,
                                runtime::Sender<CheckOutcome> out) {
  CheckOutcome outcome = check::Transient{};
  if (ended) {
    auto asking = api::report_state(std::move(api), std::move(session_id));
    const auto answer = co_await std::move(asking);  // named: the co_await rule
    outcome = report_outcome(answer);
  } else {
    auto request = api::request("GET", api.origin + "/v1/meeting-sessions/" + session_id);
    auto asking = api::send(std::move(api), std::move(request));
    const auto answer = co_await std::move(asking);
    outcome = status_outcome(answer);
  }
  (void)out.try_send(std::move(outcome));  // closed: the watch no longer waits for it
}

// The check's outcome, or none when the sign-in changed (or its owner went)
// before it was answered.
asio::awaitable<std::optional<CheckOutcome>> check_unless_changed(bool ended, api::Api api,
                                                                 const std::string& session_id,
                                                                 runtime::WatchReceiver<std::uint64_t>& sign_in) {
  auto ex = co_await asio::this_coro::executor;
  auto [sender, receiver] = runtime::make_channel<CheckOutcome>(ex, 1);
  runtime::spawn(ex, run_check(ended, std::move(api), session_id, std::move(sender)));
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, receiver.receive(), asio::deferred),
                                                       asio::co_spawn(ex, sign_in.changed(), asio::deferred));
  auto [order, receive_error, outcome, change_error, changed] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::deferred);
  (void)changed;  // a change and the owner going end the watch alike
  if (order[0] == 1 && !change_error) co_return std::nullopt;
  if (receive_error || !outcome) co_return CheckOutcome(check::Transient{});  // the check ended without a word
  co_return std::move(*outcome);
}

}  // namespace

seconds wait_for(std::uint32_t attempt) {
  if (attempt == 0) return schedule.first_after_end;
  const std::uint64_t multiplier = attempt >= 65 ? 4'294'967'295u : std::uint64_t{1} << ((attempt - 1) / 2);
  const auto step = static_cast<std::uint64_t>(schedule.step.count());
  const auto cap = static_cast<std::uint64_t>(schedule.step_cap.count());
  // Past the cap (and so past any overflow) the cap is the answer.
  if (multiplier > cap / step) return schedule.step_cap;
  return std::min(seconds(static_cast<seconds::rep>(step * multiplier)), schedule.step_cap);
}

bool meeting_has_ended(std::string_view body) {
  const auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  const auto status = value.find("status");
  if (status == value.end() || !status->is_string()) return false;
  const auto& text = status->get_ref<const std::string&>();
  return text == "completed" || text == "archived";
}

CheckOutcome failed_check(const api::ApiError& error) {
  return std::visit(Overloaded{[](const api::SignedOut&) -> CheckOutcome { return check::Refused{401}; },
                               [](const api::Refused& r) -> CheckOutcome {
                                 if (r.status >= 400 && r.status <= 499 && r.status != 408 && r.status != 429)
                                   return check::Refused{r.status};
                                 return check::Transient{};
                               },
                               [](const api::Unreachable&) -> CheckOutcome { return check::Transient{}; }},
                    error);
}

CheckOutcome status_outcome(const tl::expected<std::string, api::ApiError>& answer) {
  if (!answer) return failed_check(answer.error());
  return check::Status{meeting_has_ended(*answer)};
}

CheckOutcome report_outcome(const tl::expected<api::ReportState, api::ApiError>& answer) {
  if (!answer) return failed_check(answer.error());
  switch (answer->kind) {
    case api::ReportState::Kind::Ready: return check::Ready{};
    case api::ReportState::Kind::Unavailable: return check::NoReport{answer->state};
    case api::ReportState::Kind::NotYet: break;
  }
  return check::NotYet{};
}

Next decide(WatchProgress& progress, const CheckOutcome& outcome, runtime::MonoTime now) {
  if (const auto* refused = std::get_if<check::Refused>(&outcome))
    return next::Stop{fmt::format("the server refused ({})", refused->status)};
  const auto elapsed = now > progress.since ? now - progress.since : runtime::MonoTime::duration::zero();
  if (progress.ended) {
    if (std::holds_alternative<check::Ready>(outcome)) return next::ReportReady{};
    if (const auto* none = std::get_if<check::NoReport>(&outcome))
      return next::Stop{fmt::format("no report is coming ({})", none->state)};
    // Not yet, or no answer worth more.
    if (elapsed >= schedule.report_limit) return next::Stop{"no report an hour after the end"};
    if (progress.attempt < UINT32_MAX) ++progress.attempt;
    return next::Wait{wait_for(progress.attempt)};
  }
  if (const auto* status = std::get_if<check::Status>(&outcome); status && status->ended) {
    progress.ended = true;
    progress.attempt = 0;
    progress.since = now;
    return next::Wait{schedule.first_after_end};
  }
  // Not ended yet, or no answer worth more.
  if (elapsed >= schedule.end_limit) return next::Stop{"the meeting had not ended after six hours"};
  return next::Wait{schedule.status_interval};
}

asio::awaitable<void> watch_report(recorder::ReportWatch watch, WatchLinks links) {
  auto log = log::get("reports");
  const std::string id = watch.session_id;
  if (!api::is_valid_id(id)) {
    log->warn("not a meeting id; its report is not watched");
    co_return;
  }
  if (!links.net.clock || !watch.shared) co_return;  // nothing to wait on or to read: no watch can run
  auto& clock = *links.net.clock;
  auto stopped = [&](std::string_view reason) { log->info("the report watch for session {} stopped: {}", id, reason); };

  WatchProgress progress{watch.confirmed, 0, watch.ended};
  seconds wait = progress.ended ? wait_for(progress.attempt) : schedule.status_interval;
  for (;;) {
    auto waiting = wait_or_change(clock, watch.sign_in, wait);
    const Woken woken = co_await std::move(waiting);
    if (woken == Woken::gone || watch.sign_in.get() != watch.generation) co_return stopped(sign_in_changed);

    const auto settings = app::settings::snapshot(watch.shared->settings);
    auto token = app::stored_token(watch.shared->token);
    if (!token || url::portal_origin(settings.app_origin) != watch.portal) co_return stopped("signed out");

    auto client = api::new_client(links.net, watch.portal, std::move(*token));
    auto checking = check_unless_changed(progress.ended, std::move(client), id, watch.sign_in);
    const auto outcome = co_await std::move(checking);
    if (!outcome) co_return stopped(sign_in_changed);

    const Next next = decide(progress, *outcome, clock.now());
    if (const auto* stop = std::get_if<next::Stop>(&next)) co_return stopped(stop->reason);
    if (std::holds_alternative<next::ReportReady>(next)) break;
    wait = std::get<next::Wait>(next).wait;
  }

  log->info("the report of session {} is ready", id);
  // A sign-in change since the watch began: the report is not this user's to hear of.
  if (watch.sign_in.get() != watch.generation) co_return;
  auto telling = links.requests.send(recorder::request::ReportReady{id, watch.generation});
  (void)co_await std::move(telling);  // closed: the recorder has ended, and nobody is told
}

}  // namespace tessaril::reports
