#pragma once
// What the program gives the recorder: the window surfaces, the sound
// devices, the sign-in service, the process-wide records, the clock, the
// blocking pool and the links to the service's sessions. The recorder keeps
// it in its record for the whole run.
#include "app/notifier.h"
#include "detect/call_detector.h"
#include "recorder/state/audio_devices.h"
#include "recorder/state/later_surfaces.h"
#include "recorder/state/request.h"
#include "recorder/state/sign_in_service.h"
#include "recorder/state/surfaces.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/result.h"
#include "service/net/net_context.h"
#include "service/net/websocket.h"

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaril::app {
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

class CompanionWatchers;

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
  std::function<runtime::Result<std::unique_ptr<local_asr::engine::LocalEngine>>(local_asr::engine::EngineConfig)>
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
  // The updater and the companion windows; none: the built-in ones (recorder/state/later_surfaces.h).
  UpdateActions* updates = nullptr;
  CompanionWindows* windows = nullptr;
};

}  // namespace tessaril::recorder
