#pragma once
// Page calls made by a test as a page would make them, with the answer kept.
#include "platform/page_call.h"

#include <memory>
#include <optional>
#include <string>

namespace tessaril::test {

// Where a page's call comes from: the program's own pages, the portal.
inline constexpr const char* local = "tessaril-app://app";
inline constexpr const char* portal_origin = "https://app.tessaril.example";

struct PageAnswer {
  bool ok = false;
  std::string text;  // the result's JSON, or the error text
};

// A reply whose answer lands in the returned slot.
inline std::pair<platform::PageReply, std::shared_ptr<std::optional<PageAnswer>>> captured_reply() {
  auto slot = std::make_shared<std::optional<PageAnswer>>();
  platform::PageReply reply([slot](bool ok, std::string text) { *slot = PageAnswer{ok, std::move(text)}; });
  return {std::move(reply), slot};
}

inline platform::PageCall page_call(std::string command, std::string payload = "{}", std::string window = "main",
                                    std::string webview = "status", std::string origin = "tessaril-app://app") {
  platform::PageCall call;
  call.command = std::move(command);
  call.payload = std::move(payload);
  call.window = std::move(window);
  call.webview = std::move(webview);
  call.origin = std::move(origin);
  return call;
}

}  // namespace tessaril::test
