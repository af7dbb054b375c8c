// Windows: a GtkWindow holding a GtkOverlay. The overlay's base child keeps the
// window's minimum size and shows its background; each web view is an overlay
// child placed exactly at the bounds it was given.
#include "platform/linux/gtk_internal.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>

#include <cmath>
#include <utility>

namespace tessaril::platform::gtk {

namespace {

EventAnswer tell(WindowEntry* entry, WindowEvent event) {
  auto handler = entry->handler;  // the handler may replace itself
  return handler ? handler(event) : EventAnswer::proceed;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  return tell(entry, WindowEvent::close_requested) == EventAnswer::keep_open ? TRUE : FALSE;
}

// A size the user cannot change, given to the shown window at once with its
// size hints (min and max, and the place its own). The window manager holds
// a resize to the window's hints, and GTK updates those in its own time: under
// openbox the floating bar, closed right after it had opened, kept its open
// width while GTK still answered the opening.
void give_fixed_size(GdkWindow* shown, int x, int y, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gdk_window_set_geometry_hints(
      shown, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE | GDK_HINT_POS | GDK_HINT_USER_POS));
  gdk_window_move_resize(shown, x, y, width, height);
}

constexpr int given_again_at_most = 4;
constexpr auto pointer_buttons =
    GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
constexpr guint size_look_after_ms = 150;

// GTK can still set hints of its own from an earlier size after the program
// gave its last (seen when the bar closed while the window system still
// answered its opening), and openbox keeps a window that grows past the
// screen's edge on screen by moving it, a move the closing's size then keeps:
// once the window system's word (the last place and size told) has stood for
// a moment and differs from what was given, both are given again.
bool stands_as_given(const WindowEntry* entry) {
  return entry->width == entry->given_size->first && entry->height == entry->given_size->second &&
         entry->x == entry->placed->first && entry->y == entry->placed->second;
}

gboolean look_at_size(gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->size_look = 0;
  if (!entry->given_size || !entry->placed) return G_SOURCE_REMOVE;
  GdkWindow* shown = gtk_widget_get_window(entry->window);
  if (stands_as_given(entry) || !shown || !gtk_widget_get_mapped(entry->window)) return G_SOURCE_REMOVE;
  ++entry->given_again;
  give_fixed_size(shown, entry->placed->first, entry->placed->second, entry->given_size->first,
                  entry->given_size->second);
  return G_SOURCE_REMOVE;
}

// The pointer of the widget's display; none without a seat.
GdkDevice* pointer_of(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// A pointer button is held: a move the window system makes meanwhile is the
// user's own (a drag by the window manager's binding), and is left to them.
bool button_held(GtkWidget* widget) {
  GdkDevice* pointer = pointer_of(widget);
  GdkWindow* shown = gtk_widget_get_window(widget);
  if (!pointer || !shown) return false;
  GdkModifierType held{};
  gdk_window_get_device_position(shown, pointer, nullptr, nullptr, &held);
  return (held & pointer_buttons) != 0;
}

// A window moved or resized under a still pointer gets no pointer event from
// the X server, so GDK keeps the pointer where it last saw it in the window:
// as the window's children take their new sizes, GDK tells a web view the
// pointer left (or came) by that old place, and the web view's engine weighs
// each crossing by the page's size as it last knew it. The floating bar,
// closed under the pointer, was told the pointer had left it; opened as the
// pointer left, it never heard the leave and stayed open. Once the window has
// settled, each web view is told where the pointer really is, as the X server
// has it, unless a button is held (a drag: the X server reports those itself).
void tell_views_where_the_pointer_is(WindowEntry* entry) {
  GdkDevice* pointer = pointer_of(entry->window);
  if (!pointer) return;
  int root_x = 0, root_y = 0;
  GdkWindow* under = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
  gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
  for (auto& [label, view] : entry->impl->webviews) {
    GtkWidget* widget = GTK_WIDGET(view->view);
    GdkWindow* own = gtk_widget_get_window(widget);
    if (view->window != entry->label || !own || !gtk_widget_get_mapped(widget)) continue;
    double x = 0, y = 0;
    GdkModifierType held{};
    gdk_window_get_device_position_double(own, pointer, &x, &y, &held);
    if ((held & pointer_buttons) != 0) continue;
    bool inside = false;
    for (GdkWindow* w = under; w != nullptr && !inside; w = gdk_window_get_parent(w)) inside = w == own;
    GdkEvent* crossing = gdk_event_new(inside ? GDK_ENTER_NOTIFY : GDK_LEAVE_NOTIFY);
    crossing->crossing.window = GDK_WINDOW(g_object_ref(own));
    crossing->crossing.send_event = TRUE;
    crossing->crossing.time = GDK_CURRENT_TIME;
    crossing->crossing.x = x;
    crossing->crossing.y = y;
    crossing->crossing.x_root = root_x;
    crossing->crossing.y_root = root_y;
    crossing->crossing.mode = GDK_CROSSING_NORMAL;
    crossing->crossing.detail = GDK_NOTIFY_NONLINEAR;
    crossing->crossing.state = held;
    gdk_event_set_device(crossing, pointer);
    gdk_event_set_source_device(crossing, pointer);
    gtk_widget_event(widget, crossing);
    gdk_event_free(crossing);
  }
}

gboolean look_at_pointer(gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->pointer_look = 0;
  if (gtk_widget_get_mapped(entry->window)) tell_views_where_the_pointer_is(entry);
  return G_SOURCE_REMOVE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  const bool first = !entry->configured;
  const bool moved = first || x != entry->x || y != entry->y;
  const bool resized = first || width != entry->width || height != entry->height;
  entry->configured = true;
  entry->x = x;
  entry->y = y;
  entry->width = width;
  entry->height = height;
  // Each word of the window system puts the look at the size off: answers to
  // earlier requests may still be on their way.
  if (entry->size_look != 0) g_source_remove(entry->size_look);
  entry->size_look = 0;
  if (entry->given_size && entry->placed && entry->given_again < given_again_at_most) {
    const bool sized = width == entry->given_size->first && height == entry->given_size->second;
    const bool placed = x == entry->placed->first && y == entry->placed->second;
    if (!sized || (!placed && !button_held(widget)))
      entry->size_look = g_timeout_add(size_look_after_ms, look_at_size, entry);
  }
  // The program moves and resizes its companion windows under a still pointer.
  if (entry->companion && (moved || resized)) {
    if (entry->pointer_look != 0) g_source_remove(entry->pointer_look);
    entry->pointer_look = g_timeout_add(size_look_after_ms, look_at_pointer, entry);
  }
  if (resized) tell(entry, WindowEvent::resized);
  if (moved) tell(entry, WindowEvent::moved);
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // Before GTK hands the focus on to the window's focus widget.
  entry->impl->keep_keyboard(entry);
  tell(entry, WindowEvent::focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  tell(static_cast<WindowEntry*>(data), WindowEvent::unfocused);
  return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) {
  tell(static_cast<WindowEntry*>(data), WindowEvent::scale_changed);
}

gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  for (auto& [label, view] : entry->impl->webviews) {
    if (GTK_WIDGET(view->view) != child) continue;
    const auto& b = view->bounds;
    allocation->x = static_cast<int>(std::lround(b.x));
    allocation->y = static_cast<int>(std::lround(b.y));
    allocation->width = static_cast<int>(std::lround(std::max(b.width, 0.0)));
    allocation->height = static_cast<int>(std::lround(std::max(b.height, 0.0)));
    return TRUE;
  }
  for (auto& [label, area] : entry->impl->areas) {
    if (area->widget != child) continue;
    *allocation = logical_allocation(area->bounds, gtk_widget_get_scale_factor(child));
    return TRUE;
  }
  return FALSE;
}

// After the window and its children have painted: a frame the user sees.
gboolean on_draw(GtkWidget* widget, cairo_t*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->drawn = true;
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_draw), data);
  // Not inside the paint: what waits runs once the frame is done.
  for (auto& drawn : std::exchange(entry->on_drawn, {})) entry->impl->post(std::move(drawn));
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  tell(entry, WindowEvent::destroyed);
  entry->impl->forget_window(entry);
}

void set_background(GtkWidget* window, const std::string& label, const Rgba& c) {
  const auto name = "tessaril-window-" + label;
  gtk_widget_set_name(window, name.c_str());
  const auto css = fmt::format("#{} {{ background-color: rgba({}, {}, {}, {}); }}", name, c.red, c.green,
                               c.blue, c.alpha / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// Where a window of `width` × `height` stands centred on the primary monitor.
std::optional<std::pair<int, int>> centred_on_primary(int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  return std::pair{area.x + (area.width - width) / 2, area.y + (area.height - height) / 2};
}

// The window settings of a companion window, made before it is first shown:
// GDK writes them as the window's hints and state when it maps it, and again
// at every later showing.
void make_companion(GtkWidget* window) {
  // Transparent where the page draws nothing: a visual with alpha, and no
  // background of GTK's own. Without a compositor the screen shows black there.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, rgba);
  gtk_widget_set_app_paintable(window, TRUE);
  auto* w = GTK_WINDOW(window);
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  // Not focusable (its input hint is off) and not focused when it is mapped
  // (its user time is 0), so showing it never takes the keyboard from the call.
  gtk_window_set_accept_focus(w, FALSE);
  gtk_window_set_focus_on_map(w, FALSE);
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_stick(w);
}

// The top-level X window that `window` stands for, or that is transient for
// (a dialog of it), `owner`.
bool owned_by(Display* display, ::Window window, ::Window owner) {
  for (int depth = 0; window != None && depth < 8; ++depth) {
    if (window == owner) return true;
    ::Window parent = None;
    if (!XGetTransientForHint(display, window, &parent)) return false;
    window = parent;
  }
  return false;
}

// The window manager's active window (_NET_ACTIVE_WINDOW on the root), or
// none when no window manager keeps it.
std::optional<::Window> active_window(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const Atom property = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<::Window> out;
  gdk_x11_display_error_trap_push(display);
  if (XGetWindowProperty(x, DefaultRootWindow(x), property, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                         &data) == Success &&
      type == XA_WINDOW && format == 32 && items == 1 && data)
    out = static_cast<::Window>(*reinterpret_cast<const unsigned long*>(data));
  if (data) XFree(data);
  gdk_x11_display_error_trap_pop_ignored(display);
  return out;
}

// Runs `fn` with the window's entry on the main thread; an error when there is none.
template <typename T, typename Fn>
Result<T> with_window(GtkShell::Impl* impl, const std::string& label, const CallerPlace& caller, Fn fn,
                      const std::source_location& operation = std::source_location::current()) {
  return impl->call(caller, [impl, label, fn]() -> Result<T> {
    auto* entry = impl->window(label);
    if (!entry) return tl::unexpected(no_window(label));
    if constexpr (std::is_void_v<T>) {
      fn(entry);
      return {};
    } else {
      return fn(entry);
    }
  }, operation);
}

}  // namespace

void GtkShell::Impl::forget_window(WindowEntry* entry) {
  if (entry->size_look != 0) g_source_remove(entry->size_look);
  entry->size_look = 0;
  if (entry->pointer_look != 0) g_source_remove(entry->pointer_look);
  entry->pointer_look = 0;
  for (auto it = webviews.begin(); it != webviews.end();) {
    if (it->second->window == entry->label) {
      g_signal_handlers_disconnect_by_data(it->second->view, it->second.get());
      it = webviews.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = areas.begin(); it != areas.end();) {
    if (it->second->window == entry->label) {
      auto* area = it->second.get();
      if (area->timer != 0 && !area->ticking) g_source_remove(area->timer);
      g_signal_handlers_disconnect_by_data(area->widget, area);
      it = areas.erase(it);
    } else {
      ++it;
    }
  }
  g_signal_handlers_disconnect_by_data(entry->window, entry);
  g_signal_handlers_disconnect_by_data(entry->overlay, entry);
  {
    std::lock_guard lock(window_labels_mutex);
    window_labels.erase(entry->label);
  }
  windows.erase(entry->label);
}

Result<> GtkShell::create_window(const WindowOptions& o, CallerPlace caller) {
  return impl_->call(caller, [impl = impl_.get(), o]() -> Result<> {
    if (impl->window(o.label)) return tl::unexpected(Error("a window labelled " + o.label + " already exists"));
    auto entry = std::make_unique<WindowEntry>();
    entry->impl = impl;
    entry->label = o.label;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry->window = window;
    gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
    set_background(window, o.label, o.background);

    entry->companion = o.companion;
    if (o.companion) make_companion(window);
    if (o.always_on_top) gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);

    const int width = static_cast<int>(std::lround(o.inner_size.width));
    const int height = static_cast<int>(std::lround(o.inner_size.height));
    entry->overlay = gtk_overlay_new();
    GtkWidget* base = gtk_event_box_new();
    entry->base = base;
    // A window the user may not resize is as large as its base asks.
    if (o.resizable) {
      gtk_widget_set_size_request(base, static_cast<int>(std::ceil(o.min_inner_size.width)),
                                  static_cast<int>(std::ceil(o.min_inner_size.height)));
    } else {
      gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
      gtk_widget_set_size_request(base, std::max(width, 1), std::max(height, 1));
    }
    if (o.companion) gtk_event_box_set_visible_window(GTK_EVENT_BOX(base), FALSE);
    gtk_container_add(GTK_CONTAINER(entry->overlay), base);
    gtk_container_add(GTK_CONTAINER(window), entry->overlay);

    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    if (o.outer_position) {
      entry->placed = std::pair{static_cast<int>(std::lround(o.outer_position->x)),
                                static_cast<int>(std::lround(o.outer_position->y))};
      gtk_window_move(GTK_WINDOW(window), entry->placed->first, entry->placed->second);
    } else if (auto at = centred_on_primary(width, height)) {
      gtk_window_move(GTK_WINDOW(window), at->first, at->second);
    }
    if (o.maximized) gtk_window_maximize(GTK_WINDOW(window));

    auto* raw = entry.get();
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), raw);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
    g_signal_connect_after(window, "draw", G_CALLBACK(on_draw), raw);
    g_signal_connect(entry->overlay, "get-child-position", G_CALLBACK(on_child_position), raw);

    {
      std::lock_guard lock(impl->window_labels_mutex);
      impl->window_labels.insert(o.label);
    }
    impl->windows.emplace(o.label, std::move(entry));
    gtk_widget_show_all(raw->overlay);
    if (o.visible) gtk_widget_show(window);
    return {};
  });
}

bool GtkShell::has_window(const std::string& label) const {
  std::lock_guard lock(impl_->window_labels_mutex);
  return impl_->window_labels.count(label) != 0;
}

void GtkShell::destroy_window(const std::string& label) {
  impl_->post([impl = impl_.get(), label] {
    if (auto* entry = impl->window(label)) gtk_widget_destroy(entry->window);
  });
}

Result<> GtkShell::set_window_event_handler(const std::string& label, WindowEventHandler handler, CallerPlace caller) {
  return with_window<void>(impl_.get(), label, caller, [handler](WindowEntry* e) { e->handler = handler; });
}

Result<> GtkShell::show_window(const std::string& label, CallerPlace caller) {
  return with_window<void>(impl_.get(), label, caller, [](WindowEntry* e) {
    // GTK forgets a hidden window's position, and the window manager would
    // place it again by its own rule: a companion window is put back where
    // it stood before it is mapped.
    if (e->companion && e->placed && !gtk_widget_get_visible(e->window))
      gtk_window_move(GTK_WINDOW(e->window), e->placed->first, e->placed->second);
    gtk_widget_show(e->window);
  });
}

Result<> GtkShell::when_drawn(const std::string& label, std::function<void()> drawn, CallerPlace caller) {
  return with_window<void>(impl_.get(), label, caller, [drawn = std::move(drawn)](WindowEntry* e) {
    if (e->drawn)
      e->impl->post(drawn);
    else
      e->on_drawn.push_back(drawn);
  });
}

Result<> GtkShell::hide_window(const std::string& label, CallerPlace caller) {
  return with_window<void>(impl_.get(), label, caller, [](WindowEntry* e) { gtk_widget_hide(e->window); });
}

Result<> GtkShell::unminimize_window(const std::string& label, CallerPlace caller) {
  return with_window<void>(impl_.get(), label, caller,
                           [](WindowEntry* e) { gtk_window_deiconify(GTK_WINDOW(e->window)); });
}

Result<> GtkShell::minimize_window(const std::string& label, CallerPlace caller) {
  return with_window<void>(impl_.get(), label, caller,
                           [](WindowEntry* e) { gtk_window_iconify(GTK_WINDOW(e->window)); });
}

Result<> GtkShell::focus_window(const std::string& label, CallerPlace caller) {
  return with_window<void>(impl_.get(), label, caller,
                           [](WindowEntry* e) { gtk_window_present(GTK_WINDOW(e->window)); });
}

// GTK speaks in its logical units; the window system's pixels are those times
// the window's scale factor.
Result<PhysicalPoint> GtkShell::outer_position(const std::string& label, CallerPlace caller) const {
  return with_window<PhysicalPoint>(impl_.get(), label, caller, [](WindowEntry* e) {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(e->window), &x, &y);
    const int s = gtk_widget_get_scale_factor(e->window);
    return PhysicalPoint{x * s, y * s};
  });
}

Result<> GtkShell::set_outer_position(const std::string& label, PhysicalPoint position, CallerPlace caller) {
  return with_window<void>(impl_.get(), label, caller, [position](WindowEntry* e) {
    const int s = gtk_widget_get_scale_factor(e->window);
    e->placed = std::pair{position.x / s, position.y / s};
    gtk_window_move(GTK_WINDOW(e->window), position.x / s, position.y / s);
  });
}

Result<PhysicalPoint> GtkShell::placed_position(const std::string& label, CallerPlace caller) const {
  return with_window<PhysicalPoint>(impl_.get(), label, caller, [label](WindowEntry* e) -> Result<PhysicalPoint> {
    if (!e->placed) return tl::unexpected(Error("the window labelled " + label + " was never placed"));
    const int s = gtk_widget_get_scale_factor(e->window);
    return PhysicalPoint{e->placed->first * s, e->placed->second * s};
  });
}

// Any X client may read any window's pixels (XGetImage of the root window,
// a compositor's capture): nothing a window sets keeps it out.
Result<> GtkShell::exclude_from_capture(const std::string& label, CallerPlace caller) {
  auto known = with_window<void>(impl_.get(), label, caller, [](WindowEntry*) {});
  if (!known) return known;
  return tl::unexpected(std::string("X11 cannot keep a window out of screen captures"));
}

Result<> GtkShell::set_outer_bounds(const std::string& label, const PhysicalRect& bounds, CallerPlace caller) {
  return with_window<void>(impl_.get(), label, caller, [bounds](WindowEntry* e) {
    const int s = gtk_widget_get_scale_factor(e->window);
    const int width = std::max(bounds.width / s, 1), height = std::max(bounds.height / s, 1);
    const bool fixed = !gtk_window_get_resizable(GTK_WINDOW(e->window));
    if (fixed) {
      gtk_widget_set_size_request(e->base, width, height);
      e->given_size = std::pair{width, height};
      e->given_again = 0;
    }
    // GTK asks the window manager for both in one configure request; neither raises or activates.
    gtk_window_resize(GTK_WINDOW(e->window), width, height);
    e->placed = std::pair{bounds.x / s, bounds.y / s};
    gtk_window_move(GTK_WINDOW(e->window), bounds.x / s, bounds.y / s);
    // Asked of the window system directly as well: under openbox GTK's own
    // request, sent while an earlier one was unanswered, left the bar at its
    // open size after it had closed.
    if (GdkWindow* shown = gtk_widget_get_window(e->window); shown && gtk_widget_get_mapped(e->window)) {
      if (e->given_size)
        give_fixed_size(shown, bounds.x / s, bounds.y / s, width, height);
      else
        gdk_window_move_resize(shown, bounds.x / s, bounds.y / s, width, height);
    }
  });
}

Result<PhysicalSize> GtkShell::inner_size(const std::string& label, CallerPlace caller) const {
  return with_window<PhysicalSize>(impl_.get(), label, caller, [](WindowEntry* e) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(e->window), &width, &height);
    const int s = gtk_widget_get_scale_factor(e->window);
    return PhysicalSize{width * s, height * s};
  });
}

Result<double> GtkShell::scale_factor(const std::string& label, CallerPlace caller) const {
  return with_window<double>(impl_.get(), label, caller, [](WindowEntry* e) {
    return static_cast<double>(gtk_widget_get_scale_factor(e->window));
  });
}

Result<bool> GtkShell::is_minimized(const std::string& label, CallerPlace caller) const {
  return with_window<bool>(impl_.get(), label, caller, [](WindowEntry* e) { return e->minimized; });
}

Result<bool> GtkShell::is_maximized(const std::string& label, CallerPlace caller) const {
  return with_window<bool>(impl_.get(), label, caller,
                           [](WindowEntry* e) { return gtk_window_is_maximized(GTK_WINDOW(e->window)) != FALSE; });
}

Result<bool> GtkShell::is_visible(const std::string& label, CallerPlace caller) const {
  return with_window<bool>(impl_.get(), label, caller,
                           [](WindowEntry* e) { return gtk_widget_get_visible(e->window) != FALSE; });
}

Result<bool> GtkShell::is_focused(const std::string& label, CallerPlace caller) const {
  return with_window<bool>(impl_.get(), label, caller,
                           [](WindowEntry* e) { return gtk_window_is_active(GTK_WINDOW(e->window)) != FALSE; });
}

Result<bool> GtkShell::is_in_front(const std::string& label, CallerPlace caller) const {
  return with_window<bool>(impl_.get(), label, caller, [](WindowEntry* e) {
    GdkWindow* own = gtk_widget_get_window(e->window);
    GdkDisplay* display = gtk_widget_get_display(e->window);
    if (own && gtk_widget_get_visible(e->window) && GDK_IS_X11_WINDOW(own)) {
      if (auto active = active_window(display)) {
        Display* x = gdk_x11_display_get_xdisplay(display);
        gdk_x11_display_error_trap_push(display);
        const bool front = owned_by(x, *active, gdk_x11_window_get_xid(own));
        gdk_x11_display_error_trap_pop_ignored(display);
        return front;
      }
    }
    return gtk_window_is_active(GTK_WINDOW(e->window)) != FALSE;
  });
}

Result<> GtkShell::open_card_window(const CardWindowOptions& o, CallerPlace caller) {
  return impl_->call(caller, [this, impl = impl_.get(), o]() -> Result<> {
    WindowOptions w;
    w.label = o.label;
    w.title = o.title;
    w.background = o.background;
    w.inner_size = o.inner_size;
    w.outer_position = o.position;
    w.visible = false;  // shown below, once its web view is in
    w.companion = true;
    if (auto made = create_window(w); !made) return made;
    GtkWindow* window = GTK_WINDOW(impl->window(o.label)->window);
    WebViewOptions view;
    view.label = o.label;
    view.url = o.url;
    view.background = o.background;
    view.bounds = {0, 0, o.inner_size.width, o.inner_size.height};
    view.scripts = o.scripts;
    if (auto added = add_webview(o.label, view); !added) {
      gtk_widget_destroy(GTK_WIDGET(window));
      return added;
    }
    // Unlike the bar, the card takes the keyboard when the user clicks it, so
    // Escape and Tab reach its page; shown, it still leaves the focus where it is.
    gtk_window_set_accept_focus(window, TRUE);
    // The card cannot be resized by the user, yet takes the sizes its page asks
    // for: GTK's own "not resizable" pins the mapped window at its first size,
    // so the window manager is told instead that the card may be moved and
    // closed but not resized, before it manages the window.
    gtk_widget_realize(GTK_WIDGET(window));
    if (GdkWindow* realized = gtk_widget_get_window(GTK_WIDGET(window))) {
      gdk_window_set_functions(realized, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
    }
    gtk_widget_show(GTK_WIDGET(window));
    return {};
  });
}

Result<> GtkShell::place_card_window(const std::string& label, LogicalSize size, LogicalPoint position,
                                     CallerPlace caller) {
  return impl_->call(caller, [this, impl = impl_.get(), label, size, position]() -> Result<> {
    auto* entry = impl->window(label);
    if (!entry) return tl::unexpected(no_window(label));
    const int width = static_cast<int>(std::lround(size.width));
    const int height = static_cast<int>(std::lround(size.height));
    if (impl->webview(label)) {
      if (auto placed = set_webview_bounds(label, {0, 0, size.width, size.height}); !placed) return placed;
    }
    const int x = static_cast<int>(std::lround(position.x));
    const int y = static_cast<int>(std::lround(position.y));
    gtk_window_resize(GTK_WINDOW(entry->window), width, height);
    gtk_window_move(GTK_WINDOW(entry->window), x, y);
    // Asked of the window system directly as well: under openbox GTK's own
    // resize request alone left the mapped card at its first size.
    if (GdkWindow* shown = gtk_widget_get_window(entry->window)) gdk_window_move_resize(shown, x, y, width, height);
    return {};
  });
}

}  // namespace tessaril::platform::gtk
