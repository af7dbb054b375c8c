// The page bridge on WebKitGTK.
//
// Who is calling. A call is accepted only from the top frame of a web view,
// and the caller's origin is the one the engine knows at the moment of the
// call. Two ways give that on WebKitGTK; this is the one taken:
//
//   - A script message handler with reply, registered in an isolated script
//     world ("tessaril-bridge"), with a relay script injected into that world
//     of the top frame only. No other frame has the world, and the page's own
//     scripts (the main world) cannot reach into it: `window.webkit` does not
//     exist there, and the world's `location` is its own wrapper, so the origin
//     the relay reads cannot be faked by the page (redefining `location.origin`,
//     `pushState` to another origin and `document.domain` all fail or change
//     nothing). As a second check the origin of the view's current address
//     must agree, so a message still on its way from a page that the view has
//     just left is not credited to the next one.
//   - A web-process extension could read the calling frame directly, but it
//     is a module loaded into every web process, and its call-time check of
//     the top frame needs API deprecated in this WebKit.
//
// What does not work: a handler in the page's own world, which every frame
// (cross-origin iframes too) can reach and post any origin through; and a
// secret handed to the top frame, which a foreign page loaded into that same
// frame receives as well. So the check never trusts anything the page says.
//
// The page side: the main world gets `__TESSARIL_BRIDGE__` (invoke, listen,
// emit, and the page's own window position), which talks to the relay through
// DOM events carrying JSON text. In a sub-frame the same object refuses every
// call at once with the refusal text: nothing native hears a sub-frame.
// Page events are evaluated into the relay's world, which passes on only the
// events whose listening the native check allowed to this document.
//
// The way back. Every answer is JSON text handed to WebKit as the reply's
// error message, which reaches the relay as the message of the rejection, and
// the relay settles the page's promise from it. No script value is made on
// this side: WebKit reads a reply value with a script context of its own (one
// it replaces after ten idle seconds), and a value of any other context, read
// there, shares its strings across two script engines whose collectors free
// them on their own; that frees a string twice, and WebKit's allocator ends the
// process later, far from here. Text is copied by WebKit and owned by nobody
// else.
#include "platform/linux/webkit_bridge.h"
#include "platform/linux/held.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/webkit_origin.h"
#include "runtime/log.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace tessaril::platform::gtk {
namespace {

constexpr const char* handler_name = "tessaril";

// The main world of every frame, before any script of the page.
constexpr const char* api_script = R"js((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__TESSARIL_BRIDGE__')) return;
  const doc = document;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const Event = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const on = EventTarget.prototype.addEventListener;
  const freeze = Object.freeze;
  const Text = String;
  const Bytes = Uint8Array;
  const Buffer = ArrayBuffer;
  const isView = ArrayBuffer.isView;
  const toList = Array.from;
  const Waiting = Map;
  const later = setTimeout;

  const refuse = (key) => Promise.reject('Command ' + Text(key) + ' not allowed by ACL');
  let bridge;
  if (window.top !== window) {
    bridge = {
      invoke: (command) => refuse(command),
      listen: () => () => {},  // never hears anything
      emit: () => refuse('event:emit'),
      window: freeze({
        outerPosition: () => refuse('window:outer_position'),
        setPosition: () => refuse('window:set_position'),
      }),
    };
  } else {
    let last = 0;
    const waiting = new Waiting();
    const heard = new Waiting();  // event name -> (listener id -> handler)
    on.call(doc, '__tessaril_res', (e) => {
      let m;
      try { m = parse(e.detail); } catch (_) { return; }
      const w = m && waiting.get(m.id);
      if (!w) return;
      waiting.delete(m.id);
      if (m.ok) w.resolve(m.value); else w.reject(m.error);
    });
    on.call(doc, '__tessaril_evt', (e) => {
      let m;
      try { m = parse(e.detail); } catch (_) { return; }
      const handlers = m && heard.get(m.event);
      if (!handlers) return;
      for (const [id, handler] of handlers) {
        try { handler({ event: m.event, id, payload: m.payload }); } catch (err) { later(() => { throw err; }); }
      }
    });
    const call = (command, args) => new Promise((resolve, reject) => {
      const id = ++last;
      let request;
      if (args instanceof Buffer || isView(args)) {
        const bytes = args instanceof Buffer ? new Bytes(args) : new Bytes(args.buffer, args.byteOffset, args.byteLength);
        request = { id, cmd: Text(command), bytes: toList(bytes) };
      } else {
        request = { id, cmd: Text(command), args: args === undefined ? {} : args };
      }
      let detail;
      try { detail = stringify(request); } catch (err) { reject(Text(err && err.message || err)); return; }
      waiting.set(id, { resolve, reject });
      dispatch.call(doc, new Event('__tessaril_req', { detail }));
    });
    // Gives the function that stops listening at once; the handler hears
    // events only once the native side has allowed this page to listen.
    const listen = (event, handler) => {
      const name = Text(event);
      const id = ++last;
      if (!heard.has(name)) heard.set(name, new Waiting());
      heard.get(name).set(id, handler);
      const drop = () => {
        const handlers = heard.get(name);
        if (handlers && handlers.delete(id) && handlers.size === 0) heard.delete(name);
      };
      const unlisten = () => call('event:unlisten', { event: name }).then(() => undefined, () => undefined);
      let state = 'asking';
      call('event:listen', { event: name }).then(() => {
        if (state === 'stopped') unlisten(); else state = 'granted';
      }, () => {
        state = 'refused';
        drop();
      });
      return () => {
        if (state === 'stopped') return;
        const was = state;
        state = 'stopped';
        drop();
        if (was === 'granted') unlisten();
      };
    };
    bridge = {
      invoke: (command, args) => call(command, args),
      listen,
      emit: (event, payload) => call('event:emit', { event, payload: payload === undefined ? null : payload }),
      window: freeze({
        outerPosition: () => call('window:outer_position', {}),
        setPosition: (position) => call('window:set_position', { x: position && position.x, y: position && position.y }),
      }),
    };
  }
  Object.defineProperty(window, '__TESSARIL_BRIDGE__', { value: freeze(bridge), enumerable: false, configurable: false, writable: false });
})();)js";

// The bridge's isolated world of the top frame only.
constexpr const char* relay_script = R"js((function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const native = handlers && handlers.tessaril;
  if (!native) return;
  const doc = document;
  const listening = new Map();  // event name -> listens the native side allowed
  const answer = (id, m) => {
    m.id = id;
    doc.dispatchEvent(new CustomEvent('__tessaril_res', { detail: JSON.stringify(m) }));
  };
  doc.addEventListener('__tessaril_req', (e) => {
    if (typeof e.detail !== 'string') return;
    let req;
    try { req = JSON.parse(e.detail); } catch (_) { return; }
    if (!req || typeof req.id !== 'number' || typeof req.cmd !== 'string') return;
    const bytes = Array.isArray(req.bytes);
    const payload = bytes ? JSON.stringify(req.bytes) : ('args' in req ? JSON.stringify(req.args) : '{}');
    const event = req.args && typeof req.args.event === 'string' ? req.args.event : null;
    // The native answer is the JSON text of {ok, value} or {ok, error}, given
    // as the rejection's message; anything else is the engine's own failure.
    const settle = (text, otherwise) => {
      let m;
      try { m = JSON.parse(text); } catch (_) { m = null; }
      if (!m || typeof m !== 'object' || typeof m.ok !== 'boolean') m = { ok: false, error: otherwise };
      if (m.ok && event !== null && req.cmd === 'event:listen') {
        listening.set(event, (listening.get(event) || 0) + 1);
      } else if (m.ok && event !== null && req.cmd === 'event:unlisten' && listening.has(event)) {
        const left = listening.get(event) - 1;
        if (left > 0) listening.set(event, left); else listening.delete(event);
      }
      answer(req.id, m);
    };
    native.postMessage({ cmd: req.cmd, origin: location.origin, bytes, payload }).then(
      () => settle(null, 'The command did not answer.'),
      (err) => {
        const text = err && typeof err.message === 'string' ? err.message : String(err);
        settle(text, text || 'The command did not answer.');
      });
  });
  window.__tessarilDeliverEvent = (event, payload) => {
    if (!listening.has(event)) return;
    doc.dispatchEvent(new CustomEvent('__tessaril_evt', { detail: JSON.stringify({ event, payload }) }));
  };
})();)js";

// Whether the view that messages come from still stands. Its pointer is a
// weak one: WebKit clears it when the view is destroyed, and the bridge
// clears it when it is taken down, so no answer reaches a view that is gone.
struct ViewLife {
  WebKitWebView* view = nullptr;
};

struct Binding {
  std::string window;
  std::string webview;
  std::shared_ptr<ViewLife> life;
  std::shared_ptr<PageCallTarget> target;
};

void free_binding(gpointer data, GClosure*) {
  require_main_thread();
  auto* binding = static_cast<Binding*>(data);
  auto& life = *binding->life;
  if (life.view) g_object_remove_weak_pointer(G_OBJECT(life.view), reinterpret_cast<gpointer*>(&life.view));
  life.view = nullptr;
  delete binding;
}

std::string origin_of(const char* uri) {
  if (uri == nullptr) return {};
  return engine_origin(uri).value_or("");
}

// A text member of the message, read with its length; none when absent, of
// another kind, or holding a NUL (a C string would end there, and the text
// checked would not be the text the page sent).
bool text_member(JSCValue* message, const char* name, std::string& out) {
  auto value = Held<JSCValue>::adopt(jsc_value_object_get_property(message, name));
  if (!value || !jsc_value_is_string(value.get())) return false;
  GBytes* bytes = jsc_value_to_string_as_bytes(value.get());
  gsize size = 0;
  const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  out.assign(data ? data : "", data ? size : 0);
  if (bytes) g_bytes_unref(bytes);
  return out.find('\0') == std::string::npos;
}

bool bool_member(JSCValue* message, const char* name) {
  auto value = Held<JSCValue>::adopt(jsc_value_object_get_property(message, name));
  return value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
}

std::string envelope(bool ok, const std::string& text) {
  if (ok) return "{\"ok\":true,\"value\":" + (text.empty() ? std::string("null") : text) + "}";
  nlohmann::json error = {{"ok", false}, {"error", text}};
  return error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One script message's way back to its page: answered exactly once, on the
// main thread, and only while its view stands. Made, answered and destroyed
// on the main thread alone (its holders check it).
class ReplySlot {
 public:
  ReplySlot(WebKitScriptMessageReply* reply, std::shared_ptr<ViewLife> life)
      : reply_(Held<WebKitScriptMessageReply>::share(reply)), life_(std::move(life)) {}
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  void answer(const std::string& text) {
    require_main_thread();
    if (!reply_) {
      log::get("platform")->error("a page call was answered twice; the second answer is dropped");
      return;
    }
    // Taken out first: whatever happens next, this reply is never answered again.
    Held<WebKitScriptMessageReply> reply = std::move(reply_);
    if (!life_->view) return;  // the view is gone: the reply goes back unanswered
    // As text, never as a script value (see the top of this file).
    webkit_script_message_reply_return_error_message(reply.get(), text.c_str());
  }

 private:
  Held<WebKitScriptMessageReply> reply_;
  std::shared_ptr<ViewLife> life_;
};

// The answer on its way to the main thread; the slot goes with it, so the
// slot's last owner is always the main thread.
struct Delivery {
  std::unique_ptr<ReplySlot> slot;
  std::string text;
};

PageReply reply_through(std::unique_ptr<ReplySlot> made) {
  // PageReply's sink is copyable; the slot rides in a shared cell that the one
  // call of the sink empties (PageReply calls it once, then drops it).
  auto cell = std::make_shared<std::unique_ptr<ReplySlot>>(std::move(made));
  return PageReply([cell](bool ok, std::string text) {
    auto* delivery = new Delivery{std::move(*cell), envelope(ok, text)};
    auto deliver = [](gpointer data) -> gboolean {
      auto* d = static_cast<Delivery*>(data);
      if (d->slot) d->slot->answer(d->text);
      return G_SOURCE_REMOVE;
    };
    auto done = [](gpointer data) { delete static_cast<Delivery*>(data); };
    // At once on the main thread; from elsewhere, queued to it. (Not
    // g_main_context_invoke: between two turns of the loop it would run the
    // answer on the calling thread.)
    if (on_main_thread()) {
      deliver(delivery);
      done(delivery);
    } else {
      g_idle_add_full(G_PRIORITY_DEFAULT, deliver, delivery, done);
    }
  });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  require_main_thread();
  auto* binding = static_cast<Binding*>(data);
  PageReply answer = reply_through(std::make_unique<ReplySlot>(reply, binding->life));

  PageCall call;
  call.window = binding->window;
  call.webview = binding->webview;
  std::string claimed_origin;
  if (!jsc_value_is_object(message) || !text_member(message, "cmd", call.command) ||
      !text_member(message, "origin", claimed_origin) || !text_member(message, "payload", call.payload)) {
    answer.reject("The page bridge could not read this call.");
    return TRUE;
  }
  call.bytes = bool_member(message, "bytes");
  // The relay's world read the origin; the view's address must agree with it.
  WebKitWebView* view = binding->life->view;
  const std::string view_origin = view ? origin_of(webkit_web_view_get_uri(view)) : std::string();
  call.origin = (claimed_origin == view_origin && claimed_origin != "null") ? view_origin : std::string();

  auto target = binding->target;
  if (!target || !target->handler) {
    answer.reject("Command " + call.command + " not allowed by ACL");  // nothing is granted yet
    return TRUE;
  }
  target->handler(std::move(call), std::move(answer));
  return TRUE;
}

void add_script(WebKitUserContentManager* content, const char* source, WebKitUserContentInjectedFrames frames,
                const char* world) {
  auto script = Held<WebKitUserScript>::adopt(
      world ? webkit_user_script_new_for_world(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

}  // namespace

void attach_page_bridge(WebKitUserContentManager* content, WebKitWebView* view, std::string window,
                        std::string webview, std::shared_ptr<PageCallTarget> target) {
  require_main_thread();
  auto life = std::make_shared<ViewLife>(ViewLife{view});
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&life->view));
  auto* binding = new Binding{std::move(window), std::move(webview), std::move(life), std::move(target)};
  g_signal_connect_data(content, "script-message-with-reply-received::tessaril", G_CALLBACK(on_message), binding,
                        free_binding, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, bridge_world);
  add_script(content, relay_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, bridge_world);
  add_script(content, api_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
}

}  // namespace tessaril::platform::gtk
