#pragma once
// The page bridge on WebKitGTK: the global `window.__TESSARIL_BRIDGE__` of
// every page, and the way its calls reach the shell's page-call handler with
// the calling web view and the caller's origin as the engine knows it.
#include "platform/page_call.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace tessaril::platform::gtk {

// The isolated script world of the bridge: page events are handed to it, and
// it alone decides whether the page in the view may hear them.
inline constexpr const char* bridge_world = "tessaril-bridge";

// The shell's one page-call handler, shared by the bridges of all web views;
// read, replaced and given up on the main thread only.
struct PageCallTarget {
  PageCallHandler handler;
};

// Installs the bridge on a web view's own user content manager, before the
// view loads anything. `window` and `webview` are the labels that calls from
// this view carry; `view` is read for its address at each call.
void attach_page_bridge(WebKitUserContentManager* content, WebKitWebView* view, std::string window,
                        std::string webview, std::shared_ptr<PageCallTarget> target);

}  // namespace tessaril::platform::gtk
