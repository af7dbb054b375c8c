#include "platform/linux/ayatana_tray.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tessaril;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool have_session() { return std::getenv("DISPLAY") && std::getenv("DBUS_SESSION_BUS_ADDRESS"); }

template <typename Fn>
bool pump_until(Fn done, std::chrono::milliseconds limit = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A PNG file's pixels, as GTK reads it.
std::optional<std::vector<std::uint8_t>> png_pixels(const fs::path& file) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (!pixbuf) return std::nullopt;
  std::vector<std::uint8_t> out;
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  if (gdk_pixbuf_get_has_alpha(pixbuf))
    for (int y = 0; y < h; ++y) out.insert(out.end(), pixels + y * stride, pixels + y * stride + w * 4);
  g_object_unref(pixbuf);
  return out;
}

platform::Picture solid(std::uint32_t side, std::uint8_t r) {
  platform::Picture p;
  p.width = p.height = side;
  for (std::uint32_t i = 0; i < side * side; ++i) p.rgba.insert(p.rgba.end(), {r, 0, 0, 255});
  return p;
}

struct MenuEntry {
  int id = 0;
  std::string label;
  std::string type;  // "separator" or ""
  bool enabled = true;
  int toggle_state = -1;  // check entries: 0 or 1
};

// Speaks to the program's own exported menu over a connection of its own,
// the way a tray host does, while this thread keeps serving the menu.
class MenuClient {
 public:
  MenuClient() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    peer_ = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    name_ = g_dbus_connection_get_unique_name(own);
    g_object_unref(own);
  }
  ~MenuClient() {
    if (peer_) g_object_unref(peer_);
  }

  GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* args) {
    struct Wait {
      GVariant* reply = nullptr;
      bool done = false;
    } wait;
    g_dbus_connection_call(
        peer_, name_.c_str(), path.c_str(), interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          w->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          w->done = true;
        },
        &wait);
    pump_until([&] { return wait.done; });
    return wait.reply;
  }

  std::vector<MenuEntry> layout(const std::string& menu_path) {
    std::vector<MenuEntry> out;
    GVariant* reply = call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return out;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry e;
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &e.id, &props, nullptr);
      const gchar* text = nullptr;
      if (g_variant_lookup(props, "label", "&s", &text)) e.label = text;
      if (g_variant_lookup(props, "type", "&s", &text)) e.type = text;
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
      gint32 toggle = -1;
      if (g_variant_lookup(props, "toggle-state", "i", &toggle)) e.toggle_state = toggle;
      out.push_back(e);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
  }

  void click(const std::string& menu_path, int id) {
    GVariant* reply = call(menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u));
    if (reply) g_variant_unref(reply);
  }

  std::optional<std::string> property(const std::string& path, const char* name) {
    GVariant* reply = call(path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return std::nullopt;
    GVariant* boxed = g_variant_get_child_value(reply, 0);
    GVariant* value = g_variant_get_variant(boxed);
    std::optional<std::string> out;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return out;
  }

 private:
  GDBusConnection* peer_ = nullptr;
  std::string name_;
};

std::vector<std::string> labels(const std::vector<MenuEntry>& menu) {
  std::vector<std::string> out;
  for (const auto& e : menu) out.push_back(e.type == "separator" ? "-" : e.label);
  return out;
}

int id_of(const std::vector<MenuEntry>& menu, const std::string& label) {
  for (const auto& e : menu)
    if (e.label == label) return e.id;
  return -1;
}

}  // namespace

TEST(AyatanaTray, ATrayHostSeesTheMenuAndItsChoicesReachTheHandler) {
  if (!have_session()) GTEST_SKIP() << "needs a display and a session bus";
  test::TempDir dir("tray");
  auto failures = test::run_in_child([&]() -> std::string {
    if (!gtk_init_check(nullptr, nullptr)) return "no display";
    std::vector<std::string> chosen;
    platform::TrayOptions o;
    o.id = "tessaril-tray-test";
    o.tooltip = "Tessaril";
    o.pictures = {solid(16, 10), solid(16, 200)};
    o.menu = {{"status", platform::TrayItemKind::plain, "Watching for calls", false, false},
              {"", platform::TrayItemKind::separator, "", true, false},
              {"open", platform::TrayItemKind::plain, "Open Tessaril", true, false},
              {"auto", platform::TrayItemKind::check, "Record calls automatically", true, true},
              {"quit", platform::TrayItemKind::plain, "Quit Tessaril", true, false}};
    o.held = {{"update", platform::TrayItemKind::plain, "Download the new version", true, false}};
    o.on_menu = [&](const std::string& id) { chosen.push_back(id); };
    auto made = platform::ayatana::ayatana_tray_maker(dir / "run")(o);
    if (!made) return "not made: " + made.error();
    auto& tray = **made;
    std::string out;
    auto expect = [&](bool ok, const std::string& what) {
      if (!ok) out += what + "; ";
    };

    // The pictures are files of the program's own, drawn once.
    for (int i = 0; i < 2; ++i) {
      auto back = png_pixels(dir / "run" / ("tessaril-tray-test-tray-" + std::to_string(i) + ".png"));
      expect(back == o.pictures[i].rgba, "picture file " + std::to_string(i) + " reads back");
    }

    MenuClient host;
    const std::string item = "/org/ayatana/NotificationItem/tessaril_tray_test";
    const std::string menu_path = item + "/Menu";
    // The indicator exports its menu once the main loop has run.
    std::vector<MenuEntry> menu;
    pump_until([&] { return !(menu = host.layout(menu_path)).empty(); });
    expect(labels(menu) == std::vector<std::string>{"Watching for calls", "-", "Open Tessaril", "Record calls automatically",
                                                    "Quit Tessaril"},
           "menu as built");
    if (menu.size() == 5) {
      expect(!menu[0].enabled, "status disabled");
      expect(menu[3].toggle_state == 1, "check mark set");
    }
    expect(host.property(item, "Title") == "Tessaril", "title is the tooltip");
    expect(host.property(item, "IconName") == "tessaril-tray-test-tray-0", "first picture");
    expect(host.property(item, "IconThemePath") == (dir / "run").string(), "picture folder");

    // Choices: a plain entry, and a check entry whose mark the click flips.
    host.click(menu_path, id_of(menu, "Open Tessaril"));
    host.click(menu_path, id_of(menu, "Record calls automatically"));
    pump_until([&] { return chosen.size() >= 2; });
    expect(chosen == std::vector<std::string>{"open", "auto"}, "choices reach the handler");
    expect(tray.checked("auto") == false, "the click flipped the mark");
    // Set by the program: the host sees it, the handler is not told.
    expect(tray.set_checked("auto", true).has_value(), "set mark");
    expect(tray.set_text("status", "Recording: call").has_value(), "set text");
    expect(tray.set_enabled("quit", false).has_value(), "disable");
    expect(tray.insert("update", 1).has_value() && tray.in_menu("update"), "insert");
    expect(tray.set_tooltip("Tessaril: Recording: call").has_value(), "tooltip");
    expect(tray.show_picture(1).has_value(), "picture");
    pump_until([] { return false; }, 300ms);
    menu = host.layout(menu_path);
    expect(labels(menu) == std::vector<std::string>{"Recording: call", "Download the new version", "-", "Open Tessaril",
                                                    "Record calls automatically", "Quit Tessaril"},
           "menu after changes");
    if (menu.size() == 6) {
      expect(menu[4].toggle_state == 1, "mark set again");
      expect(!menu[5].enabled, "quit disabled");
    }
    expect(chosen.size() == 2, "programmatic changes are not choices");
    expect(host.property(item, "Title") == "Tessaril: Recording: call", "new title");
    expect(host.property(item, "IconName") == "tessaril-tray-test-tray-1", "second picture");

    expect(tray.remove("update").has_value() && !tray.in_menu("update"), "remove");
    expect(!tray.remove("update"), "remove twice fails");
    expect(tray.insert("update", 1).has_value(), "insert after remove");
    expect(!tray.set_text("nothing", "x"), "unknown entry");
    made->reset();
    return out;
  });
  EXPECT_EQ(failures, "");
}

TEST(AyatanaTray, TheSmallIconWidthComesFromTheDesktop) {
  if (!have_session()) GTEST_SKIP() << "needs a display";
  auto failures = test::run_in_child([]() -> std::string {
    if (!gtk_init_check(nullptr, nullptr)) return "no display";
    return platform::ayatana::small_icon_width() >= 16 ? "" : "small icon width";
  });
  EXPECT_EQ(failures, "");
}
