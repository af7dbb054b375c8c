#include "recorder/session/local_engine.h"

#include "app/app_state.h"
#include "local_asr/engine.h"
#include "local_asr/line_channel.h"
#include "local_asr/models.h"
#include "runtime/log.h"
#include "runtime/result.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "runtime/unbounded_channel.h"
#include "service/api/endpoints.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <exception>

namespace tessaril::recorder {

namespace asio = boost::asio;

namespace {

// The account's transcription language, when the service tells it within the
// limit; the status keeps it. Else the one the status held before.
//
// The answer comes over a channel, taken only once the lookup has ended: an
// aborted lookup may still be waiting for the service (a transfer cannot be
// stopped midway) and hands in its answer later, on another worker, into a
// channel nobody reads any more.
asio::awaitable<std::optional<std::string>> account_language(RecorderCore& core, const std::string& portal,
                                                            const std::string& token) {
  auto [answer_tx, answer_rx] = runtime::make_unbounded_channel<WhoAmIAnswer>();
  auto asking = [](SignInService& sign_in, std::string origin, std::string token,
                   runtime::UnboundedSender<WhoAmIAnswer> out) -> asio::awaitable<void> {
    auto asked = sign_in.who_am_i(std::move(origin), std::move(token));
    auto answer = co_await std::move(asked);
    (void)out.send(std::move(answer));  // false once the lookup was given up
  };
  auto ex = co_await asio::this_coro::executor;
  auto task = runtime::spawn_with_handle(ex, asking(core.needs.sign_in, portal, token, std::move(answer_tx)));
  auto waiting = task.wait_for(core.needs.clock, account_lookup_limit);
  const bool ended = co_await std::move(waiting);
  if (!ended) task.abort();
  const auto answer = ended ? answer_rx.try_receive() : std::nullopt;
  if (answer) {
    if (const auto* account = std::get_if<who_am_i::Account>(&*answer)) {
      core.shared.status.with([&](app::DesktopState& s) { s.account_language = account->transcription_language; });
    }
  }
  co_return core.shared.status.with([](const app::DesktopState& s) { return s.account_language; });
}

struct Choice {
  std::variant<std::string, std::vector<std::string>> language;
  const char* source;
};

// The settings' language, else the account's, else any.
Choice choose_language(const std::string& settings_language, const std::optional<std::string>& account) {
  using Kind = api::LanguageChoice::Kind;
  auto as_config = [](const api::LanguageChoice& c) -> std::variant<std::string, std::vector<std::string>> {
    if (c.kind == Kind::One) return c.codes.front();
    return c.codes;
  };
  if (auto panel = api::language_choice(settings_language); panel.kind != Kind::Unknown)
    return {as_config(panel), "from the panel"};
  if (account) {
    if (auto theirs = api::language_choice(*account); theirs.kind != Kind::Unknown) return {as_config(theirs), "from the account"};
  }
  return {std::vector<std::string>{}, "chosen nowhere"};
}

std::string language_text(const std::variant<std::string, std::vector<std::string>>& language) {
  if (const auto* one = std::get_if<std::string>(&language)) return *one;
  const auto& codes = std::get<std::vector<std::string>>(language);
  if (codes.empty()) return "told by the engine";
  return fmt::format("told by the engine among {}", fmt::join(codes, ", "));
}

}  // namespace

asio::awaitable<std::optional<LocalTranscript>> start_local_engine(RecorderCore& core, const app::Settings& settings,
                                                                  const std::string& portal, const std::string& token) {
  const auto* links = core.needs.local_engine;
  if (!settings.live_transcript || !links || !links->start || !links->cpu_supported || !links->ready_paths)
    co_return std::nullopt;
  if (!links->cpu_supported()) co_return std::nullopt;
  auto paths = links->ready_paths(core.shared.models_dir);
  if (!paths) co_return std::nullopt;

  auto [line_sender, line_receiver] = runtime::make_unbounded_channel<live::LiveEvent>();
  auto looking = account_language(core, portal, token);
  const auto account = co_await std::move(looking);
  auto choice = choose_language(settings.language, account);
  log::get("recorder")->info("live transcript language: {}, {}", language_text(choice.language), choice.source);

  local_asr::engine::EngineConfig config;
  config.language = std::move(choice.language);
  config.fast_model = paths->fast;
  config.models_dir = core.shared.models_dir;
  config.accurate_model = paths->accurate;
  config.lines = local_asr::engine::line_events_to(std::move(line_sender));
  using Started = runtime::Result<std::unique_ptr<local_asr::engine::LocalEngine>>;
  auto start = [start = links->start, config = std::move(config)]() mutable -> Started { return start(std::move(config)); };
  Started started = tl::unexpected(std::string());
  try {
    auto starting = runtime::run_blocking(core.needs.blocking, std::move(start));
    started = co_await std::move(starting);
  } catch (const std::exception& e) {
    log::get("recorder")->warn("the speech model did not load ({}); the live transcript comes from the server", e.what());
    co_return std::nullopt;
  }
  if (!started) {
    log::get("recorder")->warn("{}; the live transcript comes from the server", started.error());
    co_return std::nullopt;
  }
  auto inputs = (*started)->inputs;
  co_return LocalTranscript{std::shared_ptr<local_asr::engine::LocalEngine>(std::move(*started)), std::move(line_receiver),
                            std::move(inputs)};
}

void stop_local_engine_async(RecorderCore& core, std::shared_ptr<local_asr::engine::LocalEngine> engine) {
  if (!engine) return;
  asio::post(core.needs.blocking, [engine = std::move(engine)]() mutable {
    engine->stop();
    engine.reset();
  });
}

asio::awaitable<void> stop_local_engine(RecorderCore& core, std::shared_ptr<local_asr::engine::LocalEngine> engine) {
  if (!engine) co_return;
  try {
    auto stop = [engine = std::move(engine)]() mutable {
      engine->stop();
      engine.reset();
    };
    co_await runtime::run_blocking(core.needs.blocking, std::move(stop));
  } catch (...) {
    // An engine whose stop failed is let go; the meeting's end goes on.
  }
}

}  // namespace tessaril::recorder
