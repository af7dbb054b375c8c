#include "bridge/recording_commands.h"

#include "app/app_state.h"
#include "runtime/result.h"

#include <utility>

namespace tessaril::bridge {
namespace {

namespace asio = boost::asio;
using recorder::RecorderReply;
using recorder::RecorderRequest;

// Sends the request that `build` makes around the reply sender, waiting for
// room, then waits for the answer; none when the recorder is not running (the
// channel is closed or the reply was dropped).
template <typename Build>
asio::awaitable<std::optional<runtime::Result<>>> ask_recorder(const RecorderSender& to_recorder, Build build) {
  auto [sender, receiver] = runtime::make_reply<runtime::Result<>>();
  RecorderRequest request = build(std::move(sender));
  if (co_await to_recorder.send(std::move(request)) != runtime::SendResult::sent) co_return std::nullopt;
  co_return co_await receiver.wait();
}

CommandResult not_running() { return tl::unexpected(std::string(recorder_not_running_text)); }

CommandResult null_or_error(std::optional<runtime::Result<>> answer) {
  if (!answer) return not_running();
  if (!*answer) return tl::unexpected(std::move(answer->error()));
  return json::Json(nullptr);
}

}  // namespace

asio::awaitable<CommandResult> start_recording(RecorderSender to_recorder, std::optional<std::string> title) {
  co_return null_or_error(co_await ask_recorder(to_recorder, [&](RecorderReply reply) -> RecorderRequest {
    return recorder::request::Start{std::move(reply), std::move(title)};
  }));
}

asio::awaitable<CommandResult> stop_recording(RecorderSender to_recorder) {
  co_return null_or_error(co_await ask_recorder(
      to_recorder, [](RecorderReply reply) -> RecorderRequest { return recorder::request::Stop{std::move(reply)}; }));
}

asio::awaitable<CommandResult> set_paused(RecorderSender to_recorder, bool paused) {
  co_return null_or_error(co_await ask_recorder(to_recorder, [&](RecorderReply reply) -> RecorderRequest {
    return recorder::request::SetPaused{std::move(reply), paused};
  }));
}

asio::awaitable<CommandResult> set_muted(RecorderSender to_recorder, bool muted) {
  co_return null_or_error(co_await ask_recorder(to_recorder, [&](RecorderReply reply) -> RecorderRequest {
    return recorder::request::SetMuted{std::move(reply), muted};
  }));
}

asio::awaitable<CommandResult> end_notetaker(RecorderSender to_recorder, std::string session) {
  co_return null_or_error(co_await ask_recorder(to_recorder, [&](RecorderReply reply) -> RecorderRequest {
    return recorder::request::EndNotetaker{std::move(session), std::move(reply)};
  }));
}

asio::awaitable<CommandResult> install_update(RecorderSender to_recorder) {
  co_return null_or_error(co_await ask_recorder(to_recorder, [](RecorderReply reply) -> RecorderRequest {
    return recorder::request::InstallUpdate{std::move(reply)};
  }));
}

asio::awaitable<CommandResult> capture_screen(RecorderSender to_recorder) {
  RecorderRequest request = recorder::request::CaptureScreen{};
  if (co_await to_recorder.send(std::move(request)) != runtime::SendResult::sent)
    co_return not_running();
  co_return json::Json(nullptr);
}

asio::awaitable<CommandResult> record_now(const RecordNowWindows& windows, RecorderSender to_recorder,
                                          app::AppState& state) {
  if (!windows.main_window_in_front()) co_return tl::unexpected(std::string(record_now_window_text));
  auto answer = co_await ask_recorder(to_recorder, [](RecorderReply reply) -> RecorderRequest {
    return recorder::request::Start{std::move(reply), std::nullopt};
  });
  if (!answer) co_return not_running();
  const auto phase = state.status.with([](const app::DesktopState& s) { return s.phase; });
  if (*answer && (phase == app::RecorderPhase::starting || phase == app::RecorderPhase::recording))
    co_return json::Json("recording");
  windows.open_panel();
  co_return json::Json("panel");
}

void register_recording_commands(Dispatcher& d, RecorderSender to_recorder) {
  // Each body takes the sender before the arguments the page gave.
  auto asking = [to_recorder](auto command) {
    return [to_recorder, command](app::AppState&, auto... args) { return command(to_recorder, std::move(args)...); };
  };
  auto flag = [](const char* key) {
    return [key](const Args& args) -> runtime::Result<std::tuple<bool>> {
      return args.boolean(key).map([](bool b) { return std::tuple<bool>{b}; });
    };
  };
  d.add_with_state(
      "start_recording",
      [](const Args& args) -> runtime::Result<std::tuple<std::optional<std::string>>> {
        return args.optional_text("title").map([](std::optional<std::string> t) { return std::tuple{std::move(t)}; });
      },
      asking(start_recording));
  d.add_with_state("stop_recording", no_args, asking(stop_recording));
  d.add_with_state("set_paused", flag("paused"), asking(set_paused));
  d.add_with_state("set_muted", flag("muted"), asking(set_muted));
  d.add_with_state("capture_screen", no_args, asking(capture_screen));
  d.add_with_state("install_update", no_args, asking(install_update));
  d.add_with_state(
      "end_notetaker",
      [](const Args& args) -> runtime::Result<std::tuple<std::string>> {
        return args.text("session").map([](std::string s) { return std::tuple{std::move(s)}; });
      },
      asking(end_notetaker));
}

}  // namespace tessaril::bridge
