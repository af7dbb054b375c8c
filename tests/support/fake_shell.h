#pragma once
// A shell that draws nothing: it keeps the windows and web views it is asked
// for as plain records, writes one line for every call it takes, and lets a
// test play the window system and the pages: fire window events, navigate,
// load, ask a scheme. Every thread counts as the main thread, so posted work
// runs at once, unless the test gives the shell a main thread of its own
// (`run_own_main_thread`, what the fixtures that drive the program's window
// code do by default): then posted work runs there, in order, and every call
// that would make a caller on another thread wait for the real shell's main
// thread (and `origin_of`, the main thread's alone) fails the test when it
// comes from another thread but the blocking pool's (runtime/thread_role.h),
// and is written down (`waited`). The events
// the test plays run on that thread, as the window system's would; the test's
// own window work goes there through `run_on_main`.
#include "platform/shell.h"
#include "support/recording_canvas.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tessaril::test {

// Window options with only a label, for a window whose look does not matter.
inline platform::WindowOptions labelled(const char* label) {
  platform::WindowOptions options;
  options.label = label;
  return options;
}

class FakeShell final : public platform::Shell {
 public:
  struct Window {
    platform::WindowOptions options;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    platform::PhysicalPoint position;  // outer, physical
    std::optional<platform::PhysicalPoint> placed;  // where the program last put it (set_geometry leaves it)
    platform::PhysicalSize size;       // inner, physical
    double scale = 1;
    bool capture_excluded = false;  // kept out of screen captures
    platform::WindowEventHandler handler;
    std::optional<platform::CardWindowOptions> card;  // opened as a companion card
  };
  struct WebView {
    std::string window;
    platform::WebViewOptions options;
    std::string url;  // the last address it was told to load
    platform::LogicalRect bounds;
    bool visible = true;
    std::vector<std::string> scripts;                           // evaluated
    std::vector<std::pair<std::string, std::string>> events;    // emitted: event, payload
  };
  struct DrawingArea {
    std::string window;
    platform::DrawingAreaOptions options;
    platform::PhysicalRect bounds;
  };

  FakeShell();
  ~FakeShell();  // ends its own main thread, after the work posted so far
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  // ---- its own main thread
  // From now on posted work runs on a thread of the shell's own.
  void run_own_main_thread();
  // Ends that thread once it has run the work posted so far; from then on
  // every thread counts as the main thread again. An owner stops it before
  // the things the posted work refers to go.
  void stop_own_main_thread();
  // Runs `fn` on the shell's main thread and waits for its result: the test's
  // own window work (never the program's). At once when the caller is there.
  template <typename Fn>
  auto run_on_main(Fn fn) -> decltype(fn()) {
    if (on_main_thread()) return fn();
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
  }
  // Waits until the work posted so far has run on that thread; false when it
  // did not within the limit.
  bool drain_main_thread(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The operations called off that thread that the real shell answers only
  // from its main thread, so that their caller waits ("is_visible bar").
  std::vector<std::string> waited() const;
  // For a double of a main-thread surface built on this shell: its operation
  // counts as one that waits for the main thread.
  void waits_for_main(const std::string& operation,
                      platform::CallerPlace caller = platform::CallerPlace::current()) const {
    waits(operation, caller);
  }
  // How many pieces of posted work its own main thread has run.
  std::size_t main_thread_runs() const;
  // What a test's io_context settles its main thread with (IoFixture::main_thread):
  // drains it, true when it ran anything since the last time.
  std::function<bool()> drainer();

  // ---- what happened (asked off its own main thread, once that thread has
  // run the work posted so far)
  std::vector<std::string> calls() const;  // "create_window main", "set_webview_bounds portal 0 0 620 700"
  // The calls since the last clear that begin with `prefix`.
  std::vector<std::string> calls_starting(const std::string& prefix) const;
  void clear_calls();
  std::optional<int> exit_code() const;

  // ---- state (a copy; change it with the setters below)
  std::optional<Window> window(const std::string& label) const;
  std::optional<WebView> webview(const std::string& label) const;
  std::optional<DrawingArea> drawing_area(const std::string& label) const;

  // ---- the window system
  void set_monitors(std::vector<platform::Monitor> monitors);
  void set_new_window_scale(double scale);  // the scale of windows made from now on
  // Places a window as the window system would (no event is fired).
  void set_geometry(const std::string& label, platform::PhysicalPoint position, platform::PhysicalSize size);
  void set_scale(const std::string& label, double scale);
  void set_state(const std::string& label, bool minimized, bool maximized);
  void set_focused(const std::string& label, bool focused);
  void set_visible(const std::string& label, bool visible);
  // Until healed, every call of `operation` ("create_window", "add_webview portal",
  // "inner_size", "monitors", ...) fails with `error`.
  void fail(const std::string& operation, const std::string& error = "refused");
  void heal(const std::string& operation);

  // ---- events; each runs the handler as the main thread would
  platform::EventAnswer fire(const std::string& window, platform::WindowEvent event);
  // A navigation of the web view's top-level document: asks its filter, and
  // on allow, records the address as the one it shows.
  platform::NavigationAnswer navigate(const std::string& webview, const std::string& url);
  void request_new_window(const std::string& webview, const std::string& url);
  void load(const std::string& webview, platform::LoadStage stage, const std::string& url);
  void load_failed(const std::string& webview, const platform::LoadFailure& failure);
  // The scripts asked for a result and not answered yet, in order.
  std::vector<std::string> pending_scripts(const std::string& webview) const;
  // Answers every pending script of the web view with `result` (JSON text or an error).
  void answer_scripts(const std::string& webview, const platform::Result<std::string>& result);
  // One tick of a drawing area's timer, and one paint of it on a fresh canvas.
  void tick(const std::string& area);
  RecordingCanvas paint(const std::string& area, platform::PhysicalSize size, double scale = 1);
  // A page's call through its bridge, handed to the page-call handler as the
  // engine would; false when no handler is set (the call is then refused).
  bool page_call(platform::PageCall call, platform::PageReply reply);
  // Asks the handler of the scheme of `uri`; none when no handler serves it.
  std::optional<platform::SchemeResponse> request(const std::string& scheme, const std::string& uri,
                                                  const std::string& path);

  // ---- platform::Shell
  bool on_main_thread() const override;
  void post(std::function<void()> work) override;
  void exit(int code) override;
  platform::Result<> create_window(const platform::WindowOptions& options,
                                   platform::CallerPlace caller = platform::CallerPlace::current()) override;
  bool has_window(const std::string& label) const override;
  void destroy_window(const std::string& label) override;
  platform::Result<> set_window_event_handler(const std::string& label, platform::WindowEventHandler handler,
                                              platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<> show_window(const std::string& label,
                                 platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<> hide_window(const std::string& label,
                                 platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<> unminimize_window(const std::string& label,
                                       platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<> minimize_window(const std::string& label,
                                     platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<> focus_window(const std::string& label,
                                  platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<platform::PhysicalPoint> outer_position(
      const std::string& label, platform::CallerPlace caller = platform::CallerPlace::current()) const override;
  platform::Result<> set_outer_position(const std::string& label, platform::PhysicalPoint position,
                                        platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<> set_outer_bounds(const std::string& label, const platform::PhysicalRect& bounds,
                                      platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<platform::PhysicalPoint> placed_position(
      const std::string& label, platform::CallerPlace caller = platform::CallerPlace::current()) const override;
  platform::Result<platform::PhysicalSize> inner_size(
      const std::string& label, platform::CallerPlace caller = platform::CallerPlace::current()) const override;
  platform::Result<double> scale_factor(const std::string& label,
                                        platform::CallerPlace caller = platform::CallerPlace::current()) const override;
  platform::Result<bool> is_minimized(const std::string& label,
                                      platform::CallerPlace caller = platform::CallerPlace::current()) const override;
  platform::Result<bool> is_maximized(const std::string& label,
                                      platform::CallerPlace caller = platform::CallerPlace::current()) const override;
  platform::Result<bool> is_visible(const std::string& label,
                                    platform::CallerPlace caller = platform::CallerPlace::current()) const override;
  platform::Result<bool> is_focused(const std::string& label,
                                    platform::CallerPlace caller = platform::CallerPlace::current()) const override;
  // As is_focused: set_focused plays the window manager's active window too.
  platform::Result<bool> is_in_front(const std::string& label,
                                     platform::CallerPlace caller = platform::CallerPlace::current()) const override;
  platform::Result<std::vector<platform::Monitor>> monitors(
      platform::CallerPlace caller = platform::CallerPlace::current()) const override;
  // Succeeds and marks the window ("exclude_from_capture" can be made to fail).
  platform::Result<> exclude_from_capture(const std::string& label,
                                          platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<> add_webview(const std::string& window_label, const platform::WebViewOptions& options,
                                 platform::CallerPlace caller = platform::CallerPlace::current()) override;
  bool has_webview(const std::string& label,
                   platform::CallerPlace caller = platform::CallerPlace::current()) const override;
  platform::Result<> set_webview_bounds(const std::string& label, const platform::LogicalRect& bounds,
                                        platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<> show_webview(const std::string& label,
                                  platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<> hide_webview(const std::string& label,
                                  platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<> focus_webview(const std::string& label,
                                   platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<> load_url(const std::string& label, const std::string& url,
                              platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<std::string> webview_url(
      const std::string& label, platform::CallerPlace caller = platform::CallerPlace::current()) const override;
  // The real engine's reading: the program's origin checks are tested on it.
  std::optional<std::string> origin_of(const std::string& address) const override;
  platform::Result<> evaluate_script(const std::string& label, const std::string& script,
                                     platform::CallerPlace caller = platform::CallerPlace::current()) override;
  // Kept until `answer_scripts` ("evaluate_script_for_result" can be made to fail).
  platform::Result<> evaluate_script_for_result(
      const std::string& label, const std::string& script, std::function<void(platform::Result<std::string>)> done,
      platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<platform::LogicalRect> webview_bounds(
      const std::string& label, platform::CallerPlace caller = platform::CallerPlace::current()) const override;
  platform::Result<> add_drawing_area(const std::string& window_label, const platform::DrawingAreaOptions& options,
                                      platform::CallerPlace caller = platform::CallerPlace::current()) override;
  bool has_drawing_area(const std::string& label,
                        platform::CallerPlace caller = platform::CallerPlace::current()) const override;
  platform::Result<> set_drawing_area_bounds(const std::string& label, const platform::PhysicalRect& bounds,
                                             platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<> redraw_drawing_area(const std::string& label, const platform::PhysicalRect& rect,
                                         platform::CallerPlace caller = platform::CallerPlace::current()) override;
  void remove_drawing_area(const std::string& label) override;
  platform::Result<> emit_to(const std::string& label, const std::string& event, const std::string& payload_json,
                             platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<> emit_all(const std::string& event, const std::string& payload_json,
                              platform::CallerPlace caller = platform::CallerPlace::current()) override;
  void set_page_call_handler(platform::PageCallHandler handler,
                             platform::CallerPlace caller = platform::CallerPlace::current()) override;
  // Clears at once: `done` runs before the call returns ("clear_website_data" can be made to fail).
  platform::Result<> clear_website_data(const std::string& label, std::function<void(platform::Result<>)> done,
                                        platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<> register_uri_scheme(const std::string& scheme, platform::SchemeHandler handler,
                                         platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<> set_default_window_icon(const platform::Picture& picture) override;
  // Keeps a card as a window and a web view of the same label ("open_card_window" can be made to fail).
  platform::Result<> open_card_window(const platform::CardWindowOptions& options,
                                      platform::CallerPlace caller = platform::CallerPlace::current()) override;
  platform::Result<> place_card_window(const std::string& label, platform::LogicalSize size,
                                       platform::LogicalPoint position,
                                       platform::CallerPlace caller = platform::CallerPlace::current()) override;

 private:
  std::optional<std::string> failure(const std::string& operation) const;  // under the lock
  void record(std::string line) const;                                     // under the lock
  template <typename Map, typename Fn>
  platform::Result<> change(std::string line, Map& map, const std::string& label, const char* kind, Fn fn);
  template <typename Fn>
  platform::Result<> change_window(std::string line, const std::string& label, Fn change);
  template <typename Fn>
  platform::Result<> change_webview(std::string line, const std::string& label, Fn change);

  // Notes `operation` when it is called off the shell's own main thread, and
  // fails the test at the place of its caller, the code that would wait.
  void waits(const std::string& operation, platform::CallerPlace caller = platform::CallerPlace::current()) const;
  // Off its own main thread: waits until that thread has run what was posted so far.
  void caught_up() const;

  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  std::map<std::string, std::string> failing_;
  std::map<std::string, Window> windows_;
  std::map<std::string, WebView> webviews_;
  std::map<std::string, DrawingArea> areas_;
  struct PendingScript {
    std::string webview;
    std::string script;
    std::function<void(platform::Result<std::string>)> done;
  };
  std::vector<PendingScript> pending_scripts_;
  std::map<std::string, platform::SchemeHandler> schemes_;
  platform::PageCallHandler page_calls_;
  std::vector<platform::Monitor> monitors_;
  double new_window_scale_ = 1;
  std::optional<int> exit_code_;

  // Its own main thread, when it has one.
  mutable std::mutex main_mutex_;
  mutable std::condition_variable main_wake_;
  std::deque<std::function<void()>> main_queue_;
  std::size_t main_posted_ = 0, main_ran_ = 0;
  bool main_stopping_ = false;
  std::thread main_thread_;
  std::thread::id main_id_;
  mutable std::vector<std::string> waited_;
};

}  // namespace tessaril::test
