#include "platform/linux/ayatana_tray.h"

#include "platform/linux/glib_error.h"
#include "platform/linux/held.h"
#include "runtime/private_folder.h"
#include "runtime/result.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

namespace tessaril::platform::ayatana {

namespace fs = std::filesystem;

namespace {

using glib::take_error;

gtk::Held<GdkPixbuf> pixbuf_of(const Picture& p) {
  // Copied, so the pixbuf owns its bytes.
  GBytes* bytes = g_bytes_new(p.rgba.data(), p.rgba.size());
  auto pixbuf = gtk::Held<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(p.width), static_cast<int>(p.height),
      static_cast<int>(p.width) * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

class AyatanaTray final : public Tray {
 public:
  ~AyatanaTray() override {
    gtk::require_main_thread();
    if (indicator_) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
    }
    for (auto& [id, item] : items_) g_object_unref(item.widget);
    if (menu_) g_object_unref(menu_);
  }

  static runtime::Result<std::unique_ptr<Tray>> make(TrayOptions options, const fs::path& folder) {
    gtk::require_main_thread();
    if (options.id.empty()) return tl::unexpected(std::string("a tray icon needs an id"));
    if (options.pictures.empty()) return tl::unexpected(std::string("a tray icon needs a picture"));
    std::unique_ptr<AyatanaTray> tray(new AyatanaTray());
    tray->on_menu_ = std::move(options.on_menu);
    if (auto made = files::make_private_folder(folder); !made) return tl::unexpected(made.error());
    for (std::size_t i = 0; i < options.pictures.size(); ++i) {
      const Picture& p = options.pictures[i];
      if (p.width == 0 || p.height == 0 || p.rgba.size() != std::size_t{p.width} * p.height * 4)
        return tl::unexpected(std::string("a tray picture's pixels do not match its size"));
      std::string name = options.id + "-tray-" + std::to_string(i);
      const auto pixbuf = pixbuf_of(p);
      GError* error = nullptr;
      bool saved = gdk_pixbuf_save(pixbuf.get(), (folder / (name + ".png")).c_str(), "png", &error, nullptr);
      if (!saved) return tl::unexpected(take_error(error, "a tray picture could not be written"));
      tray->picture_names_.push_back(std::move(name));
    }

    tray->menu_ = GTK_MENU(gtk_menu_new());
    g_object_ref_sink(tray->menu_);
    for (const auto& item : options.menu) {
      auto made = tray->make_item(item);
      if (!made) return tl::unexpected(made.error());
      gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), *made);
    }
    for (const auto& item : options.held) {
      auto made = tray->make_item(item);
      if (!made) return tl::unexpected(made.error());
    }

    tray->indicator_ = app_indicator_new_with_path(options.id.c_str(), tray->picture_names_[0].c_str(),
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    if (!tray->indicator_) return tl::unexpected(std::string("the tray icon could not be made"));
    app_indicator_set_title(tray->indicator_, options.tooltip.c_str());
    app_indicator_set_icon_full(tray->indicator_, tray->picture_names_[0].c_str(), options.tooltip.c_str());
    app_indicator_set_menu(tray->indicator_, tray->menu_);
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    tray->tooltip_ = options.tooltip;
    return std::unique_ptr<Tray>(std::move(tray));
  }

  Result<> set_text(const std::string& id, const std::string& text) override {
    gtk::require_main_thread();
    auto* item = find(id);
    if (!item) return missing(id);
    gtk_menu_item_set_label(GTK_MENU_ITEM(item->widget), text.c_str());
    return {};
  }
  Result<> set_enabled(const std::string& id, bool enabled) override {
    gtk::require_main_thread();
    auto* item = find(id);
    if (!item) return missing(id);
    gtk_widget_set_sensitive(item->widget, enabled);
    return {};
  }
  Result<> set_checked(const std::string& id, bool checked) override {
    gtk::require_main_thread();
    auto* item = find(id);
    if (!item || !GTK_IS_CHECK_MENU_ITEM(item->widget)) return missing(id);
    // Set by the program, not chosen by the user: the menu handler is not told.
    item->quiet = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->widget), checked);
    item->quiet = false;
    return {};
  }
  runtime::Result<bool> checked(const std::string& id) const override {
    gtk::require_main_thread();
    auto it = items_.find(id);
    if (it == items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second.widget))
      return tl::unexpected("no check entry " + id + " in the tray menu");
    return static_cast<bool>(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(it->second.widget)));
  }
  Result<> insert(const std::string& id, std::size_t index) override {
    gtk::require_main_thread();
    auto* item = find(id);
    if (!item) return missing(id);
    if (in_menu(id)) return tl::unexpected("the entry " + id + " is in the tray menu already");
    gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), item->widget, static_cast<gint>(index));
    return {};
  }
  Result<> remove(const std::string& id) override {
    gtk::require_main_thread();
    auto* item = find(id);
    if (!item) return missing(id);
    if (!in_menu(id)) return tl::unexpected("the entry " + id + " is not in the tray menu");
    gtk_container_remove(GTK_CONTAINER(menu_), item->widget);  // our own reference keeps it
    return {};
  }
  bool in_menu(const std::string& id) const override {
    gtk::require_main_thread();
    auto it = items_.find(id);
    return it != items_.end() && gtk_widget_get_parent(it->second.widget) == GTK_WIDGET(menu_);
  }
  Result<> set_tooltip(const std::string& text) override {
    gtk::require_main_thread();
    tooltip_ = text;
    app_indicator_set_title(indicator_, text.c_str());
    return {};
  }
  Result<> show_picture(std::size_t index) override {
    gtk::require_main_thread();
    if (index >= picture_names_.size()) return tl::unexpected(std::string("no such tray picture"));
    app_indicator_set_icon_full(indicator_, picture_names_[index].c_str(), tooltip_.c_str());
    return {};
  }

 private:
  struct Item {
    AyatanaTray* tray = nullptr;
    std::string id;
    GtkWidget* widget = nullptr;
    bool quiet = false;
  };

  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  std::map<std::string, Item> items_;  // entries with an id
  std::vector<std::string> picture_names_;
  std::string tooltip_;
  std::function<void(const std::string&)> on_menu_;

  AyatanaTray() = default;

  static Result<> missing(const std::string& id) { return tl::unexpected("no entry " + id + " in the tray menu"); }
  Item* find(const std::string& id) {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : &it->second;
  }

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<Item*>(data);
    if (item->quiet || !item->tray->on_menu_) return;
    item->tray->on_menu_(item->id);
  }

  runtime::Result<GtkWidget*> make_item(const TrayItem& spec) {
    GtkWidget* widget = nullptr;
    switch (spec.kind) {
      case TrayItemKind::separator:
        widget = gtk_separator_menu_item_new();
        gtk_widget_show(widget);
        return widget;  // the menu owns it
      case TrayItemKind::check:
        widget = gtk_check_menu_item_new_with_label(spec.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), spec.checked);
        break;
      case TrayItemKind::plain:
        widget = gtk_menu_item_new_with_label(spec.text.c_str());
        break;
    }
    if (spec.id.empty() || items_.count(spec.id)) return tl::unexpected("a tray entry needs an id of its own: " + spec.id);
    g_object_ref_sink(widget);
    gtk_widget_set_sensitive(widget, spec.enabled);
    gtk_widget_show(widget);
    Item& item = items_[spec.id];
    item = {this, spec.id, widget, false};
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), &item);
    return widget;
  }
};

}  // namespace

MakeTray ayatana_tray_maker(fs::path picture_folder) {
  return [folder = std::move(picture_folder)](TrayOptions options) { return AyatanaTray::make(std::move(options), folder); };
}

int small_icon_width() {
  gtk::require_main_thread();
  int width = 0, height = 0;
  if (!gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &width, &height)) return 0;
  int scale = 1;
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) scale = gdk_monitor_get_scale_factor(monitor);
  }
  return width * scale;
}

}  // namespace tessaril::platform::ayatana
