// The session's microphone: the sound route of the call, the open capture with
// its fall-back to the call's own microphone, and the notice the pages show.
#include "recorder/recorder.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

#include <fmt/format.h>

#include <exception>

namespace tessaril::recorder {
namespace {

namespace asio = boost::asio;

void append_debug_text(std::string& out, const std::optional<std::string>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(\"";
  for (unsigned char c : *value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  out += "\")";
}

// The capture's start on the blocking pool; `thread_failed` when the blocking
// work itself did not finish normally.
struct StartOutcome {
  tl::expected<std::unique_ptr<AudioEngine>, std::string> result;
  bool thread_failed = false;
};

asio::awaitable<StartOutcome> start_capture(RecorderCore& core, Route route,
                                            std::shared_ptr<audio::SampleRings> rings) {
  auto& audio = core.app.audio;
  std::string failure;
  try {
    auto start = [&audio, route = std::move(route), rings = std::move(rings)]() mutable {
      return audio.start(route, std::move(rings));
    };
    auto result = co_await runtime::run_blocking(core.app.blocking, std::move(start));
    co_return StartOutcome{std::move(result), false};
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "the task ended with an unknown failure";
  }
  co_return StartOutcome{tl::unexpected("The audio thread failed: " + failure), true};
}

}  // namespace

std::string route_debug_text(const Route& route) {
  std::string out = "Route { output: ";
  append_debug_text(out, route.output);
  out += ", input: ";
  append_debug_text(out, route.input);
  out += " }";
  return out;
}

asio::awaitable<Route> read_route(RecorderCore& core, std::string choice, std::optional<detect::CallApp> app) {
  auto& audio = core.app.audio;
  try {
    auto read = [&audio, choice = std::move(choice), app] { return audio.read_route(choice, app); };
    co_return co_await runtime::run_blocking(core.app.blocking, std::move(read));
  } catch (...) {
    // A route that cannot be read names no device; absent names change nothing.
  }
  co_return Route{};
}

asio::awaitable<tl::expected<OpenedMicrophone, std::string>> open_microphone(
    RecorderCore& core, Route route, std::shared_ptr<audio::SampleRings> rings, std::string choice,
    std::optional<detect::CallApp> app) {
  const bool fallback_allowed = !choice.empty() && route.input == choice;
  auto first = co_await start_capture(core, std::move(route), rings);
  if (first.result) co_return OpenedMicrophone{std::move(*first.result), false};
  if (first.thread_failed || !fallback_allowed) co_return tl::unexpected(std::move(first.result.error()));

  log::get("recorder")->warn("the chosen microphone did not open ({}); recording the call's instead",
                             first.result.error());
  auto call_route = co_await read_route(core, std::string(), app);
  auto second = co_await start_capture(core, std::move(call_route), std::move(rings));
  if (second.result) co_return OpenedMicrophone{std::move(*second.result), true};
  co_return tl::unexpected(std::move(second.result.error()));
}

void set_notice(app::AppState& shared, app::NoticeKind kind, std::string text) {
  shared.status.with([&](app::DesktopState& s) { s.notice = app::Notice{kind, std::move(text), false}; });
}

}  // namespace tessaril::recorder
