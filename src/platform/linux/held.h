#pragma once
// One reference to a WebKit, JavaScriptCore or GDK object, owned: given back
// exactly once, when the holder goes or is reset, never twice and never
// forgotten. Taking and giving back happen on the main thread only (the
// main-thread check, main_thread.h, stops anything else); the place it was
// taken is named when it is given back on the wrong thread.
//
//   // a new reference ("transfer full"):
//   auto value = Held<JSCValue>::adopt(jsc_value_object_get_property(message, "cmd"));
//   // one of its own to an object the caller only borrows:
//   auto reply = Held<WebKitScriptMessageReply>::share(raw);
#include "platform/linux/main_thread.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webkit2/webkit2.h>

#include <source_location>
#include <utility>

namespace tessaril::platform::gtk {

template <typename T>
struct GObjectRefs {
  static T* ref(T* object) { return static_cast<T*>(g_object_ref(object)); }
  static void unref(T* object) { g_object_unref(object); }
};

// How each kind of object is referenced; a kind without an entry cannot be
// held. There is none for a script context on purpose: this side makes no
// script context and no script value of its own, it only reads the values
// WebKit hands it (webkit_bridge.cpp says why).
template <typename T>
struct Refs;
template <> struct Refs<JSCValue> : GObjectRefs<JSCValue> {};
template <> struct Refs<WebKitUserContentManager> : GObjectRefs<WebKitUserContentManager> {};
template <> struct Refs<WebKitPolicyDecision> : GObjectRefs<WebKitPolicyDecision> {};
template <> struct Refs<WebKitURISchemeResponse> : GObjectRefs<WebKitURISchemeResponse> {};
template <> struct Refs<GdkPixbuf> : GObjectRefs<GdkPixbuf> {};
template <>
struct Refs<WebKitScriptMessageReply> {
  static WebKitScriptMessageReply* ref(WebKitScriptMessageReply* r) { return webkit_script_message_reply_ref(r); }
  static void unref(WebKitScriptMessageReply* r) { webkit_script_message_reply_unref(r); }
};
template <>
struct Refs<WebKitUserScript> {
  static WebKitUserScript* ref(WebKitUserScript* s) { return webkit_user_script_ref(s); }
  static void unref(WebKitUserScript* s) { webkit_user_script_unref(s); }
};
template <>
struct Refs<WebKitSecurityOrigin> {
  static WebKitSecurityOrigin* ref(WebKitSecurityOrigin* o) { return webkit_security_origin_ref(o); }
  static void unref(WebKitSecurityOrigin* o) { webkit_security_origin_unref(o); }
};

template <typename T>
class Held {
 public:
  Held() = default;
  // Takes over a reference the caller was given; null holds nothing.
  [[nodiscard]] static Held adopt(T* object, const std::source_location& where = std::source_location::current()) {
    require_main_thread(where);
    return Held(object, where);
  }
  // Takes a reference of its own to an object the caller only borrows.
  [[nodiscard]] static Held share(T* object, const std::source_location& where = std::source_location::current()) {
    require_main_thread(where);
    return Held(object ? Refs<T>::ref(object) : nullptr, where);
  }

  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Held(Held&& other) noexcept : object_(std::exchange(other.object_, nullptr)), taken_at_(other.taken_at_) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
      taken_at_ = other.taken_at_;
    }
    return *this;
  }
  ~Held() { reset(); }

  // Gives the reference back now.
  void reset() {
    if (!object_) return;
    require_main_thread(taken_at_);
    Refs<T>::unref(std::exchange(object_, nullptr));
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  Held(T* object, const std::source_location& where) : object_(object), taken_at_(where) {}
  T* object_ = nullptr;
  std::source_location taken_at_{};
};

}  // namespace tessaril::platform::gtk
