#pragma once
// The one application state the whole process shares. Every member has its
// own lock; nothing locks the state as a whole.
#include "app/desktop_state.h"
#include "app/guarded.h"
#include "app/live_line.h"
#include "app/local_state.h"
#include "app/placement.h"
#include "app/settings.h"
#include "app/token_slot.h"
#include "app/wake_signal.h"
#include "app/model_status.h"
#include "runtime/clock.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::app {

// The live transcript of the current recording.
struct LiveTranscript {
  std::optional<std::string> session_id;  // lines of another session are dropped
  std::vector<live::LiveLine> lines;      // final lines, oldest first
  std::optional<live::LiveLine> interim;  // the line still being spoken
  std::uint64_t earlier_lines = 0;        // leading lines that belong to an earlier session of the call
};

// The page view of the transcript (without `earlier_lines`).
live::TranscriptSnapshot transcript_snapshot(const LiveTranscript& transcript);

// What the application state starts with.
struct AppStateInit {
  std::filesystem::path data_folder;  // holds settings.json, state.json and window.json
  std::filesystem::path models_dir;
  Settings settings = settings::default_settings();
  LocalState local_state;
  std::optional<Placement> placement;
  app::TokenSlot token;
};

class AppState {
 public:
  explicit AppState(AppStateInit init);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  SettingsStore settings;
  LocalStateStore local_state;
  PlacementStore placement;
  const std::filesystem::path models_dir;  // created by the speech-model task when it needs it
  app::TokenSlot token;
  Guarded<DesktopState> status;  // the status mutex
  Guarded<LiveTranscript> transcript;
  Guarded<ModelStatus> models;
  WakeSignal update_wake;
  Guarded<std::optional<runtime::MonoTime>> last_update_check;
};

std::shared_ptr<AppState> make_app_state(AppStateInit init);

namespace status {
// The portal origin the status snapshot holds, read under the status mutex.
std::string copy_origin(const AppState& app);
}  // namespace status

// The main window gained the focus: wakes the update task when the last
// update check began at least 900 s ago (never before the first check).
bool wake_update_check_if_due(AppState& app, const runtime::Clock& clock);
inline constexpr std::chrono::seconds update_check_focus_age{900};

}  // namespace tessaril::app
