// Web views: a WebKitWebView per web view, each with its own user content
// manager (its scripts are its own), all on the default web context, where
// the local page schemes are registered.
#include "platform/linux/gtk_internal.h"
#include "platform/linux/webkit_drawing.h"
#include "platform/linux/webkit_errors.h"
#include "platform/linux/glib_error.h"
#include "platform/linux/held.h"
#include "platform/linux/webkit_origin.h"

#include <nlohmann/json.hpp>

namespace tessaril::platform::gtk {

namespace {

GdkRGBA to_gdk(const Rgba& c) {
  return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
}

// Asks the view's filter; true when it lets the navigation go on.
bool ask(WebViewEntry* entry, const char* uri) {
  auto handler = entry->options.on_navigation;
  return !handler || handler(uri ? uri : "") == NavigationAnswer::allow;
}

// WebKit asks about every frame's navigations alike and cannot tell a frame's
// from the top-level document's until the answer arrives. So a user's
// navigation (a link, a form, history, reload) is put to the filter when it
// starts, before anything is sent; any other (a script's, the program's own,
// a frame loading its page) is put to it when the top-level document's answer
// arrives, and frames are left alone.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  require_main_thread();
  auto* entry = static_cast<WebViewEntry*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto handler = entry->options.on_new_window;
    webkit_policy_decision_ignore(decision);
    if (handler) handler(uri);
    return TRUE;
  }
  if (!entry->options.on_navigation) return FALSE;
  // The handler may run a nested loop or touch the view.
  const auto held = Held<WebKitPolicyDecision>::share(decision);
  gboolean decided = FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER) {
      const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (ask(entry, uri.c_str())) {
        entry->asked = uri;
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      decided = TRUE;
    }
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      const std::string uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
      const bool asked = uri == entry->asked;
      entry->asked.clear();
      if (!asked && !ask(entry, uri.c_str())) {
        webkit_policy_decision_ignore(decision);
        decided = TRUE;
      }
    }
  }
  return decided;
}

// After a failure the engine loads its own error page at the failing
// address, with load events of its own; those are not told.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  require_main_thread();
  auto* entry = static_cast<WebViewEntry*>(data);
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* raw = webkit_web_view_get_uri(view);
  const std::string uri = raw ? raw : "";
  if (event == WEBKIT_LOAD_STARTED) {
    const bool error_page = !entry->error_page_for.empty() && uri == entry->error_page_for;
    entry->error_page_for.clear();
    entry->in_error_page = error_page;
    if (error_page) return;
  } else if (entry->in_error_page) {
    entry->in_error_page = false;
    if (auto next = std::exchange(entry->load_after_error_page, std::nullopt))
      webkit_web_view_load_uri(view, next->c_str());
    return;
  }
  auto handler = entry->options.on_load;
  if (handler) handler(event == WEBKIT_LOAD_STARTED ? LoadStage::started : LoadStage::finished, uri);
}

gboolean on_tls_errors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags errors, gpointer data) {
  static_cast<WebViewEntry*>(data)->tls_errors = errors;
  return FALSE;  // the load fails, and says so next
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  require_main_thread();
  auto* entry = static_cast<WebViewEntry*>(data);
  if (entry->in_error_page) return FALSE;  // the error page itself, stopped
  const auto status = web_error_status(error, std::exchange(entry->tls_errors, GTlsCertificateFlags(0)));
  const std::string uri = failing_uri ? failing_uri : "";
  // The engine shows its error page next for every failure but these.
  const bool quiet = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                     g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
                     g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
  if (!quiet) entry->error_page_for = uri;
  auto handler = entry->options.on_load_failed;
  if (handler) handler(LoadFailure{uri, status, error ? error->message : ""});
  return FALSE;  // the engine shows its own error page
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_view_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WebViewEntry*>(data);
  entry->impl->forget_webview(entry);
}

void relayout(GtkShell::Impl* impl, const WebViewEntry* entry) {
  if (auto* window = impl->window(entry->window)) gtk_widget_queue_resize(window->overlay);
}

template <typename Fn>
Result<> with_webview(GtkShell::Impl* impl, const std::string& label, const CallerPlace& caller, Fn fn,
                      const std::source_location& operation = std::source_location::current()) {
  return impl->call(caller, [impl, label, fn]() -> Result<> {
    auto* entry = impl->webview(label);
    if (!entry) return tl::unexpected(no_webview(label));
    fn(entry);
    return {};
  }, operation);
}

std::string event_script(const std::string& event, const std::string& payload_json) {
  const auto name = nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "(function(){var d=window.__tessarilDeliverEvent;if(typeof d===\"function\")d(" + name + "," +
         payload_json + ");})()";
}

void evaluate(WebKitWebView* view, const std::string& script, const char* world) {
  require_main_thread();
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), world, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace

// GTK gives a window's keyboard to its focus widget, which it chooses only
// when the window is first shown (a web view added later has none until it is
// clicked) and lets go when that widget is hidden.
void GtkShell::Impl::keep_keyboard(WindowEntry* window) {
  require_main_thread();
  if (GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window->window)); focus && gtk_widget_get_visible(focus))
    return;
  WebViewEntry* largest = nullptr;
  double most = -1;
  for (auto& [label, view] : webviews) {
    if (view->window != window->label || !gtk_widget_get_visible(GTK_WIDGET(view->view))) continue;
    const double area = std::max(view->bounds.width, 0.0) * std::max(view->bounds.height, 0.0);
    if (area > most) {
      most = area;
      largest = view.get();
    }
  }
  if (largest) gtk_widget_grab_focus(GTK_WIDGET(largest->view));
}

void GtkShell::Impl::forget_webview(WebViewEntry* entry) {
  g_signal_handlers_disconnect_by_data(entry->view, entry);
  webviews.erase(entry->label);
}

Result<> GtkShell::add_webview(const std::string& window_label, const WebViewOptions& o, CallerPlace caller) {
  return impl_->call(caller, [impl = impl_.get(), window_label, o]() -> Result<> {
    auto* window = impl->window(window_label);
    if (!window) return tl::unexpected(no_window(window_label));
    if (impl->webview(o.label)) return tl::unexpected(Error("a web view labelled " + o.label + " already exists"));

    // The view takes a reference of its own to its user content manager.
    const auto content = Held<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                              "user-content-manager", content.get(), nullptr));
    // The bridge comes first, so the view's own scripts find it.
    attach_page_bridge(content.get(), view, window_label, o.label, impl->page_calls);
    for (const auto& s : o.scripts) {
      const auto frames = s.frames == ScriptFrames::top_frame ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                              : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
      const auto script = Held<WebKitUserScript>::adopt(
          s.world.empty()
              ? webkit_user_script_new(s.source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                       nullptr)
              : webkit_user_script_new_for_world(s.source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 s.world.c_str(), nullptr, nullptr));
      webkit_user_content_manager_add_script(content.get(), script.get());
    }
    const GdkRGBA background = to_gdk(o.background);
    webkit_web_view_set_background_color(view, &background);
    choose_drawing(window->window, view);

    auto entry = std::make_unique<WebViewEntry>();
    entry->impl = impl;
    entry->label = o.label;
    entry->window = window_label;
    entry->view = view;
    entry->bounds = o.bounds;
    entry->options = o;
    auto* raw = entry.get();
    impl->webviews.emplace(o.label, std::move(entry));

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), raw);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), raw);
    g_signal_connect(view, "create", G_CALLBACK(on_create), raw);
    g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), raw);
    gtk_overlay_add_overlay(GTK_OVERLAY(window->overlay), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    impl->raise_areas(window);
    impl->keep_keyboard(window);
    relayout(impl, raw);
    if (!o.url.empty()) webkit_web_view_load_uri(view, o.url.c_str());
    return {};
  });
}

bool GtkShell::has_webview(const std::string& label, CallerPlace caller) const {
  return impl_->call(caller, [impl = impl_.get(), label] { return impl->webview(label) != nullptr; });
}

Result<> GtkShell::set_webview_bounds(const std::string& label, const LogicalRect& bounds, CallerPlace caller) {
  return with_webview(impl_.get(), label, caller, [bounds](WebViewEntry* e) {
    e->bounds = bounds;
    relayout(e->impl, e);
  });
}

Result<> GtkShell::show_webview(const std::string& label, CallerPlace caller) {
  return with_webview(impl_.get(), label, caller, [](WebViewEntry* e) {
    gtk_widget_show(GTK_WIDGET(e->view));
    if (auto* window = e->impl->window(e->window)) e->impl->keep_keyboard(window);
  });
}

Result<> GtkShell::hide_webview(const std::string& label, CallerPlace caller) {
  return with_webview(impl_.get(), label, caller, [](WebViewEntry* e) {
    gtk_widget_hide(GTK_WIDGET(e->view));  // lets go of the keyboard if it had it
    if (auto* window = e->impl->window(e->window)) e->impl->keep_keyboard(window);
  });
}

Result<> GtkShell::focus_webview(const std::string& label, CallerPlace caller) {
  return with_webview(impl_.get(), label, caller, [](WebViewEntry* e) { gtk_widget_grab_focus(GTK_WIDGET(e->view)); });
}

Result<> GtkShell::load_url(const std::string& label, const std::string& url, CallerPlace caller) {
  return with_webview(impl_.get(), label, caller, [url](WebViewEntry* e) {
    if (!e->error_page_for.empty() || e->in_error_page) {
      e->load_after_error_page = url;
      return;
    }
    webkit_web_view_load_uri(e->view, url.c_str());
  });
}

Result<std::string> GtkShell::webview_url(const std::string& label, CallerPlace caller) const {
  return impl_->call(caller, [impl = impl_.get(), label]() -> Result<std::string> {
    auto* entry = impl->webview(label);
    if (!entry) return tl::unexpected(no_webview(label));
    const char* uri = webkit_web_view_get_uri(entry->view);
    return std::string(uri ? uri : "");
  });
}

std::optional<std::string> GtkShell::origin_of(const std::string& address) const { return engine_origin(address); }

Result<> GtkShell::evaluate_script(const std::string& label, const std::string& script, CallerPlace caller) {
  return with_webview(impl_.get(), label, caller, [script](WebViewEntry* e) { evaluate(e->view, script, nullptr); });
}

Result<> GtkShell::evaluate_script_for_result(const std::string& label, const std::string& script,
                                              std::function<void(Result<std::string>)> done, CallerPlace caller) {
  return with_webview(impl_.get(), label, caller, [script, done](WebViewEntry* e) {
    auto* held = new std::function<void(Result<std::string>)>(done);
    webkit_web_view_evaluate_javascript(
        e->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(Result<std::string>)>> finish(
              static_cast<std::function<void(Result<std::string>)>*>(data));
          GError* error = nullptr;
          const auto value =
              Held<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
          Result<std::string> outcome;
          if (!value) {
            outcome = tl::unexpected(Error(error ? error->message : "the script gave no result"));
          } else {
            char* json = jsc_value_to_json(value.get(), 0);
            outcome = std::string(json ? json : "null");  // undefined has no JSON form
            g_free(json);
          }
          if (error) g_error_free(error);
          if (*finish) (*finish)(std::move(outcome));
        },
        held);
  });
}

Result<LogicalRect> GtkShell::webview_bounds(const std::string& label, CallerPlace caller) const {
  return impl_->call(caller, [impl = impl_.get(), label]() -> Result<LogicalRect> {
    auto* entry = impl->webview(label);
    if (!entry) return tl::unexpected(no_webview(label));
    return entry->bounds;
  });
}

Result<> GtkShell::emit_to(const std::string& label, const std::string& event, const std::string& payload_json,
                           CallerPlace caller) {
  const auto script = event_script(event, payload_json);
  return with_webview(impl_.get(), label, caller,
                      [script](WebViewEntry* e) { evaluate(e->view, script, bridge_world); });
}

Result<> GtkShell::emit_all(const std::string& event, const std::string& payload_json, CallerPlace caller) {
  return impl_->call(caller, [impl = impl_.get(), script = event_script(event, payload_json)]() -> Result<> {
    for (auto& [label, entry] : impl->webviews) evaluate(entry->view, script, bridge_world);
    return {};
  });
}

void GtkShell::set_page_call_handler(PageCallHandler handler, CallerPlace caller) {
  impl_->call(caller, [impl = impl_.get(), handler = std::move(handler)]() mutable {
    impl->page_calls->handler = std::move(handler);
    return true;
  });
}

Result<> GtkShell::clear_website_data(const std::string& label, std::function<void(Result<>)> done,
                                      CallerPlace caller) {
  return with_webview(impl_.get(), label, caller, [done](WebViewEntry* e) {
    auto* held = new std::function<void(Result<>)>(done);
    webkit_website_data_manager_clear(
        webkit_web_view_get_website_data_manager(e->view), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* manager, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(Result<>)>> finish(static_cast<std::function<void(Result<>)>*>(data));
          GError* error = nullptr;
          Result<> outcome;
          if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error)) {
            outcome = tl::unexpected(glib::take_error(error, "the website data could not be cleared"));
          } else if (error) {
            g_error_free(error);
          }
          if (*finish) (*finish)(outcome);
        },
        held);
  });
}

// ---- local page schemes --------------------------------------------------------

namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
  require_main_thread();
  const auto& handler = *static_cast<SchemeHandler*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const SchemeResponse answer = handler(SchemeRequest{uri ? uri : "", path ? path : ""});

  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  const auto response = Held<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size())));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  if (!answer.mime_type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), answer.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

Result<> GtkShell::register_uri_scheme(const std::string& scheme, SchemeHandler handler, CallerPlace caller) {
  return impl_->call(caller, [impl = impl_.get(), scheme, handler]() -> Result<> {
    if (impl->schemes.count(scheme)) return tl::unexpected(Error("the scheme " + scheme + " is already served"));
    auto held = std::make_shared<SchemeHandler>(handler);
    impl->schemes.emplace(scheme, held);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, held.get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());
    return {};
  });
}

}  // namespace tessaril::platform::gtk
