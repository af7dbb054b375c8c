#include "audio/route.h"

#include <gtest/gtest.h>

using tessaril::audio::route::host_of_url;

// The same table the settings page's key is tested with, so the page and the
// program agree on which exceptions are the same.
TEST(ExceptionKey, KeysAsThePageDoes) {
  struct {
    const char* text;
    std::optional<std::string> key;
  } rows[] = {
      {"https://www.Example.com/path", "example"},
      {"https://www.www.Example.com", "example"},
      {"www.https://zoom.us", "zoom"},
      {"Zoom Phone.app", "zoomphoneapp"},  // white space: no cut at the "."
      {"chat.openai.com", "chat"},
      {"  ChatGPT  ", "chatgpt"},
      {"\u00dcn\u00efc\u00f8d\u00e9-Tool", "\u00fcn\u00efc\u00f8d\u00e9tool"},
      {"\u65e5\u672c\u8a9e\u30a2\u30d7\u30ea", "\u65e5\u672c\u8a9e\u30a2\u30d7\u30ea"},
      {"ZOOM", "zoom"},
      {"ab", std::nullopt},
      {"a.bcd", std::nullopt},
      {"  ", std::nullopt},
      {"a-b", std::nullopt},
      {"x\xff\xfe" "yz", "xyz"},  // bytes that are no UTF-8 are passed over
  };
  for (const auto& row : rows) EXPECT_EQ(host_of_url(row.text), row.key) << row.text;
}
