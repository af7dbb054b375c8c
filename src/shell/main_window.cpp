#include "shell/main_window.h"

#include "app/app_state.h"
#include "app/notifier.h"
#include "build_config.h"
#include "runtime/log.h"
#include "runtime/result.h"
#include "runtime/text.h"
#include "shell/app_handle.h"
#include "shell/labels.h"
#include "shell/layout.h"
#include "shell/loading.h"
#include "shell/navigation.h"
#include "shell/offline.h"
#include "shell/portal_scripts.h"
#include "shell/splash.h"
#include "shell/tasks.h"
#include "shell/window_placement.h"
#include "url/portal_origin.h"
#include "url/url.h"

#include <algorithm>
#include <memory>

namespace tessaril::shell {

namespace {

constexpr platform::Rgba window_white{255, 255, 255, 255};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The portal's document-start scripts, guarded to `host`; an empty script is left out.
std::vector<platform::UserScript> portal_scripts(const std::string& host) {
  std::vector<platform::UserScript> out;
  auto bridge = replace_all(replace_all(desktop_bridge_script(), "__HOST__", host), "__VERSION__", build::version);
  auto theme = replace_all(theme_script(), "__HOST__", host);
  for (auto* script : {&bridge, &theme})
    if (!script->empty()) out.push_back({std::move(*script), platform::ScriptFrames::top_frame, {}});
  return out;
}

// The portal's load events, as one report for each finished load.
struct PortalLoads {
  std::optional<platform::LoadFailure> failure;
};

platform::WebViewOptions portal_options(AppHandle& app, const std::string& address, const std::string& host,
                                        double width, double height) {
  platform::WebViewOptions o;
  o.label = labels::portal;
  o.url = address;
  o.background = window_white;
  o.bounds = {0, 0, width, height};
  o.scripts = portal_scripts(host);
  o.on_navigation = [&app, host](const std::string& url) {
    return on_navigation(app, host, url) ? platform::NavigationAnswer::allow : platform::NavigationAnswer::cancel;
  };
  o.on_new_window = [&app](const std::string& url) { on_new_window(app, url); };
  auto loads = std::make_shared<PortalLoads>();
  o.on_load = [&app, loads](platform::LoadStage stage, const std::string& url) {
    if (stage == platform::LoadStage::started) loads->failure.reset();
    on_page_load(app, stage);
    if (stage == platform::LoadStage::finished) {
      offline::on_navigation_completed(app, NavigationReport{url, std::exchange(loads->failure, std::nullopt)});
    }
  };
  o.on_load_failed = [loads](const platform::LoadFailure& failure) { loads->failure = failure; };
  return o;
}

}  // namespace

platform::Result<> build_main_window(AppHandle& app, const std::string& address, bool visible) {
  auto& shell = app.shell();
  const auto geometry = restored_geometry(app);
  platform::WindowOptions window;
  window.label = labels::main;
  window.title = "Tessaril";
  window.background = window_white;
  window.min_inner_size = min_window_size;
  window.inner_size = geometry.inner_size;
  window.outer_position = geometry.outer_position;
  window.maximized = geometry.maximized;
  window.visible = visible;
  if (auto built = shell.create_window(window); !built) return built;

  const auto size = logical_inner_size(shell, labels::main).value_or(default_window_size);
  const double width = size.width;
  const double height = size.height;

  // The scripts and the navigation filter keep the host the portal first loads.
  auto host = url::host_of(address);
  if (host.empty()) host = builtin_portal_host();

  reset_offline_state(app);
  note_portal_address(app, address, host);

  const bool switched_off = app.env()("TESSARIL_NO_LOADING_PAGE").has_value();
  const bool shown = visible && !switched_off;
  const auto generation = loading::begin(app, shown);
  auto loading_log = log::get("loading");
  if (shown) {
    loading_log->info("the window opens behind the loading screen");
    loading::start_limit_timer(app, generation);
  } else {
    loading_log->info("the window opens without the loading screen ({})",
                      visible ? "switched off" : "nobody is looking at it");
  }

  auto& flags = app.records().layout;
  const bool strip_due = flags.offline_page.load() || flags.companion_bar.load() == CompanionBar::absent;
  const double portal_height = std::max(height - (strip_due ? strip_height : 0), 0.0);

  if (loading::is_up(app)) {
    if (auto s = shell.scale_factor(labels::main)) {
      const platform::PhysicalSize cover{physical_extent(width, *s), physical_extent(portal_height, *s)};
      shell.post([&app, cover] { splash::create(app, cover); });
    }
  }

  if (auto added = shell.add_webview(labels::main, portal_options(app, address, host, width, portal_height)); !added)
    return added;
  offline::install_hook(app);

  platform::WebViewOptions status;
  status.label = labels::status;
  status.url = local_page_url("status.html");
  status.background = window_white;
  status.bounds = {0, std::max(height - strip_height, 0.0), width, strip_height};
  if (auto added = shell.add_webview(labels::main, status); !added) return added;

  if (auto handled = shell.set_window_event_handler(
          labels::main, [&app](platform::WindowEvent event) { return on_main_window_event(app, event); });
      !handled)
    return handled;
  layout_main_window(app);
  return {};
}

std::string portal_base(const AppHandle& app) {
  auto state = app.app_state();
  return url::portal_origin(state ? app::settings::snapshot(state->settings).app_origin : std::string());
}

// Unlike a plain join, every path is checked for the origin it lands on, so a
// "//host/..." reference or a "javascript:" address never reaches the portal;
// and the origin checked is the one the engine will read, so an address that
// two parsers read differently cannot pass on one and load on the other.
std::optional<std::string> resolve_portal_url(const platform::Shell& shell, std::string_view base_text,
                                              const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  const auto trimmed = text::trim_whitespace(*path);
  if (trimmed.empty()) return std::nullopt;
  if (url::is_refused_address(base_text) || url::is_refused_address(trimmed)) return std::nullopt;
  auto base = url::parse_url(base_text);
  if (!base) return std::nullopt;
  auto target = url::resolve_url(*base, trimmed);
  if (!target || !target->same_origin(*base) || url::is_refused_address(target->text)) return std::nullopt;
  const auto base_origin = shell.origin_of(base->text);
  const auto target_origin = shell.origin_of(target->text);
  if (!base_origin || !target_origin || *base_origin != *target_origin) return std::nullopt;
  if (!base_origin->starts_with("https://") && !base_origin->starts_with("http://")) return std::nullopt;
  return target->text;
}

void open_portal(AppHandle& app, const std::optional<std::string>& path) {
  auto& shell = app.shell();
  auto log = log::get("shell");
  const auto base = portal_base(app);
  const auto target = resolve_portal_url(shell, base, path);
  if (!shell.has_window(labels::main)) {
    std::string address;
    if (target) {
      address = *target;
    } else if (auto dashboard = url::parse_url(base + "/dashboard")) {
      address = dashboard->text;
    } else {
      log->error("the portal address is not a URL: {}", base);
      return;
    }
    if (auto built = build_main_window(app, address, true); !built)
      log->error("the Tessaril window could not open: {}", built.error());
    return;
  }
  // Nothing waits on the window: what the shell refuses is logged.
  if (target && shell.has_webview(labels::portal))
    runtime::warn_if_failed(shell.load_url(labels::portal, *target), "shell", "loading the portal page");
  runtime::warn_if_failed(shell.show_window(labels::main), "shell", "showing the main window");
  if (shell.is_minimized(labels::main).value_or(false))
    runtime::warn_if_failed(shell.unminimize_window(labels::main), "shell", "bringing back the main window");
  runtime::warn_if_failed(shell.focus_window(labels::main), "shell", "focusing the main window");
}

void open_portal_unfocused(AppHandle& app, const std::string& address) {
  auto& shell = app.shell();
  auto log = log::get("shell");
  const auto target = resolve_portal_url(shell, portal_base(app), address);
  if (!target) return;
  if (!shell.has_window(labels::main)) {
    // Built where it belongs, but the window system is not asked to focus it.
    if (auto built = build_main_window(app, *target, true); !built)
      log->error("the Tessaril window could not open: {}", built.error());
    return;
  }
  if (!shell.has_webview(labels::portal)) return;
  if (!shell.load_url(labels::portal, *target)) log->warn("the portal could not load the page a link asked for");
}

void note_portal_address(AppHandle& app, const std::string& address, const std::string& portal_host) {
  auto url = url::parse_url(address);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return;
  auto& record = app.records().portal;
  const auto& host = url->host;
  if (host.empty()) {
    record.foreign_page = true;
    return;
  }
  const auto site = website_host();
  const bool own = host == portal_host || host == site || (host.size() > site.size() && host.ends_with("." + site));
  if (!own) {
    record.foreign_page = true;
    return;
  }
  record.foreign_page = false;
  record.remember_own(address);
}

bool main_window_in_front(AppHandle& app) {
  auto& shell = app.shell();
  if (!shell.has_window(labels::main)) return false;
  if (shell.is_minimized(labels::main).value_or(false)) return false;
  if (!shell.is_visible(labels::main).value_or(false)) return false;
  // The window manager's active window, or a window it owns (a dialog of it).
  return shell.is_in_front(labels::main).value_or(false);
}

std::optional<std::string> portal_page_in_front(AppHandle& app) {
  if (!main_window_in_front(app)) return std::nullopt;
  auto url = app.shell().webview_url(labels::portal);
  if (!url || url->empty()) return std::nullopt;
  return *url;
}

platform::EventAnswer on_main_window_event(AppHandle& app, platform::WindowEvent event) {
  using platform::WindowEvent;
  switch (event) {
    case WindowEvent::resized:
      layout_main_window(app);
      remember_placement(app);
      break;
    case WindowEvent::moved:
      remember_placement(app);
      break;
    case WindowEvent::close_requested:
      runtime::warn_if_failed(app.shell().hide_window(labels::main), "shell", "hiding the main window");
      // The notifier waits for the notification server on the blocking pool, never here.
      if (auto* notifier = app.notifier(); notifier && !app.records().close_notice_shown.exchange(true))
        notifier->show_notification(close_notice_title, close_notice_body);
      post_blocking(app, [&app] { placement::save_current(app); });
      return platform::EventAnswer::keep_open;
    case WindowEvent::focused:
      if (auto state = app.app_state()) app::wake_update_check_if_due(*state, app.clock());
      break;
    case WindowEvent::scale_changed:
      layout_main_window(app);
      break;
    case WindowEvent::destroyed:
    case WindowEvent::unfocused:
      break;
  }
  return platform::EventAnswer::proceed;
}

}  // namespace tessaril::shell
