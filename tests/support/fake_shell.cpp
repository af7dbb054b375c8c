#include "support/fake_shell.h"

#include "platform/linux/main_thread.h"
#include "platform/linux/webkit_origin.h"
#include "runtime/thread_role.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

namespace tessaril::test {

using platform::Result;

namespace {

tl::unexpected<platform::Error> failed(std::string error) { return tl::unexpected(std::move(error)); }

}  // namespace

FakeShell::FakeShell() {
  monitors_.push_back(platform::Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, true});
}

FakeShell::~FakeShell() { stop_own_main_thread(); }

void FakeShell::stop_own_main_thread() {
  std::thread ending;
  {
    std::lock_guard lock(main_mutex_);
    main_stopping_ = true;
    ending = std::move(main_thread_);
  }
  main_wake_.notify_all();
  if (!ending.joinable()) return;
  ending.join();
  platform::gtk::claim_main_thread();  // the thread that ends it (the test's own) has the engine again
  std::lock_guard lock(main_mutex_);
  main_stopping_ = false;
  main_id_ = {};
}

// ---- its own main thread -----------------------------------------------------------

void FakeShell::run_own_main_thread() {
  std::lock_guard lock(main_mutex_);
  if (main_thread_.joinable()) return;
  main_thread_ = std::thread([this] {
    // The engine's parser (origin_of) checks that it runs on the main thread.
    platform::gtk::claim_main_thread();
    std::unique_lock lock(main_mutex_);
    for (;;) {
      main_wake_.wait(lock, [this] { return main_stopping_ || !main_queue_.empty(); });
      if (main_queue_.empty()) return;  // stopping, and nothing is left
      auto work = std::move(main_queue_.front());
      main_queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
      ++main_ran_;
      main_wake_.notify_all();
    }
  });
  main_id_ = main_thread_.get_id();
}

bool FakeShell::drain_main_thread(std::chrono::milliseconds limit) {
  std::unique_lock lock(main_mutex_);
  const auto posted = main_posted_;
  return main_wake_.wait_for(lock, limit, [&] { return main_ran_ >= posted; });
}

void FakeShell::caught_up() const {
  std::unique_lock lock(main_mutex_);
  if (!main_thread_.joinable() || std::this_thread::get_id() == main_id_) return;
  const auto posted = main_posted_;
  (void)main_wake_.wait_for(lock, std::chrono::seconds(10), [&] { return main_ran_ >= posted; });
}

std::size_t FakeShell::main_thread_runs() const {
  std::lock_guard lock(main_mutex_);
  return main_ran_;
}

std::function<bool()> FakeShell::drainer() {
  return [this, seen = std::make_shared<std::size_t>(main_thread_runs())] {
    if (!drain_main_thread()) return false;  // stuck there: the caller sees its task unfinished
    const auto runs = main_thread_runs();
    const bool ran = runs != *seen;
    *seen = runs;
    return ran;
  };
}

std::vector<std::string> FakeShell::waited() const {
  std::lock_guard lock(main_mutex_);
  return waited_;
}

bool FakeShell::on_main_thread() const {
  std::lock_guard lock(main_mutex_);
  return !main_thread_.joinable() || std::this_thread::get_id() == main_id_;
}

void FakeShell::waits(const std::string& operation, platform::CallerPlace caller) const {
  {
    std::lock_guard lock(main_mutex_);
    if (!main_thread_.joinable() || std::this_thread::get_id() == main_id_) return;
    // The blocking pool may wait for the main thread, holding no lock.
    if (runtime::this_thread_role() == runtime::ThreadRole::blocking) return;
    waited_.push_back(operation);
  }
  // The real shell would hold this caller until its main thread answered: a
  // runtime worker that does so can hang the program.
  ADD_FAILURE_AT(caller.file_name(), static_cast<int>(caller.line()))
      << "\"" << operation << "\" was called off the main thread and would wait for it, by " << caller.function_name();
}

// ---- what happened ---------------------------------------------------------------

void FakeShell::record(std::string line) const { calls_.push_back(std::move(line)); }

std::optional<std::string> FakeShell::failure(const std::string& operation) const {
  auto it = failing_.find(operation);
  if (it == failing_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeShell::calls() const {
  caught_up();
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeShell::calls_starting(const std::string& prefix) const {
  caught_up();
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& c : calls_)
    if (c.starts_with(prefix)) out.push_back(c);
  return out;
}

void FakeShell::clear_calls() {
  caught_up();
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::optional<int> FakeShell::exit_code() const {
  caught_up();
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::optional<FakeShell::Window> FakeShell::window(const std::string& label) const {
  caught_up();
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<FakeShell::WebView> FakeShell::webview(const std::string& label) const {
  caught_up();
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return std::nullopt;
  return it->second;
}

std::optional<FakeShell::DrawingArea> FakeShell::drawing_area(const std::string& label) const {
  caught_up();
  std::lock_guard lock(mutex_);
  auto it = areas_.find(label);
  if (it == areas_.end()) return std::nullopt;
  return it->second;
}

// ---- the window system -----------------------------------------------------------

void FakeShell::set_monitors(std::vector<platform::Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeShell::set_new_window_scale(double scale) {
  std::lock_guard lock(mutex_);
  new_window_scale_ = scale;
}

void FakeShell::set_geometry(const std::string& label, platform::PhysicalPoint position, platform::PhysicalSize size) {
  std::lock_guard lock(mutex_);
  auto& w = windows_.at(label);
  w.position = position;
  w.size = size;
}

void FakeShell::set_scale(const std::string& label, double scale) {
  std::lock_guard lock(mutex_);
  windows_.at(label).scale = scale;
}

void FakeShell::set_state(const std::string& label, bool minimized, bool maximized) {
  std::lock_guard lock(mutex_);
  auto& w = windows_.at(label);
  w.minimized = minimized;
  w.maximized = maximized;
}

void FakeShell::set_focused(const std::string& label, bool focused) {
  std::lock_guard lock(mutex_);
  windows_.at(label).focused = focused;
}

void FakeShell::set_visible(const std::string& label, bool visible) {
  std::lock_guard lock(mutex_);
  windows_.at(label).visible = visible;
}

void FakeShell::fail(const std::string& operation, const std::string& error) {
  std::lock_guard lock(mutex_);
  failing_[operation] = error;
}

void FakeShell::heal(const std::string& operation) {
  std::lock_guard lock(mutex_);
  failing_.erase(operation);
}

// ---- events ------------------------------------------------------------------------
// Handlers run without the lock: they call back into the shell.

platform::EventAnswer FakeShell::fire(const std::string& window, platform::WindowEvent event) {
  if (!on_main_thread()) return run_on_main([&] { return fire(window, event); });
  platform::WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = windows_.at(window).handler;
  }
  const auto answer = handler ? handler(event) : platform::EventAnswer::proceed;
  if (event == platform::WindowEvent::close_requested && answer == platform::EventAnswer::proceed) {
    destroy_window(window);
  }
  return answer;
}

platform::NavigationAnswer FakeShell::navigate(const std::string& label, const std::string& url) {
  if (!on_main_thread()) return run_on_main([&] { return navigate(label, url); });
  std::function<platform::NavigationAnswer(const std::string&)> filter;
  {
    std::lock_guard lock(mutex_);
    filter = webviews_.at(label).options.on_navigation;
  }
  const auto answer = filter ? filter(url) : platform::NavigationAnswer::allow;
  if (answer == platform::NavigationAnswer::allow) {
    std::lock_guard lock(mutex_);
    webviews_.at(label).url = url;
  }
  return answer;
}

void FakeShell::request_new_window(const std::string& label, const std::string& url) {
  if (!on_main_thread()) return run_on_main([&] { request_new_window(label, url); });
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = webviews_.at(label).options.on_new_window;
  }
  if (handler) handler(url);
}

void FakeShell::load(const std::string& label, platform::LoadStage stage, const std::string& url) {
  if (!on_main_thread()) return run_on_main([&] { load(label, stage, url); });
  std::function<void(platform::LoadStage, const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = webviews_.at(label).options.on_load;
  }
  if (handler) handler(stage, url);
}

void FakeShell::load_failed(const std::string& label, const platform::LoadFailure& failure) {
  if (!on_main_thread()) return run_on_main([&] { load_failed(label, failure); });
  std::function<void(const platform::LoadFailure&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = webviews_.at(label).options.on_load_failed;
  }
  if (handler) handler(failure);
}

std::vector<std::string> FakeShell::pending_scripts(const std::string& webview) const {
  caught_up();
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& p : pending_scripts_)
    if (p.webview == webview) out.push_back(p.script);
  return out;
}

void FakeShell::answer_scripts(const std::string& webview, const platform::Result<std::string>& result) {
  if (!on_main_thread()) return run_on_main([&] { answer_scripts(webview, result); });
  std::vector<PendingScript> answered;
  {
    std::lock_guard lock(mutex_);
    for (auto it = pending_scripts_.begin(); it != pending_scripts_.end();) {
      if (it->webview == webview) {
        answered.push_back(std::move(*it));
        it = pending_scripts_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& p : answered)
    if (p.done) p.done(result);
}

void FakeShell::tick(const std::string& area) {
  if (!on_main_thread()) return run_on_main([&] { tick(area); });
  std::function<void()> tick;
  {
    std::lock_guard lock(mutex_);
    auto it = areas_.find(area);
    if (it == areas_.end()) return;
    tick = it->second.options.tick;
  }
  if (tick) tick();
}

RecordingCanvas FakeShell::paint(const std::string& area, platform::PhysicalSize size, double scale) {
  if (!on_main_thread()) return run_on_main([&] { return paint(area, size, scale); });
  std::function<void(platform::Canvas&)> paint;
  {
    std::lock_guard lock(mutex_);
    auto it = areas_.find(area);
    if (it != areas_.end()) paint = it->second.options.paint;
  }
  RecordingCanvas canvas(size, scale);
  if (paint) paint(canvas);
  return canvas;
}

std::optional<platform::SchemeResponse> FakeShell::request(const std::string& scheme, const std::string& uri,
                                                           const std::string& path) {
  if (!on_main_thread()) return run_on_main([&] { return request(scheme, uri, path); });
  platform::SchemeHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = schemes_.find(scheme);
    if (it == schemes_.end()) return std::nullopt;
    handler = it->second;
  }
  return handler(platform::SchemeRequest{uri, path});
}

// ---- platform::Shell -------------------------------------------------------------

void FakeShell::post(std::function<void()> work) {
  {
    std::lock_guard lock(main_mutex_);
    if (main_thread_.joinable() && std::this_thread::get_id() != main_id_) {
      main_queue_.push_back(std::move(work));
      ++main_posted_;
      main_wake_.notify_all();
      return;
    }
  }
  work();
}

void FakeShell::exit(int code) {
  std::lock_guard lock(mutex_);
  record(fmt::format("exit {}", code));
  exit_code_ = code;
}

Result<> FakeShell::create_window(const platform::WindowOptions& o, platform::CallerPlace caller) {
  waits("create_window " + o.label, caller);
  std::lock_guard lock(mutex_);
  record("create_window " + o.label);
  if (auto error = failure("create_window")) return failed(*error);
  if (windows_.count(o.label)) return failed("a window labelled " + o.label + " already exists");
  Window w;
  w.options = o;
  w.visible = o.visible;
  w.maximized = o.maximized;
  w.scale = new_window_scale_;
  w.size = {static_cast<int>(std::lround(o.inner_size.width * w.scale)),
            static_cast<int>(std::lround(o.inner_size.height * w.scale))};
  if (o.outer_position) {
    w.position = {static_cast<int>(std::lround(o.outer_position->x * w.scale)),
                  static_cast<int>(std::lround(o.outer_position->y * w.scale))};
    w.placed = w.position;
  } else if (!monitors_.empty()) {
    const auto& b = monitors_.front().bounds;
    w.position = {b.x + (b.width - w.size.width) / 2, b.y + (b.height - w.size.height) / 2};
  }
  windows_.emplace(o.label, std::move(w));
  return {};
}

bool FakeShell::has_window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return windows_.count(label) != 0;
}

void FakeShell::destroy_window(const std::string& label) {
  platform::WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    record("destroy_window " + label);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    handler = it->second.handler;
    windows_.erase(it);
    std::erase_if(webviews_, [&](const auto& v) { return v.second.window == label; });
    std::erase_if(areas_, [&](const auto& a) { return a.second.window == label; });
  }
  if (handler) handler(platform::WindowEvent::destroyed);
}

Result<> FakeShell::set_window_event_handler(const std::string& label, platform::WindowEventHandler handler,
                                             platform::CallerPlace caller) {
  waits("set_window_event_handler " + label, caller);
  return change_window("set_window_event_handler " + label, label, [&](Window& w) { w.handler = std::move(handler); });
}

// Records `line`, then changes the entry of `map` labelled `label`.
template <typename Map, typename Fn>
Result<> FakeShell::change(std::string line, Map& map, const std::string& label, const char* kind, Fn fn) {
  std::lock_guard lock(mutex_);
  const auto operation = line.substr(0, line.find(' '));
  record(std::move(line));
  if (auto error = failure(operation)) return failed(*error);
  auto it = map.find(label);
  if (it == map.end()) return failed(std::string("no ") + kind + " is labelled " + label);
  fn(it->second);
  return {};
}

template <typename Fn>
Result<> FakeShell::change_window(std::string line, const std::string& label, Fn fn) {
  return change(std::move(line), windows_, label, "window", fn);
}

template <typename Fn>
Result<> FakeShell::change_webview(std::string line, const std::string& label, Fn fn) {
  return change(std::move(line), webviews_, label, "web view", fn);
}

Result<> FakeShell::show_window(const std::string& label, platform::CallerPlace caller) {
  waits("show_window " + label, caller);
  return change_window("show_window " + label, label, [](Window& w) {
    // As the GTK shell: a companion window shown again stands where the program put it.
    if (w.options.companion && !w.visible && w.placed) w.position = *w.placed;
    w.visible = true;
  });
}

Result<> FakeShell::hide_window(const std::string& label, platform::CallerPlace caller) {
  waits("hide_window " + label, caller);
  return change_window("hide_window " + label, label, [](Window& w) { w.visible = false; });
}

Result<> FakeShell::unminimize_window(const std::string& label, platform::CallerPlace caller) {
  waits("unminimize_window " + label, caller);
  return change_window("unminimize_window " + label, label, [](Window& w) { w.minimized = false; });
}

Result<> FakeShell::minimize_window(const std::string& label, platform::CallerPlace caller) {
  waits("minimize_window " + label, caller);
  return change_window("minimize_window " + label, label, [](Window& w) {
    w.minimized = true;
    w.focused = false;
  });
}

Result<> FakeShell::focus_window(const std::string& label, platform::CallerPlace caller) {
  waits("focus_window " + label, caller);
  return change_window("focus_window " + label, label, [](Window& w) { w.focused = true; });
}

#define FAKE_WINDOW_QUERY(type, name, expr)                                                    \
  Result<type> FakeShell::name(const std::string& label, platform::CallerPlace caller) const { \
    waits(#name " " + label, caller);                                                          \
    std::lock_guard lock(mutex_);                                                              \
    if (auto error = failure(#name)) return failed(*error);                                    \
    auto it = windows_.find(label);                                                            \
    if (it == windows_.end()) return failed("no window is labelled " + label);                 \
    const Window& w = it->second;                                                              \
    return expr;                                                                               \
  }

Result<> FakeShell::set_outer_position(const std::string& label, platform::PhysicalPoint position,
                                       platform::CallerPlace caller) {
  waits("set_outer_position " + label, caller);
  return change_window(fmt::format("set_outer_position {} {} {}", label, position.x, position.y), label,
                       [position](Window& w) {
                         w.position = position;
                         w.placed = position;
                       });
}

Result<> FakeShell::set_outer_bounds(const std::string& label, const platform::PhysicalRect& b,
                                     platform::CallerPlace caller) {
  waits("set_outer_bounds " + label, caller);
  return change_window(fmt::format("set_outer_bounds {} {} {} {} {}", label, b.x, b.y, b.width, b.height), label,
                       [b](Window& w) {
                         w.position = {b.x, b.y};
                         w.placed = w.position;
                         w.size = {b.width, b.height};
                       });
}

FAKE_WINDOW_QUERY(platform::PhysicalPoint, outer_position, w.position)
FAKE_WINDOW_QUERY(platform::PhysicalSize, inner_size, w.size)
FAKE_WINDOW_QUERY(platform::PhysicalPoint, placed_position,
                  w.placed ? Result<platform::PhysicalPoint>(*w.placed)
                           : Result<platform::PhysicalPoint>(failed("the window labelled " + label + " was never placed")))
FAKE_WINDOW_QUERY(double, scale_factor, w.scale)
FAKE_WINDOW_QUERY(bool, is_minimized, w.minimized)
FAKE_WINDOW_QUERY(bool, is_maximized, w.maximized)
FAKE_WINDOW_QUERY(bool, is_visible, w.visible)
FAKE_WINDOW_QUERY(bool, is_focused, w.focused)
// The window in front is the focused one here: the test plays the window manager.
FAKE_WINDOW_QUERY(bool, is_in_front, w.focused)
#undef FAKE_WINDOW_QUERY

Result<> FakeShell::exclude_from_capture(const std::string& label, platform::CallerPlace caller) {
  waits("exclude_from_capture " + label, caller);
  return change_window("exclude_from_capture " + label, label, [](Window& w) { w.capture_excluded = true; });
}

Result<std::vector<platform::Monitor>> FakeShell::monitors(platform::CallerPlace caller) const {
  waits(std::string("monitors"), caller);
  std::lock_guard lock(mutex_);
  if (auto error = failure("monitors")) return failed(*error);
  return monitors_;
}

Result<> FakeShell::add_webview(const std::string& window_label, const platform::WebViewOptions& o,
                                platform::CallerPlace caller) {
  waits("add_webview " + o.label, caller);
  std::lock_guard lock(mutex_);
  record("add_webview " + o.label);
  if (auto error = failure("add_webview " + o.label)) return failed(*error);
  if (!windows_.count(window_label)) return failed("no window is labelled " + window_label);
  if (webviews_.count(o.label)) return failed("a web view labelled " + o.label + " already exists");
  WebView v;
  v.window = window_label;
  v.options = o;
  v.url = o.url;
  v.bounds = o.bounds;
  webviews_.emplace(o.label, std::move(v));
  return {};
}

bool FakeShell::has_webview(const std::string& label, platform::CallerPlace caller) const {
  waits("has_webview " + label, caller);
  std::lock_guard lock(mutex_);
  return webviews_.count(label) != 0;
}

Result<> FakeShell::set_webview_bounds(const std::string& label, const platform::LogicalRect& b,
                                       platform::CallerPlace caller) {
  waits("set_webview_bounds " + label, caller);
  return change_webview(fmt::format("set_webview_bounds {} {} {} {} {}", label, b.x, b.y, b.width, b.height), label,
                        [&](WebView& v) { v.bounds = b; });
}

Result<> FakeShell::show_webview(const std::string& label, platform::CallerPlace caller) {
  waits("show_webview " + label, caller);
  return change_webview("show_webview " + label, label, [](WebView& v) { v.visible = true; });
}

Result<> FakeShell::hide_webview(const std::string& label, platform::CallerPlace caller) {
  waits("hide_webview " + label, caller);
  return change_webview("hide_webview " + label, label, [](WebView& v) { v.visible = false; });
}

Result<> FakeShell::focus_webview(const std::string& label, platform::CallerPlace caller) {
  waits("focus_webview " + label, caller);
  return change_webview("focus_webview " + label, label, [](WebView&) {});
}

Result<> FakeShell::load_url(const std::string& label, const std::string& url, platform::CallerPlace caller) {
  waits("load_url " + label, caller);
  return change_webview("load_url " + label + " " + url, label, [&](WebView& v) { v.url = url; });
}

std::optional<std::string> FakeShell::origin_of(const std::string& address) const {
  if (!on_main_thread()) {
    waits("origin_of " + address);
    // Read there all the same: the engine's parser checks its thread itself.
    return const_cast<FakeShell*>(this)->run_on_main([&] { return platform::gtk::engine_origin(address); });
  }
  return platform::gtk::engine_origin(address);
}

Result<> FakeShell::evaluate_script(const std::string& label, const std::string& script, platform::CallerPlace caller) {
  waits("evaluate_script " + label, caller);
  return change_webview("evaluate_script " + label, label, [&](WebView& v) { v.scripts.push_back(script); });
}

Result<> FakeShell::evaluate_script_for_result(const std::string& label, const std::string& script,
                                               std::function<void(Result<std::string>)> done,
                                               platform::CallerPlace caller) {
  waits("evaluate_script_for_result " + label, caller);
  std::lock_guard lock(mutex_);
  record("evaluate_script_for_result " + label + " " + script);
  if (auto error = failure("evaluate_script_for_result")) return failed(*error);
  if (!webviews_.count(label)) return failed("no web view is labelled " + label);
  pending_scripts_.push_back({label, script, std::move(done)});
  return {};
}

Result<std::string> FakeShell::webview_url(const std::string& label, platform::CallerPlace caller) const {
  waits("webview_url " + label, caller);
  std::lock_guard lock(mutex_);
  if (auto error = failure("webview_url")) return failed(*error);
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return failed("no web view is labelled " + label);
  return it->second.url;
}

Result<platform::LogicalRect> FakeShell::webview_bounds(const std::string& label, platform::CallerPlace caller) const {
  waits("webview_bounds " + label, caller);
  std::lock_guard lock(mutex_);
  if (auto error = failure("webview_bounds")) return failed(*error);
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return failed("no web view is labelled " + label);
  return it->second.bounds;
}

Result<> FakeShell::add_drawing_area(const std::string& window_label, const platform::DrawingAreaOptions& o,
                                     platform::CallerPlace caller) {
  waits("add_drawing_area " + o.label, caller);
  std::lock_guard lock(mutex_);
  const auto& b = o.bounds;
  record(fmt::format("add_drawing_area {} {} {} {} {}", o.label, b.x, b.y, b.width, b.height));
  if (auto error = failure("add_drawing_area")) return failed(*error);
  if (!windows_.count(window_label)) return failed("no window is labelled " + window_label);
  if (areas_.count(o.label)) return failed("a drawing area labelled " + o.label + " already exists");
  areas_.emplace(o.label, DrawingArea{window_label, o, o.bounds});
  return {};
}

bool FakeShell::has_drawing_area(const std::string& label, platform::CallerPlace caller) const {
  waits("has_drawing_area " + label, caller);
  std::lock_guard lock(mutex_);
  return areas_.count(label) != 0;
}

Result<> FakeShell::set_drawing_area_bounds(const std::string& label, const platform::PhysicalRect& b,
                                            platform::CallerPlace caller) {
  waits("set_drawing_area_bounds " + label, caller);
  return change(fmt::format("set_drawing_area_bounds {} {} {} {} {}", label, b.x, b.y, b.width, b.height), areas_,
                label, "drawing area", [&](DrawingArea& a) { a.bounds = b; });
}

Result<> FakeShell::redraw_drawing_area(const std::string& label, const platform::PhysicalRect& r,
                                        platform::CallerPlace caller) {
  waits("redraw_drawing_area " + label, caller);
  return change(fmt::format("redraw_drawing_area {} {} {} {} {}", label, r.x, r.y, r.width, r.height), areas_, label,
                "drawing area", [](DrawingArea&) {});
}

void FakeShell::remove_drawing_area(const std::string& label) {
  std::lock_guard lock(mutex_);
  record("remove_drawing_area " + label);
  areas_.erase(label);
}

Result<> FakeShell::emit_to(const std::string& label, const std::string& event, const std::string& payload_json,
                            platform::CallerPlace caller) {
  waits("emit_to " + label, caller);
  return change_webview("emit_to " + label + " " + event, label,
                        [&](WebView& v) { v.events.emplace_back(event, payload_json); });
}

Result<> FakeShell::emit_all(const std::string& event, const std::string& payload_json, platform::CallerPlace caller) {
  waits("emit_all " + event, caller);
  std::lock_guard lock(mutex_);
  record("emit_all " + event);
  for (auto& [label, v] : webviews_) v.events.emplace_back(event, payload_json);
  return {};
}

void FakeShell::set_page_call_handler(platform::PageCallHandler handler, platform::CallerPlace caller) {
  waits(std::string("set_page_call_handler"), caller);
  std::lock_guard lock(mutex_);
  record("set_page_call_handler");
  page_calls_ = std::move(handler);
}

bool FakeShell::page_call(platform::PageCall call, platform::PageReply reply) {
  if (!on_main_thread())
    return run_on_main([&] { return page_call(std::move(call), std::move(reply)); });
  platform::PageCallHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = page_calls_;
  }
  if (!handler) {
    reply.reject("Command " + call.command + " not allowed by ACL");
    return false;
  }
  handler(std::move(call), std::move(reply));
  return true;
}

Result<> FakeShell::clear_website_data(const std::string& label, std::function<void(Result<>)> done,
                                       platform::CallerPlace caller) {
  waits("clear_website_data " + label, caller);
  Result<> outcome;
  {
    std::lock_guard lock(mutex_);
    record("clear_website_data " + label);
    if (webviews_.find(label) == webviews_.end()) return failed("no web view is labelled " + label);
    if (auto error = failure("clear_website_data")) outcome = failed(*error);
  }
  if (done) done(outcome);
  return {};
}

Result<> FakeShell::register_uri_scheme(const std::string& scheme, platform::SchemeHandler handler,
                                        platform::CallerPlace caller) {
  waits("register_uri_scheme " + scheme, caller);
  std::lock_guard lock(mutex_);
  record("register_uri_scheme " + scheme);
  if (schemes_.count(scheme)) return failed("the scheme " + scheme + " is already served");
  schemes_.emplace(scheme, std::move(handler));
  return {};
}

Result<> FakeShell::set_default_window_icon(const platform::Picture& picture) {
  std::lock_guard lock(mutex_);
  record("set_default_window_icon " + std::to_string(picture.width) + "x" + std::to_string(picture.height));
  if (auto error = failure("set_default_window_icon")) return failed(*error);
  return {};
}

Result<> FakeShell::open_card_window(const platform::CardWindowOptions& o, platform::CallerPlace caller) {
  waits("open_card_window " + o.label, caller);
  std::lock_guard lock(mutex_);
  record(fmt::format("open_card_window {} {} {} {} {}", o.label, o.position.x, o.position.y, o.inner_size.width,
                     o.inner_size.height));
  if (auto error = failure("open_card_window")) return failed(*error);
  if (windows_.count(o.label) || webviews_.count(o.label))
    return failed("a window labelled " + o.label + " already exists");
  Window w;
  w.options.label = o.label;
  w.options.title = o.title;
  w.options.background = o.background;
  w.options.inner_size = o.inner_size;
  w.options.outer_position = o.position;
  w.card = o;
  w.visible = true;
  w.scale = new_window_scale_;
  w.size = {static_cast<int>(std::lround(o.inner_size.width * w.scale)),
            static_cast<int>(std::lround(o.inner_size.height * w.scale))};
  w.position = {static_cast<int>(std::lround(o.position.x * w.scale)),
                static_cast<int>(std::lround(o.position.y * w.scale))};
  windows_.emplace(o.label, std::move(w));
  WebView v;
  v.window = o.label;
  v.options.label = o.label;
  v.options.url = o.url;
  v.options.background = o.background;
  v.options.scripts = o.scripts;
  v.options.bounds = {0, 0, o.inner_size.width, o.inner_size.height};
  v.url = o.url;
  v.bounds = v.options.bounds;
  webviews_.emplace(o.label, std::move(v));
  return {};
}

Result<> FakeShell::place_card_window(const std::string& label, platform::LogicalSize size,
                                      platform::LogicalPoint position, platform::CallerPlace caller) {
  waits("place_card_window " + label, caller);
  return change_window(
      fmt::format("place_card_window {} {} {} {} {}", label, position.x, position.y, size.width, size.height), label,
      [&](Window& w) {
        w.size = {static_cast<int>(std::lround(size.width * w.scale)),
                  static_cast<int>(std::lround(size.height * w.scale))};
        w.position = {static_cast<int>(std::lround(position.x * w.scale)),
                      static_cast<int>(std::lround(position.y * w.scale))};
      });
}

}  // namespace tessaril::test
