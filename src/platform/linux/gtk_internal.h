#pragma once
// What the GTK shell's translation units share: the main-thread queue, and the
// window and web-view tables, which only the main thread touches.
#include "platform/linux/gtk_shell.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/webkit_bridge.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <source_location>
#include <thread>
#include <type_traits>
#include <vector>

namespace tessaril::platform::gtk {

struct WindowEntry {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;  // lays the web views over the window
  GtkWidget* base = nullptr;     // the overlay's base child: the window's minimum (or fixed) size
  WindowEventHandler handler;
  bool minimized = false;
  // The last position and size told, to tell moves from resizes.
  int x = 0, y = 0, width = 0, height = 0;
  bool configured = false;
  bool companion = false;
  // Where the program last moved the frame, in GTK's units: GTK forgets it
  // when the window is hidden, and a companion window is shown there again.
  std::optional<std::pair<int, int>> placed;
  // The size the program last gave a window the user cannot resize (GTK's
  // units), and the look that gives it again, with its place, when the size
  // or the place last told differs.
  std::optional<std::pair<int, int>> given_size;
  int given_again = 0;  // for the size given last
  guint size_look = 0;
  // The look that tells the window's web views where the pointer is, once
  // the window has settled after a move or a resize.
  guint pointer_look = 0;
  // Whether the window has drawn a frame since it was made, and who waits
  // for its first one.
  bool drawn = false;
  std::vector<std::function<void()>> on_drawn;
};

struct WebViewEntry {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  std::string window;
  WebKitWebView* view = nullptr;
  LogicalRect bounds;
  WebViewOptions options;  // the handlers
  std::string asked;       // the last top-level address the filter let go when it started
  // The engine's error page: after a failure it loads one at the failing
  // address, which is no load of the page's own.
  std::string error_page_for;  // the failing address, until the error page starts
  bool in_error_page = false;  // from its start to its end
  // The engine would let its pending error page replace a load asked for
  // meanwhile: such a load waits until the error page has ended.
  std::optional<std::string> load_after_error_page;
  GTlsCertificateFlags tls_errors = GTlsCertificateFlags(0);  // told just before the failure they caused
};

struct DrawingAreaEntry {
  GtkShell::Impl* impl = nullptr;
  std::uint64_t id = 0;  // unique for the run, so a late timer finds nothing
  std::string label;
  std::string window;
  GtkWidget* widget = nullptr;
  PhysicalRect bounds;
  DrawingAreaOptions options;
  guint timer = 0;
  bool ticking = false;  // inside its own tick, where it may be removed
};

struct GtkShell::Impl {
  // Work for the main thread. `closed` once the loop has ended: queued work is
  // dropped, which breaks the promises of waiting queries.
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  bool wake_pending = false;
  bool closed = false;

  GMainLoop* loop = nullptr;
  bool exit_requested = false;
  int exit_code = 0;

  std::map<std::string, std::unique_ptr<WindowEntry>> windows;
  // The labels of `windows`, changed on the main thread beside it and read
  // from any thread without waiting for it (`has_window`).
  mutable std::mutex window_labels_mutex;
  std::set<std::string> window_labels;
  std::map<std::string, std::unique_ptr<WebViewEntry>> webviews;
  std::map<std::string, std::unique_ptr<DrawingAreaEntry>> areas;
  std::uint64_t next_area_id = 0;
  std::map<std::string, std::shared_ptr<SchemeHandler>> schemes;
  std::shared_ptr<PageCallTarget> page_calls = std::make_shared<PageCallTarget>();

  bool on_main() const { return gtk::on_main_thread(); }
  void post(std::function<void()> work);
  void drain();
  void close_queue();

  // Runs `fn` on the main thread and answers its result; a Result error when
  // the loop ends first. Off the main thread the caller waits, which a
  // runtime worker must never do: the check names `operation` and `caller`,
  // the place of the code that called the operation.
  template <typename Fn>
  auto call(const CallerPlace& caller, Fn fn, const std::source_location& operation = std::source_location::current())
      -> decltype(fn()) {
    using R = decltype(fn());
    if (on_main()) return fn();
    require_may_wait_for_main(operation, caller);
    auto promise = std::make_shared<std::promise<R>>();
    auto answer = promise->get_future();
    // The work alone holds the promise: dropped unrun, it breaks the promise.
    post([promise = std::move(promise), fn = std::move(fn)]() mutable { promise->set_value(fn()); });
    try {
      return answer.get();
    } catch (const std::future_error&) {
      if constexpr (std::is_same_v<R, bool>) {
        return false;
      } else {
        return tl::unexpected(Error("the window event loop has ended"));
      }
    }
  }

  WindowEntry* window(const std::string& label);
  WebViewEntry* webview(const std::string& label);
  DrawingAreaEntry* area(const std::string& label);
  void forget_window(WindowEntry* entry);
  void forget_webview(WebViewEntry* entry);
  void forget_area(DrawingAreaEntry* entry);
  // Keeps the window's drawing areas over its web views.
  void raise_areas(const WindowEntry* window);
  // Unless a shown widget of the window holds its keyboard focus, hands it to
  // the window's largest shown web view, so keys reach a page whenever the
  // window has the focus.
  void keep_keyboard(WindowEntry* window);
};

// Physical pixels of a drawing area in the window's own (logical) units.
GdkRectangle logical_allocation(const PhysicalRect& bounds, int scale);

inline Error no_window(const std::string& label) { return "no window is labelled " + label; }
inline Error no_webview(const std::string& label) { return "no web view is labelled " + label; }
inline Error no_area(const std::string& label) { return "no drawing area is labelled " + label; }

}  // namespace tessaril::platform::gtk
