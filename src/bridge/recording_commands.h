#pragma once
// The page commands that only ask the recorder: each sends one request (with a
// one-shot reply where the page waits for the verdict) and hands the answer
// back unchanged. A recorder that has ended, or that drops the reply, gives
// "The recorder is not running.". Arguments arrive already read from the
// page's JSON.
#include "app/app_state.h"
#include "runtime/json.h"

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tessaril::bridge {

using CommandResult = tl::expected<json::Json, std::string>;

inline constexpr const char* recorder_not_running_text = "The recorder is not running.";
inline constexpr const char* record_now_window_text =
    "Tessaril starts a recording only from a press in its own window.";

// null on success.
boost::asio::awaitable<CommandResult> start_recording(app::AppState& state, std::optional<std::string> title);
boost::asio::awaitable<CommandResult> stop_recording(app::AppState& state);
boost::asio::awaitable<CommandResult> set_paused(app::AppState& state, bool paused);
boost::asio::awaitable<CommandResult> set_muted(app::AppState& state, bool muted);
boost::asio::awaitable<CommandResult> end_notetaker(app::AppState& state, std::string session);
boost::asio::awaitable<CommandResult> install_update(app::AppState& state);
// Sends only: null once the request is in the channel.
boost::asio::awaitable<CommandResult> capture_screen(app::AppState& state);

// The portal's own Record press: only while the main window is in front;
// "recording" when the start put the recorder in starting or recording,
// otherwise "panel" after opening the recorder panel.
struct RecordNowWindows {
  std::function<bool()> main_window_in_front;
  std::function<void()> open_panel;  // opens the recorder panel; what it answers is ignored
};
boost::asio::awaitable<CommandResult> record_now(const RecordNowWindows& windows, app::AppState& state);

}  // namespace tessaril::bridge
