#include "bridge/recording_commands.h"

#include "recorder/request.h"

#include <utility>

namespace tessaril::bridge {
namespace {

namespace asio = boost::asio;
using recorder::RecorderReply;
using recorder::RecorderRequest;
using recorder::ReplyResult;

// Sends the request that `build` makes around the reply sender, waiting for
// room, then waits for the answer; none when the recorder is not running (the
// channel is closed or the reply was dropped).
template <typename Build>
asio::awaitable<std::optional<ReplyResult>> ask_recorder(app::AppState& state, Build build) {
  auto [sender, receiver] = runtime::make_reply<ReplyResult>();
  RecorderRequest request = build(std::move(sender));
  if (co_await state.requests.send(std::move(request)) != runtime::SendResult::sent) co_return std::nullopt;
  co_return co_await receiver.wait();
}

CommandResult not_running() { return tl::unexpected(std::string(recorder_not_running_text)); }

CommandResult null_or_error(std::optional<ReplyResult> answer) {
  if (!answer) return not_running();
  if (!*answer) return tl::unexpected(std::move(answer->error()));
  return json::Json(nullptr);
}

}  // namespace

asio::awaitable<CommandResult> start_recording(app::AppState& state, std::optional<std::string> title) {
  co_return null_or_error(co_await ask_recorder(state, [&](RecorderReply reply) -> RecorderRequest {
    return recorder::request::Start{std::move(reply), std::move(title)};
  }));
}

asio::awaitable<CommandResult> stop_recording(app::AppState& state) {
  co_return null_or_error(co_await ask_recorder(
      state, [](RecorderReply reply) -> RecorderRequest { return recorder::request::Stop{std::move(reply)}; }));
}

asio::awaitable<CommandResult> set_paused(app::AppState& state, bool paused) {
  co_return null_or_error(co_await ask_recorder(state, [&](RecorderReply reply) -> RecorderRequest {
    return recorder::request::SetPaused{std::move(reply), paused};
  }));
}

asio::awaitable<CommandResult> set_muted(app::AppState& state, bool muted) {
  co_return null_or_error(co_await ask_recorder(state, [&](RecorderReply reply) -> RecorderRequest {
    return recorder::request::SetMuted{std::move(reply), muted};
  }));
}

asio::awaitable<CommandResult> end_notetaker(app::AppState& state, std::string session) {
  co_return null_or_error(co_await ask_recorder(state, [&](RecorderReply reply) -> RecorderRequest {
    return recorder::request::EndNotetaker{std::move(session), std::move(reply)};
  }));
}

asio::awaitable<CommandResult> install_update(app::AppState& state) {
  co_return null_or_error(co_await ask_recorder(state, [](RecorderReply reply) -> RecorderRequest {
    return recorder::request::InstallUpdate{std::move(reply)};
  }));
}

asio::awaitable<CommandResult> capture_screen(app::AppState& state) {
  RecorderRequest request = recorder::request::CaptureScreen{};
  if (co_await state.requests.send(std::move(request)) != runtime::SendResult::sent)
    co_return not_running();
  co_return json::Json(nullptr);
}

asio::awaitable<CommandResult> record_now(const RecordNowWindows& windows, app::AppState& state) {
  if (!windows.main_window_in_front()) co_return tl::unexpected(std::string(record_now_window_text));
  auto answer = co_await ask_recorder(state, [](RecorderReply reply) -> RecorderRequest {
    return recorder::request::Start{std::move(reply), std::nullopt};
  });
  if (!answer) co_return not_running();
  const auto phase = state.status.with([](const app::DesktopState& s) { return s.phase; });
  if (*answer && (phase == app::RecorderPhase::starting || phase == app::RecorderPhase::recording))
    co_return json::Json("recording");
  windows.open_panel();
  co_return json::Json("panel");
}

}  // namespace tessaril::bridge
