#include "platform/linux/libnotify_notifier.h"

#include "support/child_process.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

using namespace tessaril;
using namespace std::chrono_literals;

namespace {

// Runs the default main context until `done` or the limit.
template <typename Fn>
bool pump_until(Fn done, std::chrono::milliseconds limit = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A notification server of its own on a private session bus: it records what
// Notify was given and can report a click.
constexpr const char* server_xml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

struct FakeServer {
  std::atomic<int> notified{0};
  std::string app_name, summary, body, actions;
  std::optional<bool> suppress_sound;
  std::optional<std::string> desktop_entry;
  GDBusConnection* connection = nullptr;

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeServer*>(data);
    std::string m = method;
    if (m == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      GVariantIter *actions, *hints;
      gint32 timeout;
      g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
      self->app_name = app;
      self->summary = summary;
      self->body = body;
      const gchar* action;
      while (g_variant_iter_next(actions, "&s", &action)) self->actions += std::string(action) + ";";
      const gchar* key;
      GVariant* value;
      while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
        std::string k = key;
        if (k == "suppress-sound" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
          self->suppress_sound = g_variant_get_boolean(value);
        if (k == "desktop-entry" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
          self->desktop_entry = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
      }
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      self->notified++;
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    } else if (m == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void emit(const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  signal, args, nullptr);
  }
};

}  // namespace

TEST(LibnotifyNotifier, ShowsSilentlyAndAClickRunsTheHandlerOnTheMainThread) {
  // In a child process of its own: the private bus must be the session bus
  // of every GLib connection the notifier makes.
  auto failures = test::run_in_child([]() -> std::string {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    FakeServer server;
    GError* error = nullptr;
    server.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!server.connection) return "no private bus";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(server_xml, nullptr);
    GDBusInterfaceVTable vtable{FakeServer::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(server.connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                      &server, nullptr, nullptr);
    bool owned = false;
    g_bus_own_name_on_connection(server.connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                 [](GDBusConnection*, const gchar*, gpointer d) { *static_cast<bool*>(d) = true; },
                                 nullptr, &owned, nullptr);
    if (!pump_until([&] { return owned; })) return "the fake server did not get its name";

    auto notifier = platform::libnotify::make_libnotify_notifier("Tessaril", "com.tessaril.desktop");
    const auto main_thread = std::this_thread::get_id();
    std::atomic<int> clicks{0};
    std::atomic<bool> clicked_on_main{false};
    std::atomic<bool> shown{false};
    std::string show_error;
    // Shown from another thread, as the blocking pool does.
    std::thread pool([&] {
      auto r = notifier->show({"Tessaril is still running", "It stays in the tray."}, [&] {
        clicks++;
        clicked_on_main = std::this_thread::get_id() == main_thread;
      });
      if (!r) show_error = r.error();
      shown = true;
    });
    bool done = pump_until([&] { return shown.load(); });
    pool.join();
    if (!done || !show_error.empty()) return "not shown: " + show_error;

    std::string out;
    if (server.summary != "Tessaril is still running" || server.body != "It stays in the tray.") out += "texts; ";
    if (server.app_name != "Tessaril") out += "app name " + server.app_name + "; ";
    if (server.suppress_sound != true) out += "not silent; ";
    if (server.desktop_entry != "com.tessaril.desktop") out += "desktop entry; ";
    if (server.actions.rfind("default;", 0) != 0) out += "no default action: " + server.actions + "; ";

    server.emit("ActionInvoked", g_variant_new("(us)", 7u, "default"));
    if (!pump_until([&] { return clicks.load() == 1; })) out += "the click did not arrive; ";
    if (!clicked_on_main) out += "the click ran off the main thread; ";
    // Another notification's action is not ours.
    server.emit("ActionInvoked", g_variant_new("(us)", 8u, "default"));
    server.emit("NotificationClosed", g_variant_new("(uu)", 7u, 2u));
    pump_until([] { return false; }, 200ms);
    if (clicks != 1) out += "clicks counted " + std::to_string(clicks.load()) + "; ";

    g_dbus_node_info_unref(node);
    g_object_unref(server.connection);
    // Stopped rather than taken down: the notifier's connection lives as long as the process.
    g_test_dbus_stop(bus);
    return out;
  });
  EXPECT_EQ(failures, "");
}

TEST(LibnotifyNotifier, TheSessionsNotificationDaemonShowsIt) {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs a display and a session bus with a notification daemon";
  auto failures = test::run_in_child([]() -> std::string {
    // Every notification the daemon holds: shown, waiting or in its history.
    auto held = [] {
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      GVariant* all = g_dbus_connection_call_sync(
          bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Properties",
          "GetAll", g_variant_new("(s)", "org.dunstproject.cmd0"), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
          2000, nullptr, nullptr);
      guint32 total = 0;
      if (all) {
        GVariant* dict = g_variant_get_child_value(all, 0);
        for (const char* key : {"displayedLength", "waitingLength", "historyLength"}) {
          guint32 n = 0;
          if (g_variant_lookup(dict, key, "u", &n)) total += n;
        }
        g_variant_unref(dict);
        g_variant_unref(all);
      }
      g_object_unref(bus);
      return total;
    };
    const guint32 before = held();
    auto notifier = platform::libnotify::make_libnotify_notifier("Tessaril", "com.tessaril.desktop");
    std::atomic<bool> shown{false};
    std::string show_error;
    std::thread pool([&] {
      auto r = notifier->show({"Tessaril is still running", "It stays in the tray."}, [] {});
      if (!r) show_error = r.error();
      shown = true;
    });
    pump_until([&] { return shown.load(); });
    pool.join();
    if (!show_error.empty()) return "not shown: " + show_error;
    if (!pump_until([&] { return held() > before; })) return "the daemon does not hold it";
    return "";
  });
  EXPECT_EQ(failures, "");
}
