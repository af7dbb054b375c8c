// Drawing areas: a GtkDrawingArea per area, an overlay child of its window
// kept above the window's web views, painted with cairo and Pango in physical
// pixels, and ticked by a GLib timer for as long as it exists.
#include "platform/linux/gtk_internal.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace tessaril::platform::gtk {

namespace {

void set_source(cairo_t* cr, const Rgba& c) {
  cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

// Cairo in physical pixels: the widget's own units divided by its scale.
class CairoCanvas final : public Canvas {
 public:
  CairoCanvas(cairo_t* cr, GtkWidget* widget) : cr_(cr), scale_(std::max(gtk_widget_get_scale_factor(widget), 1)) {
    size_ = {gtk_widget_get_allocated_width(widget) * scale_, gtk_widget_get_allocated_height(widget) * scale_};
    cairo_save(cr_);
    cairo_scale(cr_, 1.0 / scale_, 1.0 / scale_);
  }
  ~CairoCanvas() override { cairo_restore(cr_); }

  PhysicalSize size() const override { return size_; }
  double scale() const override { return scale_; }

  void fill(const PhysicalRect& r, Rgba colour) override {
    set_source(cr_, colour);
    cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
    cairo_fill(cr_);
  }

  void draw_bgrx(PhysicalPoint at, int width, int height, const std::vector<std::uint8_t>& pixels) override {
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * height * 4) return;
    // Cairo's RGB24 is the same four bytes a pixel on a little-endian machine.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
    if (stride != width * 4) return;
    cairo_surface_t* picture = cairo_image_surface_create_for_data(const_cast<unsigned char*>(pixels.data()),
                                                                   CAIRO_FORMAT_RGB24, width, height, stride);
    cairo_set_source_surface(cr_, picture, at.x, at.y);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr_, at.x, at.y, width, height);
    cairo_fill(cr_);
    cairo_surface_destroy(picture);
  }

  void draw_text(const PhysicalRect& box, const std::string& text, const TextStyle& style) override {
    PangoLayout* layout = pango_cairo_create_layout(cr_);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "Sans");
    pango_font_description_set_weight(font, static_cast<PangoWeight>(style.weight));
    pango_font_description_set_absolute_size(font, std::max(style.pixel_height, 1.0) * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    set_source(cr_, style.colour);
    cairo_move_to(cr_, box.x + (box.width - width) / 2.0, box.y + (box.height - height) / 2.0);
    pango_cairo_show_layout(cr_, layout);
    g_object_unref(layout);
  }

 private:
  cairo_t* cr_;
  int scale_;
  PhysicalSize size_;
};

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* entry = static_cast<DrawingAreaEntry*>(data);
  auto paint = entry->options.paint;
  CairoCanvas canvas(cr, widget);
  if (paint) {
    paint(canvas);
  } else {
    canvas.fill({0, 0, canvas.size().width, canvas.size().height}, Rgba{});
  }
  return TRUE;
}

struct TickRef {
  GtkShell::Impl* impl;
  std::uint64_t id;
};

DrawingAreaEntry* find_by_id(GtkShell::Impl* impl, std::uint64_t id) {
  for (auto& [label, entry] : impl->areas)
    if (entry->id == id) return entry.get();
  return nullptr;
}

gboolean on_tick(gpointer data) {
  const auto* ref = static_cast<TickRef*>(data);
  auto* entry = find_by_id(ref->impl, ref->id);
  if (entry == nullptr) return G_SOURCE_REMOVE;
  auto tick = entry->options.tick;
  entry->ticking = true;
  if (tick) tick();
  // The tick may have removed the area; then its timer ends here.
  entry = find_by_id(ref->impl, ref->id);
  if (entry == nullptr) return G_SOURCE_REMOVE;
  entry->ticking = false;
  return G_SOURCE_CONTINUE;
}

void on_area_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<DrawingAreaEntry*>(data);
  entry->impl->forget_area(entry);
}

template <typename Fn>
Result<> with_area(GtkShell::Impl* impl, const std::string& label, const CallerPlace& caller, Fn fn,
                   const std::source_location& operation = std::source_location::current()) {
  return impl->call(caller, [impl, label, fn]() -> Result<> {
    auto* entry = impl->area(label);
    if (!entry) return tl::unexpected(no_area(label));
    fn(entry);
    return {};
  }, operation);
}

}  // namespace

GdkRectangle logical_allocation(const PhysicalRect& b, int scale) {
  const double s = std::max(scale, 1);
  return GdkRectangle{static_cast<int>(std::floor(b.x / s)), static_cast<int>(std::floor(b.y / s)),
                      static_cast<int>(std::ceil(std::max(b.width, 0) / s)),
                      static_cast<int>(std::ceil(std::max(b.height, 0) / s))};
}

DrawingAreaEntry* GtkShell::Impl::area(const std::string& label) {
  auto it = areas.find(label);
  return it == areas.end() ? nullptr : it->second.get();
}

void GtkShell::Impl::forget_area(DrawingAreaEntry* entry) {
  if (entry->timer != 0 && !entry->ticking) g_source_remove(entry->timer);
  g_signal_handlers_disconnect_by_data(entry->widget, entry);
  areas.erase(entry->label);
}

void GtkShell::Impl::raise_areas(const WindowEntry* window) {
  for (auto& [label, entry] : areas)
    if (entry->window == window->label) gtk_overlay_reorder_overlay(GTK_OVERLAY(window->overlay), entry->widget, -1);
}

Result<> GtkShell::add_drawing_area(const std::string& window_label, const DrawingAreaOptions& o, CallerPlace caller) {
  return impl_->call(caller, [impl = impl_.get(), window_label, o]() -> Result<> {
    auto* window = impl->window(window_label);
    if (!window) return tl::unexpected(no_window(window_label));
    if (impl->area(o.label)) return tl::unexpected(Error("a drawing area labelled " + o.label + " already exists"));
    auto entry = std::make_unique<DrawingAreaEntry>();
    entry->impl = impl;
    entry->id = ++impl->next_area_id;
    entry->label = o.label;
    entry->window = window_label;
    entry->widget = gtk_drawing_area_new();
    entry->bounds = o.bounds;
    entry->options = o;
    auto* raw = entry.get();
    impl->areas.emplace(o.label, std::move(entry));
    g_signal_connect(raw->widget, "draw", G_CALLBACK(on_draw), raw);
    g_signal_connect(raw->widget, "destroy", G_CALLBACK(on_area_destroy), raw);
    gtk_overlay_add_overlay(GTK_OVERLAY(window->overlay), raw->widget);
    gtk_widget_show(raw->widget);
    if (o.tick_ms > 0) {
      raw->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(o.tick_ms), on_tick,
                                      new TickRef{impl, raw->id}, [](gpointer p) { delete static_cast<TickRef*>(p); });
    }
    gtk_widget_queue_resize(window->overlay);
    return {};
  });
}

bool GtkShell::has_drawing_area(const std::string& label, CallerPlace caller) const {
  return impl_->call(caller, [impl = impl_.get(), label] { return impl->area(label) != nullptr; });
}

Result<> GtkShell::set_drawing_area_bounds(const std::string& label, const PhysicalRect& bounds, CallerPlace caller) {
  return with_area(impl_.get(), label, caller, [bounds](DrawingAreaEntry* e) {
    e->bounds = bounds;
    if (auto* window = e->impl->window(e->window)) gtk_widget_queue_resize(window->overlay);
  });
}

Result<> GtkShell::redraw_drawing_area(const std::string& label, const PhysicalRect& rect, CallerPlace caller) {
  return with_area(impl_.get(), label, caller, [rect](DrawingAreaEntry* e) {
    const auto r = logical_allocation(rect, gtk_widget_get_scale_factor(e->widget));
    gtk_widget_queue_draw_area(e->widget, r.x, r.y, r.width + 1, r.height + 1);
  });
}

void GtkShell::remove_drawing_area(const std::string& label) {
  impl_->post([impl = impl_.get(), label] {
    if (auto* entry = impl->area(label)) gtk_widget_destroy(entry->widget);
  });
}

}  // namespace tessaril::platform::gtk
