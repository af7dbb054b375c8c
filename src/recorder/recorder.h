#pragma once
// The recorder: the one task that owns the recording state. It takes requests
// from every surface, runs the detection tick every 1.5 s and the refresh
// every 250 ms, and publishes the status snapshot after every change.
//
// This is the recorder's one public header: the task, what it needs from
// outside (the window surfaces, the companion watchers, the sound devices,
// the sign-in service, the process-wide records, the clock and the blocking
// pool) and, through recorder/request.h, the requests every other part sends
// it.
//
//   auto [requests, receiver] = runtime::make_channel<RecorderRequest>(executor, request_capacity);
//   runtime::spawn(executor, recorder::run(needs, state, std::move(receiver)));
//   requests.try_send(request::ProbeCalls{});
#include "app/notifier.h"
#include "detect/call_detector.h"
#include "recorder/audio_devices.h"
#include "recorder/companions.h"
#include "recorder/later_surfaces.h"
#include "recorder/pending_ends.h"
#include "recorder/request.h"
#include "recorder/sign_in_service.h"
#include "recorder/surfaces.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "service/net/net_context.h"
#include "service/net/websocket.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <tl/expected.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaril::app {
class AppState;
struct ProcessWide;
}  // namespace tessaril::app
namespace tessaril::platform {
class Shell;
}
namespace tessaril::local_asr {
namespace engine {
struct EngineConfig;
class LocalEngine;
}  // namespace engine
namespace models {
struct ReadyPaths;
}
}  // namespace tessaril::local_asr

namespace tessaril::recorder {

// The record shortcut as the menus and hints name it.
inline constexpr const char* record_key_text = "Ctrl+Alt+Shift+R";
// What a start answers while recording is not part of this build.
inline constexpr const char* recording_unbuilt_text = "Recording is not available in this version of Tessaril yet.";

// What a recording reaches besides the window surfaces: the service's HTTP
// API, the openers of the audio and live-transcript sockets, and the
// recorder's own request channel for the tasks of a session.
struct SessionLinks {
  net::NetContext net;
  net::SocketConnector audio_socket;
  net::SocketConnector live_socket;
  runtime::Sender<RecorderRequest> requests;
};

// The speech engine on this computer, as a session start reaches it. Empty
// functions: this build has none, and the service writes the live transcript.
struct LocalEngineLinks {
  // The processor check the speech-model task shares.
  std::function<bool()> cpu_supported;
  // The model files ready in the models folder.
  std::function<std::optional<local_asr::models::ReadyPaths>(const std::filesystem::path& models_dir)> ready_paths;
  // Starts an engine; blocking (the models load and warm up). The engine's own failure text.
  std::function<tl::expected<std::unique_ptr<local_asr::engine::LocalEngine>, std::string>(local_asr::engine::EngineConfig)>
      start;
};

// What the recorder reaches outside itself.
struct RecorderNeeds {
  platform::Shell& shell;
  TrayRefresh& tray;
  FloatingBar& bar;
  MainWindow& main_window;
  CaptureShortcut& capture_shortcut;
  PortalGuard& portal;
  app::Notifier& notifier;
  AudioDevices& audio;
  SignInService& sign_in;
  app::ProcessWide& process;
  runtime::Clock& clock;
  boost::asio::any_io_executor blocking;  // the blocking pool
  // A new call detector: the recorder's first, and one in place of a detector
  // whose pass failed. None: the recorder looks for no calls.
  std::function<std::unique_ptr<detect::CallDetector>()> make_detector = {};
  // None: this build does not record (a start is refused with recording_unbuilt_text).
  const SessionLinks* sessions = nullptr;
  // The slides and report watchers a recording starts; none: the built-in ones.
  CompanionWatchers* watchers = nullptr;
  const LocalEngineLinks* local_engine = nullptr;  // none: no local engine
  // The updater and the companion windows; none: the built-in ones (recorder/later_surfaces.h).
  UpdateActions* updates = nullptr;
  CompanionWindows* windows = nullptr;
};

// The task body. Returns only when the request channel is closed; a running
// session is then dropped without being stopped.
boost::asio::awaitable<void> run(RecorderNeeds needs, app::AppState& shared,
                                 runtime::Receiver<RecorderRequest> requests);

}  // namespace tessaril::recorder
