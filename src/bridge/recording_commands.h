#pragma once
// The page commands that only ask the recorder: each sends one request (with a
// one-shot reply where the page waits for the verdict) and hands the answer
// back unchanged. A recorder that has ended, or that drops the reply, gives
// "The recorder is not running.". Arguments arrive already read from the
// page's JSON.
#include "bridge/dispatcher.h"
#include "recorder/recorder.h"
#include "runtime/channel.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tessaril::bridge {

// What the commands ask the recorder through; handed only to those who send.
using RecorderSender = runtime::Sender<recorder::RecorderRequest>;

inline constexpr const char* recorder_not_running_text = "The recorder is not running.";
inline constexpr const char* record_now_window_text =
    "Tessaril starts a recording only from a press in its own window.";

// null on success.
boost::asio::awaitable<CommandResult> start_recording(RecorderSender to_recorder, std::optional<std::string> title);
boost::asio::awaitable<CommandResult> stop_recording(RecorderSender to_recorder);
boost::asio::awaitable<CommandResult> set_paused(RecorderSender to_recorder, bool paused);
boost::asio::awaitable<CommandResult> set_muted(RecorderSender to_recorder, bool muted);
boost::asio::awaitable<CommandResult> end_notetaker(RecorderSender to_recorder, std::string session);
boost::asio::awaitable<CommandResult> install_update(RecorderSender to_recorder);
// Sends only: null once the request is in the channel.
boost::asio::awaitable<CommandResult> capture_screen(RecorderSender to_recorder);

// The portal's own Record press: only while the main window is in front;
// "recording" when the start put the recorder in starting or recording,
// otherwise "panel" after opening the recorder panel.
struct RecordNowWindows {
  std::function<bool()> main_window_in_front;  // answered without waiting for the main thread
  std::function<void()> open_panel;  // opens the recorder panel, posted; never waits
};
boost::asio::awaitable<CommandResult> record_now(const RecordNowWindows& windows, RecorderSender to_recorder,
                                                 app::AppState& state);

// Registers start_recording, stop_recording, set_paused, set_muted,
// capture_screen, install_update and end_notetaker, each as a task that
// first needs the managed state (the recorder runs only once it is there).
void register_recording_commands(Dispatcher& dispatcher, RecorderSender to_recorder);

}  // namespace tessaril::bridge
