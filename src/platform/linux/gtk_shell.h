#pragma once
// The shell on GTK 3 and WebKitGTK 4.1 under X11: one GtkWindow per window,
// its web views WebKitWebViews laid over it where the caller places them,
// local page schemes on the default WebKitWebContext. The thread that starts
// it is the main thread and runs its loop.
//
// The main-thread check. GTK, WebKit and JavaScriptCore are touched on the
// main thread only; off it they corrupt memory quietly (the engine's
// allocator then dies minutes later, far from the fault). So every Linux-side
// entry point that touches them, and every owner of one of their objects
// (`Held`, platform/linux/held.h), calls
//
//   gtk::require_main_thread();   // platform/linux/main_thread.h
//
// first. On the main thread it costs a thread-id comparison. Off it, it names
// the caller (function, file, line, thread) in the log; with
// TESSARIL_THREAD_CHECK=strict, as tests (scripts/test-session.sh) and the run
// command (scripts/run.sh) set it, it then aborts, so the fault shows where it
// is made. A new entry point (a platform object made or used outside the
// shell's own queue, a signal handler, a callback from a library) begins with
// the same call.
//
// An operation that makes its caller wait for the main thread checks the
// caller too (`require_may_wait_for_main`): a runtime worker that waits is
// reported the same way, naming the operation and the place of its caller
// (the operation's `CallerPlace`), the code that waited, and, strictly, the
// worker's calls from the operation on, so that the code which reached it
// through a helper (a page command opening the portal window) is named too;
// the blocking pool may wait.
#include "platform/shell.h"

#include <memory>
#include <string>

namespace tessaril::platform::gtk {

// Makes GDK use its X11 back end (under Wayland, through XWayland) unless the
// user chose a back end in GDK_BACKEND. Call before anything opens a display.
void prefer_x11_backend();

class GtkShell final : public Shell {
 public:
  // Starts GTK on the calling thread, which becomes the main thread; fails
  // when no display can be opened.
  static Result<std::unique_ptr<GtkShell>> start();
  ~GtkShell() override;

  // Runs the event loop until `exit`; answers the exit code. Work posted
  // before the loop runs waits for it; work posted after it ended is dropped.
  int run();

  bool on_main_thread() const override;
  void post(std::function<void()> work) override;
  void exit(int code) override;

  Result<> create_window(const WindowOptions& options, CallerPlace caller = CallerPlace::current()) override;
  bool has_window(const std::string& label) const override;
  void destroy_window(const std::string& label) override;
  Result<> set_window_event_handler(const std::string& label, WindowEventHandler handler,
                                    CallerPlace caller = CallerPlace::current()) override;
  Result<> show_window(const std::string& label, CallerPlace caller = CallerPlace::current()) override;
  Result<> hide_window(const std::string& label, CallerPlace caller = CallerPlace::current()) override;
  // Runs `drawn` on the main thread once the window has drawn its first
  // frame on the screen (it has been mapped and painted), or soon when it
  // has drawn one already; never for a window that goes first. Main thread.
  Result<> when_drawn(const std::string& label, std::function<void()> drawn,
                      CallerPlace caller = CallerPlace::current());
  Result<> unminimize_window(const std::string& label, CallerPlace caller = CallerPlace::current()) override;
  Result<> minimize_window(const std::string& label, CallerPlace caller = CallerPlace::current()) override;
  Result<> focus_window(const std::string& label, CallerPlace caller = CallerPlace::current()) override;
  Result<PhysicalPoint> outer_position(const std::string& label,
                                       CallerPlace caller = CallerPlace::current()) const override;
  Result<> set_outer_position(const std::string& label, PhysicalPoint position,
                              CallerPlace caller = CallerPlace::current()) override;
  Result<> set_outer_bounds(const std::string& label, const PhysicalRect& bounds,
                            CallerPlace caller = CallerPlace::current()) override;
  Result<PhysicalPoint> placed_position(const std::string& label,
                                        CallerPlace caller = CallerPlace::current()) const override;
  Result<PhysicalSize> inner_size(const std::string& label, CallerPlace caller = CallerPlace::current()) const override;
  Result<double> scale_factor(const std::string& label, CallerPlace caller = CallerPlace::current()) const override;
  Result<bool> is_minimized(const std::string& label, CallerPlace caller = CallerPlace::current()) const override;
  Result<bool> is_maximized(const std::string& label, CallerPlace caller = CallerPlace::current()) const override;
  Result<bool> is_visible(const std::string& label, CallerPlace caller = CallerPlace::current()) const override;
  Result<bool> is_focused(const std::string& label, CallerPlace caller = CallerPlace::current()) const override;
  Result<bool> is_in_front(const std::string& label, CallerPlace caller = CallerPlace::current()) const override;
  Result<std::vector<Monitor>> monitors(CallerPlace caller = CallerPlace::current()) const override;
  // Always fails: X11 has no way to keep a window out of another client's screen grab.
  Result<> exclude_from_capture(const std::string& label, CallerPlace caller = CallerPlace::current()) override;

  Result<> add_webview(const std::string& window_label, const WebViewOptions& options,
                       CallerPlace caller = CallerPlace::current()) override;
  bool has_webview(const std::string& label, CallerPlace caller = CallerPlace::current()) const override;
  Result<> set_webview_bounds(const std::string& label, const LogicalRect& bounds,
                              CallerPlace caller = CallerPlace::current()) override;
  Result<> show_webview(const std::string& label, CallerPlace caller = CallerPlace::current()) override;
  Result<> hide_webview(const std::string& label, CallerPlace caller = CallerPlace::current()) override;
  Result<> focus_webview(const std::string& label, CallerPlace caller = CallerPlace::current()) override;
  Result<> load_url(const std::string& label, const std::string& url,
                    CallerPlace caller = CallerPlace::current()) override;
  Result<std::string> webview_url(const std::string& label, CallerPlace caller = CallerPlace::current()) const override;
  std::optional<std::string> origin_of(const std::string& address) const override;
  Result<> evaluate_script(const std::string& label, const std::string& script,
                           CallerPlace caller = CallerPlace::current()) override;
  Result<> evaluate_script_for_result(const std::string& label, const std::string& script,
                                      std::function<void(Result<std::string>)> done,
                                      CallerPlace caller = CallerPlace::current()) override;
  Result<LogicalRect> webview_bounds(const std::string& label,
                                     CallerPlace caller = CallerPlace::current()) const override;
  Result<> emit_to(const std::string& label, const std::string& event, const std::string& payload_json,
                   CallerPlace caller = CallerPlace::current()) override;
  Result<> emit_all(const std::string& event, const std::string& payload_json,
                    CallerPlace caller = CallerPlace::current()) override;
  void set_page_call_handler(PageCallHandler handler, CallerPlace caller = CallerPlace::current()) override;
  Result<> clear_website_data(const std::string& label, std::function<void(Result<>)> done,
                              CallerPlace caller = CallerPlace::current()) override;

  Result<> add_drawing_area(const std::string& window_label, const DrawingAreaOptions& options,
                            CallerPlace caller = CallerPlace::current()) override;
  bool has_drawing_area(const std::string& label, CallerPlace caller = CallerPlace::current()) const override;
  Result<> set_drawing_area_bounds(const std::string& label, const PhysicalRect& bounds,
                                   CallerPlace caller = CallerPlace::current()) override;
  Result<> redraw_drawing_area(const std::string& label, const PhysicalRect& rect,
                               CallerPlace caller = CallerPlace::current()) override;
  void remove_drawing_area(const std::string& label) override;

  Result<> register_uri_scheme(const std::string& scheme, SchemeHandler handler,
                               CallerPlace caller = CallerPlace::current()) override;
  Result<> set_default_window_icon(const Picture& picture) override;
  // A companion card: an undecorated window with an RGBA visual, kept above,
  // on every workspace, out of the taskbar and pager, that never takes the
  // keyboard (nor does its web view) and is mapped without activation.
  Result<> open_card_window(const CardWindowOptions& options, CallerPlace caller = CallerPlace::current()) override;
  Result<> place_card_window(const std::string& label, LogicalSize size, LogicalPoint position,
                             CallerPlace caller = CallerPlace::current()) override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaril::platform::gtk
