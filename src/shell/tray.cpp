#include "shell/tray.h"

#include "runtime/log.h"
#include "runtime/result.h"
#include "runtime/spawn.h"

#include <algorithm>
#include <cmath>

namespace tessaril::tray {

using platform::Picture;
using platform::TrayItem;
using platform::TrayItemKind;
using app::RecorderPhase;

namespace {

constexpr const char* shortcut_text = recorder::record_key_text;
constexpr std::uint8_t dot_red[3] = {217, 45, 32};
constexpr std::uint8_t ring_white[3] = {255, 255, 255};

bool before_recording(RecorderPhase p) {
  return p == RecorderPhase::idle || p == RecorderPhase::detected || p == RecorderPhase::waiting;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

void blend(std::uint8_t* pixel, const std::uint8_t colour[3], float coverage) {
  if (coverage <= 0) return;
  const float a = pixel[3] / 255.0f;
  const float k = (1 - coverage) * a;
  for (int i = 0; i < 3; ++i) pixel[i] = to_byte((pixel[i] * k + colour[i] * coverage) / (coverage + k));
  pixel[3] = to_byte((coverage + k) * 255);
}

// The call application's name in sentences; none counts as a browser.
std::string call_label(std::optional<detect::CallApp> app) {
  return std::string(detect::call_app_name(app.value_or(detect::CallApp::browser)));
}

std::string status_text(const TrayInputs& in) {
  if (before_recording(in.phase) && in.notetaker) return "Your notetaker is recording";
  switch (in.phase) {
    case RecorderPhase::idle:
      if (!in.signed_in) return "Not signed in";
      return in.auto_record ? "Watching for calls" : "Not watching for calls";
    case RecorderPhase::detected:
      return call_label(in.app) + " call seen";
    case RecorderPhase::waiting:
      if (in.waiting_code == "notetaker_recording" || in.waiting_code == "notetaker_joining")
        return "Waiting for your notetaker";
      if (in.waiting_code == "meeting_in_progress") return "Waiting for your other recording";
      return "Waiting to record";
    case RecorderPhase::starting:
      return "Starting the recording";
    case RecorderPhase::recording:
      return "Recording: " + in.title.value_or("call");
    case RecorderPhase::stopping:
      return "Saving the recording";
  }
  return "";
}

std::optional<std::string> update_text(const TrayInputs& in) {
  if (!before_recording(in.phase) || !in.update_version) return std::nullopt;
  using D = TrayInputs::Download;
  const std::string& offered = *in.update_version;
  const std::string carried = in.download_version.value_or("");
  switch (in.download) {
    case D::none:
    case D::website:
    case D::failed:
      return "Download Tessaril " + offered;
    case D::checking:
    case D::downloading:
      return "Downloading Tessaril " + offered;
    case D::ready:
      return "Tessaril " + carried + " is ready to install";
    case D::after_call:
      return "Tessaril " + carried + " installs after your call";
    case D::installing:
      return "Updating Tessaril";
  }
  return std::nullopt;
}

// Parameters, not captures: they live in the task's own frame.
boost::asio::awaitable<void> send_quit_when_room(runtime::Sender<recorder::RecorderRequest> requests,
                                                 std::function<void(int)> exit) {
  auto sending = requests.send(recorder::request::Quit{});
  const runtime::SendResult sent = co_await std::move(sending);  // named: the co_await rule
  if (sent == runtime::SendResult::closed) exit(0);
}

}  // namespace

std::uint32_t picture_side(int small_icon_width) {
  const int wanted = small_icon_width < 1 ? 16 : small_icon_width;
  for (auto side : picture_sizes)
    if (side >= static_cast<std::uint32_t>(wanted)) return side;
  return picture_sizes.back();
}

DotGeometry dot_geometry(std::uint32_t width, std::uint32_t height) {
  const float s = static_cast<float>(std::min(width, height));
  DotGeometry g;
  g.radius = std::max(0.21f * s, 2.0f);
  g.ring = std::max(0.047f * s, 1.0f);
  g.centre_x = static_cast<float>(width) - g.radius - g.ring;
  g.centre_y = static_cast<float>(height) - g.radius - g.ring;
  return g;
}

std::vector<std::uint8_t> draw_status_dot(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height) {
  std::vector<std::uint8_t> out = rgba;
  const auto [r, ring, cx, cy] = dot_geometry(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = (std::size_t{y} * width + x) * 4;
      if (at + 4 > out.size()) continue;
      const float dx = static_cast<float>(x) + 0.5f - cx;
      const float dy = static_cast<float>(y) + 0.5f - cy;
      const float d = std::sqrt(dx * dx + dy * dy);
      blend(&out[at], ring_white, std::clamp(r + ring + 0.5f - d, 0.0f, 1.0f));
      blend(&out[at], dot_red, std::clamp(r + 0.5f - d, 0.0f, 1.0f));
    }
  }
  return out;
}

runtime::Result<Picture> icon_for_size(int small_icon_width, const ProgramIcon& program_icon,
                                       const WindowIcon& window_icon) {
  const std::uint32_t side = picture_side(small_icon_width);
  auto icon = program_icon ? program_icon(side) : tl::unexpected(std::string("the program has no icon"));
  if (icon) return icon;
  log::get("tray")->warn("the tray icon at {} px could not be read ({}); the window icon is used", side, icon.error());
  if (auto fallback = window_icon ? window_icon() : std::nullopt) return *fallback;
  return tl::unexpected(std::string("the window icon"));
}

TrayInputs tray_inputs(const app::DesktopState& s) {
  TrayInputs in;
  in.phase = s.phase;
  in.signed_in = s.signed_in;
  in.auto_record = s.auto_record;
  in.shortcut = s.shortcut;
  in.app = s.app;
  in.title = s.title;
  if (s.waiting) in.waiting_code = s.waiting->code;
  if (s.update) in.update_version = s.update->version;
  in.notetaker = s.notetaker.has_value();
  using D = TrayInputs::Download;
  namespace dl = update::download;
  std::visit(
      [&](const auto& state) {
        using T = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<T, dl::None>) in.download = D::none;
        else if constexpr (std::is_same_v<T, dl::Checking>) in.download = D::checking;
        else if constexpr (std::is_same_v<T, dl::Downloading>) in.download = D::downloading;
        else if constexpr (std::is_same_v<T, dl::Ready>) in.download = D::ready, in.download_version = state.version;
        else if constexpr (std::is_same_v<T, dl::AfterCall>) in.download = D::after_call, in.download_version = state.version;
        else if constexpr (std::is_same_v<T, dl::Installing>) in.download = D::installing;
        else if constexpr (std::is_same_v<T, dl::Website>) in.download = D::website;
        else in.download = D::failed;
      },
      s.download);
  return in;
}

TrayView tray_view(const TrayInputs& in) {
  TrayView v;
  const bool shortcut_on = in.shortcut == app::ShortcutStatus::on;
  if (before_recording(in.phase)) {
    v.toggle_text = shortcut_on ? std::string("Start recording (") + shortcut_text + ")" : "Start recording";
    v.toggle_enabled = in.signed_in;
  } else {
    v.toggle_text = shortcut_on ? std::string("Stop recording (") + shortcut_text + " twice)" : "Stop recording";
    v.toggle_enabled = in.phase == RecorderPhase::recording;
  }
  v.auto_checked = in.auto_record;
  v.status = status_text(in);
  v.update_text = update_text(in);
  v.tooltip = "Tessaril: " + v.status;
  v.recording_picture = !before_recording(in.phase);
  return v;
}

MenuLayout menu_layout() {
  const TrayItem separator{"", TrayItemKind::separator, "", true, false};
  MenuLayout layout;
  layout.menu = {
      {"status", TrayItemKind::plain, "Watching for calls", false, false},
      separator,
      {"open", TrayItemKind::plain, "Open Tessaril", true, false},
      {"recorder", TrayItemKind::plain, "Recorder settings", true, false},
      separator,
      {"toggle", TrayItemKind::plain, "Start recording", true, false},
      {"auto", TrayItemKind::check, "Record calls automatically", true, true},
      separator,
      {"quit", TrayItemKind::plain, "Quit Tessaril", true, false},
  };
  layout.held = {{"update", TrayItemKind::plain, "Download the new version", true, false}};
  return layout;
}

runtime::Result<TrayState> build(const platform::MakeTray& make_tray, Picture plain,
                                 std::function<void(const std::string& id)> on_menu) {
  TrayState state;
  state.recording = plain;
  state.recording.rgba = draw_status_dot(plain.rgba, plain.width, plain.height);
  state.plain = std::move(plain);
  auto layout = menu_layout();
  platform::TrayOptions options;
  options.id = tray_id;
  options.tooltip = "Tessaril";
  options.pictures = {state.plain, state.recording};
  options.menu = std::move(layout.menu);
  options.held = std::move(layout.held);
  options.on_menu = std::move(on_menu);
  auto tray = make_tray(std::move(options));
  if (!tray) return tl::unexpected(tray.error());
  state.tray = std::move(*tray);
  return state;
}

void apply(platform::Tray& tray, const TrayView& view) {
  // Nothing waits on the tray: a change it refuses is logged.
  auto apply_one = [](platform::Result<> changed, std::string_view what) {
    runtime::warn_if_failed(changed, "tray", what);
  };
  apply_one(tray.set_text("toggle", view.toggle_text), "setting the record entry's text");
  apply_one(tray.set_enabled("toggle", view.toggle_enabled), "enabling the record entry");
  apply_one(tray.set_checked("auto", view.auto_checked), "checking the automatic entry");
  apply_one(tray.set_text("status", view.status), "setting the status entry");
  if (view.update_text) {
    apply_one(tray.set_text("update", *view.update_text), "setting the update entry");
    if (!tray.in_menu("update")) apply_one(tray.insert("update", 1), "putting in the update entry");
  } else if (tray.in_menu("update")) {
    apply_one(tray.remove("update"), "taking out the update entry");
  }
  apply_one(tray.set_tooltip(view.tooltip), "setting the tooltip");
  apply_one(tray.show_picture(view.recording_picture ? 1 : 0), "changing the icon");
}

void refresh(const PostToMain& post, TrayState* state, const app::DesktopState& snapshot) {
  if (!state || !state->tray) return;
  post([tray = state->tray.get(), view = tray_view(tray_inputs(snapshot))] { apply(*tray, view); });
}

bool TrayFollower::changed(const app::DesktopState& snapshot) {
  auto inputs = tray_inputs(snapshot);
  if (shown_ == inputs) return false;
  shown_ = std::move(inputs);
  return true;
}

void on_menu(const MenuActions& actions, const std::string& id) {
  namespace rq = recorder::request;
  auto app = actions.app_state ? actions.app_state() : nullptr;
  if (id == "open") {
    actions.open_portal();
  } else if (id == "recorder") {
    actions.open_panel();
  } else if (id == "update") {
    actions.offer_download();
    actions.open_panel();
  } else if (id == "toggle") {
    if (!app) return;
    const auto phase = app->status.with([](const app::DesktopState& s) { return s.phase; });
    // A press the recorder has no room for (or a recorder that has ended) is passed over.
    if (phase == RecorderPhase::starting || phase == RecorderPhase::recording) {
      (void)actions.recorder.try_send(rq::Stop{});
    } else {
      (void)actions.recorder.try_send(rq::Start{});
    }
  } else if (id == "auto") {
    TrayState* tray = actions.tray_state ? actions.tray_state() : nullptr;
    if (!app || !tray || !tray->tray) return;
    const bool on = tray->tray->checked("auto").value_or(true);
    auto copy = app->settings.change([on](app::Settings& s) { s.auto_record = on; });
    // The save syncs the file: never on the main thread. The recorder and the
    // pages hear of the change after it, as with every writer of the settings.
    actions.run_blocking([app, copy = std::move(copy), recorder = actions.recorder,
                          settings_changed = actions.settings_changed]() mutable {
      app::settings::save_settings(app->settings, copy);
      // A recorder that is full or has ended does not hear of it; the record is saved all the same.
      (void)recorder.try_send(rq::SettingsChanged{});
      settings_changed(copy.record);
    });
  } else if (id == "quit") {
    if (!app) return actions.exit(0);
    switch (actions.recorder.try_send(rq::Quit{})) {
      case runtime::SendResult::sent:
        return;  // the recorder saves a running recording, then ends the program
      case runtime::SendResult::closed:
        return actions.exit(0);  // no recorder to save anything
      case runtime::SendResult::full:
        // The recorder runs but is busy: wait for room off the main thread, so
        // a running recording is still saved.
        runtime::spawn(actions.tasks, send_quit_when_room(actions.recorder, actions.exit));
        return;
    }
  }
}

}  // namespace tessaril::tray
