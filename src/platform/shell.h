#pragma once
// The application shell: top-level windows, the web views inside them, the
// schemes the web views load local pages from, and the main thread that owns
// all of them.
//
// Threads: every operation may be called from any thread. Work is handed to
// the main thread (the window event loop) and runs at once when the caller is
// already on it, so a handler that runs on the main thread may call back in
// without deadlocking. Every operation marked "waits" makes a caller on
// another thread wait for the main thread's answer (once the event loop has
// ended it fails); a coroutine on a runtime worker never calls those directly
// but awaits `platform::on_main` (platform/on_main.h) or posts the work. The
// operations marked "never waits" return at once from any thread. The one
// operation of the main thread alone is `origin_of`.
//
// On Linux the shell checks this itself: a GTK, WebKit or JavaScriptCore
// call off the main thread, and a runtime worker that waits for the main
// thread in an operation marked "waits", end the process in tests and in
// scripts/run.sh (platform/linux/gtk_shell.h says how), naming the
// operation and the place of the code that called it (each operation that
// waits takes that place as a last argument, `CallerPlace`, left to its
// default). The blocking pool may wait.
//
// Addressing: windows and web views are found by their label (lower-case
// text). A web view's label is unique among all web views. An operation on a
// label that names nothing fails, or does nothing when it has no result.
//
// Units: logical pixels are physical pixels divided by the window's scale
// factor. Window options and web-view bounds are logical; window queries and
// monitors are physical, as the window system reports them.
#include "platform/page_call.h"

#include "platform/picture.h"
#include "runtime/result.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

namespace tessaril::platform {

using Error = std::string;  // the shell's own description of a failure
using runtime::Result;
// The place of the code that called an operation that waits, given by the
// operation's last argument, which callers leave to its default: the check
// of a caller that must not wait names this place, where the fix belongs.
using CallerPlace = std::source_location;

struct Rgba {
  std::uint8_t red = 255, green = 255, blue = 255, alpha = 255;
};
struct LogicalSize {
  double width = 0, height = 0;
};
struct LogicalPoint {
  double x = 0, y = 0;
};
struct LogicalRect {
  double x = 0, y = 0, width = 0, height = 0;
};
struct PhysicalPoint {
  int x = 0, y = 0;
};
struct PhysicalSize {
  int width = 0, height = 0;
};
struct PhysicalRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Monitor {
  PhysicalRect bounds;     // the whole screen
  PhysicalRect work_area;  // the screen less panels and docks
  double scale = 1;        // its scale factor
  bool primary = false;    // the one the window system calls primary
};

// ---- windows ---------------------------------------------------------------

struct WindowOptions {
  std::string label;
  std::string title;
  Rgba background;                              // shown where no web view covers the window
  LogicalSize min_inner_size;                   // 0 × 0: no minimum
  LogicalSize inner_size{800, 600};             // the normal (not maximized) inner size
  std::optional<LogicalPoint> outer_position;   // the frame's top-left; none: centred on the primary monitor
  bool maximized = false;
  bool visible = true;
  bool resizable = true;       // false: the user cannot resize it (the program still can)
  bool always_on_top = false;  // kept above the other windows
  // A companion window (the floating bar): no frame, see-through wherever its
  // page draws nothing, above the other windows on every workspace, out of
  // the taskbar and the pager, and never given the keyboard focus: it is not
  // focusable and is shown without being activated, also when shown again.
  // Shown again, it stands where the program last put it (placed before it
  // is mapped), never where the window manager would put a new window.
  // The pointer's events still reach its pages.
  bool companion = false;
};

enum class WindowEvent {
  resized,          // inner size changed
  moved,            // outer position changed
  close_requested,  // the user asked to close it; the answer decides
  destroyed,
  focused,          // gained the keyboard focus
  unfocused,        // lost it
  scale_changed,
};
// Matters only for close_requested: keep_open prevents the close.
enum class EventAnswer { proceed, keep_open };
using WindowEventHandler = std::function<EventAnswer(WindowEvent)>;

// ---- web views -------------------------------------------------------------

enum class ScriptFrames { top_frame, all_frames };
// A script run at the start of every document the web view loads.
struct UserScript {
  std::string source;
  ScriptFrames frames = ScriptFrames::top_frame;
  std::string world;  // empty: the page's own script world; else an isolated world of that name
};

enum class NavigationAnswer { allow, cancel };
enum class LoadStage { started, finished };
// Why a load failed, numbered as the navigation rules count them.
enum class WebErrorStatus : std::int32_t {
  unknown = 0,
  certificate_common_name_incorrect = 1,
  certificate_expired = 2,
  client_certificate_contains_errors = 3,
  certificate_revoked = 4,
  certificate_invalid = 5,
  server_unreachable = 6,
  timeout = 7,
  invalid_server_response = 8,
  connection_aborted = 9,
  connection_reset = 10,  // the connection was cut before the answer was whole
  disconnected = 11,
  cannot_connect = 12,    // refused
  host_name_not_resolved = 13,
  operation_canceled = 14,  // stopped before it completed (also a navigation this program cancelled)
  redirect_failed = 15,
  unexpected_error = 16,
  authentication_required = 17,
  proxy_authentication_required = 18,
};
struct LoadFailure {
  std::string url;
  WebErrorStatus status = WebErrorStatus::unknown;
  std::string message;  // the engine's own words
};

struct WebViewOptions {
  std::string label;
  std::string url;  // loaded once the web view exists
  Rgba background;
  LogicalRect bounds;  // inside its window
  std::vector<UserScript> scripts;
  // Asked before the top-level document shows another address; absent: every
  // navigation proceeds. A user's navigation (a link, a form, history, reload)
  // is asked when it starts, also inside a frame of the page; any other (a
  // script's, a redirect, a load the program asked for) when the answer of the
  // top-level document arrives, before it is shown. Frames loading their own
  // pages are not asked.
  std::function<NavigationAnswer(const std::string& url)> on_navigation;
  // A page's request for a new window (a link with a target, window.open). No
  // new window is ever made; the handler is told the address.
  std::function<void(const std::string& url)> on_new_window;
  // The top-level document started or finished loading (finished also after a
  // failure). The engine's own error page, shown after a failure, is not a load.
  std::function<void(LoadStage, const std::string& url)> on_load;
  // The top-level document failed to load; `on_load` finished follows.
  std::function<void(const LoadFailure&)> on_load_failed;
};

// ---- drawing areas -----------------------------------------------------------

struct TextStyle {
  double pixel_height = 12;  // the height of a character, physical pixels
  int weight = 400;          // 400 regular, 600 semibold
  Rgba colour{0, 0, 0, 255};
};

// What a drawing area is painted with, in physical pixels from its top-left.
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual PhysicalSize size() const = 0;
  virtual double scale() const = 0;  // physical pixels per logical pixel
  virtual void fill(const PhysicalRect& rect, Rgba colour) = 0;
  // `pixels`: width × height pixels, 4 bytes each in the order blue, green,
  // red and one that is ignored, rows from the top.
  virtual void draw_bgrx(PhysicalPoint at, int width, int height, const std::vector<std::uint8_t>& pixels) = 0;
  // One line, centred both ways in `box`, in the system's sans-serif font.
  virtual void draw_text(const PhysicalRect& box, const std::string& text, const TextStyle& style) = 0;
};

// A child of a window that is not a web view: painted by the program, laid
// over every web view of its window (also those added later), taking the
// pointer where it lies.
struct DrawingAreaOptions {
  std::string label;  // unique among drawing areas
  PhysicalRect bounds;  // inside its window
  std::function<void(Canvas&)> paint;  // main thread, whenever it must be drawn
  // Main thread, every `tick_ms` milliseconds while the area exists (0: never).
  // It may remove the area.
  int tick_ms = 0;
  std::function<void()> tick;
};

// ---- local page schemes ----------------------------------------------------

struct SchemeRequest {
  std::string uri;   // the whole address, "tessaril-app://app/status.html"
  std::string path;  // its path, "/status.html"
};
struct SchemeResponse {
  int status = 200;
  std::string mime_type;                                     // "text/html", "image/png"
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Security-Policy and the like
  std::string body;                                          // bytes
};
// Runs on the main thread for every request of the scheme, from any web view.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// ---- companion cards -----------------------------------------------------------

// A card that floats beside the user's work: one web view filling a small
// window without decorations, kept above the other windows on every
// workspace, out of the taskbar and the pager, and shown without taking the
// keyboard, so the window the user works in keeps the focus; a click on the
// card gives it the keyboard. The web view has the window's label.
struct CardWindowOptions {
  std::string label;
  std::string title;
  std::string url;
  Rgba background;                  // the window's and the web view's
  LogicalSize inner_size{380, 360};
  LogicalPoint position;            // the window's top-left
  std::vector<UserScript> scripts;
};

// ---- the shell ---------------------------------------------------------------

class Shell {
 public:
  virtual ~Shell() = default;

  // Whether the caller is on the main thread. Never waits.
  virtual bool on_main_thread() const = 0;
  // Runs `work` on the main thread: at once when called there, else soon, in
  // the order posted. Dropped when the event loop has ended. Never waits.
  virtual void post(std::function<void()> work) = 0;
  // Ends the event loop; the program then ends with `code`. Never waits.
  virtual void exit(int code) = 0;

  // Windows. A second window with a label in use is refused. Every operation
  // here waits, but has_window and destroy_window, which never wait.
  [[nodiscard]] virtual Result<> create_window(const WindowOptions& options,
                                               CallerPlace caller = CallerPlace::current()) = 0;
  // Whether the window exists as the main thread last left it (a periodic
  // look costs that thread nothing).
  virtual bool has_window(const std::string& label) const = 0;
  virtual void destroy_window(const std::string& label) = 0;  // with its web views
  // Replaces the window's event handler; it runs on the main thread.
  [[nodiscard]] virtual Result<> set_window_event_handler(const std::string& label, WindowEventHandler handler,
                                                          CallerPlace caller = CallerPlace::current()) = 0;
  [[nodiscard]] virtual Result<> show_window(const std::string& label, CallerPlace caller = CallerPlace::current()) = 0;
  [[nodiscard]] virtual Result<> hide_window(const std::string& label, CallerPlace caller = CallerPlace::current()) = 0;
  [[nodiscard]] virtual Result<> unminimize_window(const std::string& label,
                                                   CallerPlace caller = CallerPlace::current()) = 0;
  // Asks the window manager to minimize (iconify) it; it may take a moment to go.
  [[nodiscard]] virtual Result<> minimize_window(const std::string& label,
                                                 CallerPlace caller = CallerPlace::current()) = 0;
  [[nodiscard]] virtual Result<> focus_window(const std::string& label,
                                              CallerPlace caller = CallerPlace::current()) = 0;
  [[nodiscard]] virtual Result<PhysicalPoint> outer_position(const std::string& label,
                                                             CallerPlace caller = CallerPlace::current()) const = 0;
  // Moves the window's frame so its top-left is at `position`, without activating it.
  [[nodiscard]] virtual Result<> set_outer_position(const std::string& label, PhysicalPoint position,
                                                    CallerPlace caller = CallerPlace::current()) = 0;
  // Moves and sizes the window's frame in one step, without activating it or
  // changing its place in the stacking order.
  [[nodiscard]] virtual Result<> set_outer_bounds(const std::string& label, const PhysicalRect& bounds,
                                                  CallerPlace caller = CallerPlace::current()) = 0;
  // Where the program itself last put the frame's top-left (the options'
  // position, set_outer_position, set_outer_bounds), whatever the window
  // manager has done with the window since; an error before it put it anywhere.
  [[nodiscard]] virtual Result<PhysicalPoint> placed_position(const std::string& label,
                                                              CallerPlace caller = CallerPlace::current()) const = 0;
  [[nodiscard]] virtual Result<PhysicalSize> inner_size(const std::string& label,
                                                        CallerPlace caller = CallerPlace::current()) const = 0;
  [[nodiscard]] virtual Result<double> scale_factor(const std::string& label,
                                                    CallerPlace caller = CallerPlace::current()) const = 0;
  [[nodiscard]] virtual Result<bool> is_minimized(const std::string& label,
                                                  CallerPlace caller = CallerPlace::current()) const = 0;
  [[nodiscard]] virtual Result<bool> is_maximized(const std::string& label,
                                                  CallerPlace caller = CallerPlace::current()) const = 0;
  [[nodiscard]] virtual Result<bool> is_visible(const std::string& label,
                                                CallerPlace caller = CallerPlace::current()) const = 0;
  [[nodiscard]] virtual Result<bool> is_focused(const std::string& label,
                                                CallerPlace caller = CallerPlace::current()) const = 0;
  // Whether the window is the one in front: the window manager's active
  // window is it or a window it owns; where no window manager says, whether
  // it has the keyboard focus.
  [[nodiscard]] virtual Result<bool> is_in_front(const std::string& label,
                                                 CallerPlace caller = CallerPlace::current()) const = 0;
  // In the window system's order; the primary monitor is not necessarily first.
  [[nodiscard]] virtual Result<std::vector<Monitor>> monitors(CallerPlace caller = CallerPlace::current()) const = 0;
  // Leaves the window out of screen captures and screen shares for the rest
  // of its life. Fails where the window system cannot do it (X11 cannot).
  [[nodiscard]] virtual Result<> exclude_from_capture(const std::string& label,
                                                      CallerPlace caller = CallerPlace::current()) = 0;

  // Web views, children of a window, placed and sized by the caller alone.
  // Every operation here waits, but origin_of (see there).
  [[nodiscard]] virtual Result<> add_webview(const std::string& window_label, const WebViewOptions& options,
                                             CallerPlace caller = CallerPlace::current()) = 0;
  virtual bool has_webview(const std::string& label, CallerPlace caller = CallerPlace::current()) const = 0;
  [[nodiscard]] virtual Result<> set_webview_bounds(const std::string& label, const LogicalRect& bounds,
                                                    CallerPlace caller = CallerPlace::current()) = 0;
  [[nodiscard]] virtual Result<> show_webview(const std::string& label,
                                              CallerPlace caller = CallerPlace::current()) = 0;
  [[nodiscard]] virtual Result<> hide_webview(const std::string& label,
                                              CallerPlace caller = CallerPlace::current()) = 0;
  // Gives the web view its window's keyboard: its page gets the keys whenever
  // the window has the focus, until the user clicks another web view of the
  // window or this one is hidden. Otherwise a window's keys go to the web view
  // the user last clicked while it shows, else to its largest web view shown.
  [[nodiscard]] virtual Result<> focus_webview(const std::string& label,
                                               CallerPlace caller = CallerPlace::current()) = 0;
  [[nodiscard]] virtual Result<> load_url(const std::string& label, const std::string& url,
                                          CallerPlace caller = CallerPlace::current()) = 0;
  // The address the web view shows now, as the engine has it (empty before it has loaded anything).
  [[nodiscard]] virtual Result<std::string> webview_url(const std::string& label,
                                                        CallerPlace caller = CallerPlace::current()) const = 0;
  // The origin of `address` as the web engine itself reads it: "scheme://host[:port]",
  // host lower case, the default port left out; none when the engine gives it none.
  // Needs no window. Main thread only (the engine's parser is used there), never waits.
  virtual std::optional<std::string> origin_of(const std::string& address) const = 0;
  // Runs `script` in the top-level document; its result is not returned.
  [[nodiscard]] virtual Result<> evaluate_script(const std::string& label, const std::string& script,
                                                 CallerPlace caller = CallerPlace::current()) = 0;
  // Runs `script` in the top-level document; `done` runs on the main thread
  // with its result as JSON text, or with the script's error.
  [[nodiscard]] virtual Result<> evaluate_script_for_result(const std::string& label, const std::string& script,
                                                            std::function<void(Result<std::string>)> done,
                                                            CallerPlace caller = CallerPlace::current()) = 0;
  [[nodiscard]] virtual Result<LogicalRect> webview_bounds(const std::string& label,
                                                           CallerPlace caller = CallerPlace::current()) const = 0;
  // Page events: `payload_json` is handed to the page bridge of the web view
  // (or of every web view), which gives it to the page's listeners of `event`.
  [[nodiscard]] virtual Result<> emit_to(const std::string& label, const std::string& event,
                                         const std::string& payload_json,
                                         CallerPlace caller = CallerPlace::current()) = 0;
  [[nodiscard]] virtual Result<> emit_all(const std::string& event, const std::string& payload_json,
                                          CallerPlace caller = CallerPlace::current()) = 0;
  // Every page gets the bridge object; each call it makes goes to `handler`
  // with the labels of its web view and window and the caller's origin as the
  // engine knows it. Until a handler is set every call is refused.
  virtual void set_page_call_handler(PageCallHandler handler, CallerPlace caller = CallerPlace::current()) = 0;
  // Starts clearing the website data the web view keeps (cookies, storage,
  // caches; on WebKitGTK the web context's, which its web views share). `done`
  // runs on the main thread when it has finished or failed.
  [[nodiscard]] virtual Result<> clear_website_data(const std::string& label, std::function<void(Result<>)> done,
                                                    CallerPlace caller = CallerPlace::current()) = 0;

  // Drawing areas, children of a window, placed by the caller alone.
  [[nodiscard]] virtual Result<> add_drawing_area(const std::string& window_label, const DrawingAreaOptions& options,
                                                  CallerPlace caller = CallerPlace::current()) = 0;
  virtual bool has_drawing_area(const std::string& label, CallerPlace caller = CallerPlace::current()) const = 0;
  [[nodiscard]] virtual Result<> set_drawing_area_bounds(const std::string& label, const PhysicalRect& bounds,
                                                         CallerPlace caller = CallerPlace::current()) = 0;
  // Asks for `rect` of the area (physical, from its top-left) to be painted again soon.
  [[nodiscard]] virtual Result<> redraw_drawing_area(const std::string& label, const PhysicalRect& rect,
                                                     CallerPlace caller = CallerPlace::current()) = 0;
  virtual void remove_drawing_area(const std::string& label) = 0;

  // Serves every address of `scheme` ("tessaril-app") through `handler`, as a
  // secure origin. Register before a web view loads such an address. Waits.
  [[nodiscard]] virtual Result<> register_uri_scheme(const std::string& scheme, SchemeHandler handler,
                                                     CallerPlace caller = CallerPlace::current()) = 0;

  // The icon every window shows unless it has its own. Never waits.
  [[nodiscard]] virtual Result<> set_default_window_icon(const Picture& picture) = 0;

  // Companion cards (see CardWindowOptions). Both wait. A shell without
  // companion cards refuses them.
  [[nodiscard]] virtual Result<> open_card_window(const CardWindowOptions& options,
                                                  CallerPlace caller = CallerPlace::current()) {
    (void)options;
    (void)caller;
    return tl::unexpected(Error("this shell has no companion cards"));
  }
  // Gives a card its size and place, both logical, without activating it.
  [[nodiscard]] virtual Result<> place_card_window(const std::string& label, LogicalSize size, LogicalPoint position,
                                                   CallerPlace caller = CallerPlace::current()) {
    (void)label;
    (void)size;
    (void)position;
    (void)caller;
    return tl::unexpected(Error("this shell has no companion cards"));
  }
};

}  // namespace tessaril::platform
