#include "shell/coach.h"

#include "app/desktop_state.h"
#include "build_config.h"
#include "runtime/json.h"
#include "runtime/log.h"
#include "shell/app_handle.h"
#include "shell/bar.h"
#include "shell/labels.h"
#include "shell/main_window.h"
#include "shell/navigation.h"
#include "shell/tasks.h"
#include "url/url.h"

#include <algorithm>

namespace tessaril::shell {
namespace {

namespace asio = boost::asio;

constexpr double coach_width = 400, coach_min_width = 320, coach_min_height = 420, coach_min_tall = 560;
constexpr double coach_inset = 16, coach_above_bar = 8;
constexpr const char* meeting_prefix = "/meeting/";

// Kept on the meeting's pages: a move of the page's own history elsewhere
// becomes a real navigation, which the window's filter then decides. Only in
// the top-level document of the coach host.
constexpr const char* coach_script = R"js((() => {
  if (window.top !== window || location.hostname !== __COACH_HOST__) return;
  window.__TESSARIL_DESKTOP__ = { version: __COACH_VERSION__, tokenStore: true, updateNotice: true };
  const check = () => { if (!location.pathname.startsWith("/meeting/")) location.replace(location.href); };
  const later = () => { setTimeout(check, 0); };
  for (const name of ["pushState", "replaceState"]) {
    const original = history[name];
    history[name] = function (...args) { const result = original.apply(this, args); later(); return result; };
  }
  window.addEventListener("popstate", later);
})();
)js";

// The placeholders become JavaScript string literals, so a host from the
// settings can never be read as script.
std::string coach_script_for(const std::string& host) {
  std::string script(coach_script);
  auto put = [&script](std::string_view name, const std::string& value) {
    const auto at = script.find(name);
    if (at != std::string::npos) script.replace(at, name.size(), json::dump_compact(json::Json(value)));
  };
  put("__COACH_HOST__", host);
  put("__COACH_VERSION__", build::version);
  return script;
}

// The coach address of a meeting on the portal base; none when the base is
// not an http or https address.
std::optional<url::Url> coach_address(const std::string& base, const std::string& meeting) {
  const auto parsed = url::parse_url(base);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  std::string path(meeting_prefix);
  path += meeting;
  return url::resolve_url(*parsed, path);
}

// The page fills the window whatever the user makes of its size.
void lay_out_coach(platform::Shell& shell) {
  auto size = shell.inner_size(labels::coach);
  auto scale = shell.scale_factor(labels::coach);
  if (!size || !scale || !(*scale > 0)) return;
  (void)shell.set_webview_bounds(labels::coach, {0, 0, size->width / *scale, size->height / *scale});
}

asio::awaitable<void> hand_over(AppHandle& app, std::string path) {
  auto& shell = app.shell();
  shell.post([&app, path = std::move(path)] {
    open_portal(app, path);
    close_coach(app);
  });
  co_return;
}

bool on_coach_navigation(AppHandle& app, const std::string& host, const std::string& url) {
  const auto answer = coach_decision(url, host);
  switch (answer.kind) {
    case CoachAnswer::allow: return true;
    case CoachAnswer::outside: open_link_outside(app, url); return false;
    case CoachAnswer::hand_over: spawn(app, hand_over(app, answer.portal_path)); return false;
  }
  return false;
}

}  // namespace

std::optional<std::string> coach_meeting(const app::DesktopState& status) {
  if (!status.live_coaching) return std::nullopt;
  return app::meeting_of_status(status);
}

bool is_meeting_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

platform::LogicalRect coach_bounds(const std::optional<platform::Monitor>& monitor) {
  if (!monitor || !(monitor->scale > 0)) return {900, 16, coach_width, 760};
  const double s = monitor->scale;
  const auto& w = monitor->work_area;
  const double wx = w.x / s, wy = w.y / s, ww = w.width / s, wh = w.height / s;
  const double bar_top = wy + std::max(wh - bar_side - bar_inset, 0.0);
  const double top = wy + coach_inset;
  return {wx + std::max(ww - coach_width - coach_inset, 0.0), top, coach_width,
          std::max(bar_top - coach_above_bar - top, coach_min_tall)};
}

CoachAnswer coach_decision(std::string_view url, std::string_view coach_host) {
  const auto colon = url.find(':');
  const auto slash = url.find_first_of("/?#");
  if (colon == std::string_view::npos || colon == 0 || (slash != std::string_view::npos && slash < colon))
    return {CoachAnswer::outside, {}};
  const auto scheme = url::ascii_lower(url.substr(0, colon));
  if (scheme == "about") return {CoachAnswer::allow, {}};
  if (scheme != "http" && scheme != "https") return {CoachAnswer::outside, {}};
  const auto parsed = url::is_refused_address(url) ? std::nullopt : url::parse_url(url);
  if (!parsed || parsed->host.empty() || parsed->host != url::ascii_lower(coach_host)) return {CoachAnswer::outside, {}};
  const auto& path = parsed->path;
  if (path.size() > std::string_view(meeting_prefix).size() && path.starts_with(meeting_prefix))
    return {CoachAnswer::allow, {}};
  // The rest of the address after its path: its query and its fragment.
  std::string moved = path;
  const auto authority = parsed->text.find("//");
  const auto rest = parsed->text.find_first_of("?#", authority == std::string::npos ? 0 : authority + 2);
  if (rest != std::string::npos) moved += parsed->text.substr(rest);
  return {CoachAnswer::hand_over, std::move(moved)};
}

void open_coach_window(AppHandle& app, const std::string& meeting) {
  auto& shell = app.shell();
  auto log = log::get("shell");
  const auto address = is_meeting_id(meeting) ? coach_address(portal_base(app), meeting) : std::nullopt;
  if (!address) {
    log->warn("live coaching: the meeting id is not one");
    return;
  }
  auto& record = app.records().coach;
  if (shell.has_window(labels::coach)) {
    bool moved = false;
    {
      std::lock_guard lock(record.mutex);
      if (record.meeting != meeting) {
        record.meeting = meeting;
        moved = true;
      }
    }
    if (moved) (void)shell.load_url(labels::coach, address->text);
    (void)shell.show_window(labels::coach);
    (void)shell.unminimize_window(labels::coach);
    (void)shell.focus_window(labels::coach);
    return;
  }
  {
    std::lock_guard lock(record.mutex);
    record.meeting = meeting;
  }
  const std::string host = address->host.empty() ? builtin_portal_host() : address->host;
  const auto bounds = coach_bounds(primary_monitor(shell));

  platform::WindowOptions window;
  window.label = labels::coach;
  window.title = coach_title;
  window.background = platform::Rgba{255, 255, 255, 255};
  window.min_inner_size = {coach_min_width, coach_min_height};
  window.inner_size = {bounds.width, bounds.height};
  window.outer_position = platform::LogicalPoint{bounds.x, bounds.y};
  window.always_on_top = true;
  auto built = shell.create_window(window);
  if (built) {
    platform::WebViewOptions page;
    page.label = labels::coach;
    page.url = address->text;
    page.background = platform::Rgba{255, 255, 255, 255};
    page.bounds = {0, 0, bounds.width, bounds.height};
    page.scripts.push_back({coach_script_for(host), platform::ScriptFrames::top_frame, {}});
    page.on_navigation = [&app, host](const std::string& url) {
      return on_coach_navigation(app, host, url) ? platform::NavigationAnswer::allow : platform::NavigationAnswer::cancel;
    };
    page.on_new_window = [&app](const std::string& url) { on_new_window(app, url); };
    built = shell.add_webview(labels::coach, page);
    if (!built) shell.destroy_window(labels::coach);
  }
  if (!built) {
    log->error("the live coaching window could not open: {}", built.error());
    return;
  }
  (void)shell.set_window_event_handler(labels::coach, [&shell](platform::WindowEvent event) {
    if (event == platform::WindowEvent::resized || event == platform::WindowEvent::scale_changed) lay_out_coach(shell);
    return platform::EventAnswer::proceed;
  });
  log->info("live coaching window opened");
}

void close_coach(AppHandle& app) {
  auto& shell = app.shell();
  if (shell.has_window(labels::coach)) shell.destroy_window(labels::coach);
  auto& record = app.records().coach;
  std::lock_guard lock(record.mutex);
  record.meeting.reset();
}

}  // namespace tessaril::shell
