#pragma once
// The tray: its picture with the red status dot while a recording is on, the
// tooltip that repeats the recorder's state, and the menu (status line,
// "Open Tessaril", "Recorder settings", start/stop, the automatic-recording
// switch, Quit, and the update entry while an update is on offer). Built once
// by the setup step; changed only by `refresh`, for the status snapshots that
// change the tray's inputs (`TrayFollower`). Log lines: tessaril_desktop_lib::tray.
#include "app/app_state.h"
#include "app/desktop_state.h"
#include "platform/tray_icon.h"
#include "recorder/recorder.h"
#include "runtime/channel.h"
#include "runtime/result.h"

#include <boost/asio/any_io_executor.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::tray {

inline constexpr const char* tray_id = "tessaril";
inline constexpr std::array<std::uint32_t, 7> picture_sizes{16, 20, 24, 32, 40, 48, 64};

// The tray picture's side for the desktop's small-icon width: the first
// picture size at least that wide (16 below 1, 64 above 64).
std::uint32_t picture_side(int small_icon_width);

// Where the status dot goes on a picture: its radius, its ring's width and
// its centre, in pixels.
struct DotGeometry {
  float radius = 0, ring = 0, centre_x = 0, centre_y = 0;
};
DotGeometry dot_geometry(std::uint32_t width, std::uint32_t height);

// A copy of the picture with the status dot (red, white ring) in its
// bottom-right corner, the ring touching the right and bottom edges.
std::vector<std::uint8_t> draw_status_dot(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height);

// The program's icon at a side, or the error that kept it from being read.
using ProgramIcon = std::function<runtime::Result<platform::Picture>(std::uint32_t side)>;
// The application's default window icon, none when it has none.
using WindowIcon = std::function<std::optional<platform::Picture>()>;

// The plain tray picture: the program's icon at the side for the desktop's
// small-icon width; the window icon (with a warning) when that cannot be read.
runtime::Result<platform::Picture> icon_for_size(int small_icon_width, const ProgramIcon& program_icon,
                                                 const WindowIcon& window_icon);

// Everything the tray shows depends on these values of the status snapshot;
// the tray is refreshed only when they change.
struct TrayInputs {
  enum class Download { none, checking, downloading, ready, after_call, installing, website, failed };
  app::RecorderPhase phase = app::RecorderPhase::idle;
  bool signed_in = false;
  bool auto_record = true;
  app::ShortcutStatus shortcut = app::ShortcutStatus::off;
  std::optional<detect::CallApp> app;
  std::optional<std::string> title;
  std::optional<std::string> waiting_code;
  std::optional<std::string> update_version;    // of the offer
  Download download = Download::none;
  std::optional<std::string> download_version;  // what ready and after_call carry
  bool notetaker = false;
  bool operator==(const TrayInputs&) const = default;
};
TrayInputs tray_inputs(const app::DesktopState& snapshot);

// What the tray shows for one set of inputs.
struct TrayView {
  std::string toggle_text;
  bool toggle_enabled = false;
  bool auto_checked = true;
  std::string status;
  std::optional<std::string> update_text;  // none: the update entry is out of the menu
  std::string tooltip;
  bool recording_picture = false;
  bool operator==(const TrayView&) const = default;
};
TrayView tray_view(const TrayInputs& inputs);

// The menu as built: the entries in menu order and the update entry held aside.
struct MenuLayout {
  std::vector<platform::TrayItem> menu;
  std::vector<platform::TrayItem> held;
};
MenuLayout menu_layout();

// The built tray, kept for the whole run.
struct TrayState {
  std::unique_ptr<platform::Tray> tray;
  platform::Picture plain;      // shown while no recording is on
  platform::Picture recording;  // the plain picture with the status dot
};

// Builds the tray from the plain picture (main thread).
runtime::Result<TrayState> build(const platform::MakeTray& make_tray, platform::Picture plain,
                                 std::function<void(const std::string& id)> on_menu);

// Shows `view` (main thread); failed steps are dropped and the next one runs.
void apply(platform::Tray& tray, const TrayView& view);

// Shows the snapshot: the whole change in one piece of main-thread work.
using PostToMain = std::function<void(std::function<void()>)>;
void refresh(const PostToMain& post, TrayState* state, const app::DesktopState& snapshot);

// Which snapshots change what the tray shows: only the tray knows which
// values its texts and picture read. Used by one caller at a time.
class TrayFollower {
 public:
  // Whether `snapshot` changed the tray's inputs since the last one given
  // (the first one always does); remembers it.
  bool changed(const app::DesktopState& snapshot);

 private:
  std::optional<TrayInputs> shown_;
};

// What the menu entries reach.
struct MenuActions {
  std::function<std::shared_ptr<app::AppState>()> app_state;  // none until the setup step stored it
  std::function<TrayState*()> tray_state;                     // none until the tray is built
  std::function<void()> open_portal;                          // the portal window, started as a task
  std::function<void()> open_panel;                           // the recorder panel, started as a task
  std::function<void()> offer_download;                       // the update's download, pressed
  std::function<void(const app::Settings&)> settings_changed; // the page event "settings-changed"
  std::function<void(int code)> exit;                         // ends the program with the code
  boost::asio::any_io_executor tasks;                         // where a Quit that must wait for room waits
  runtime::Sender<recorder::RecorderRequest> recorder;        // the recorder's request channel
  // Runs file work off the main thread, one job after another in the order given.
  std::function<void(std::function<void()>)> run_blocking;
};

// The menu handler (main thread): never waits.
void on_menu(const MenuActions& actions, const std::string& id);

}  // namespace tessaril::tray
