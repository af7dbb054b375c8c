// Reading bytes as UTF-8 and cutting texts to a number of characters.
#include "runtime/text.h"

#include <gtest/gtest.h>

namespace tessaril::text {
namespace {

TEST(Text, LossyUtf8ReplacesEachBadSequenceOnce) {
  struct Row {
    std::string bytes, text;
  };
  const std::string r = "\xEF\xBF\xBD";
  for (const auto& row : std::vector<Row>{{"plain", "plain"},
                                          {"caf\xC3\xA9", "caf\xC3\xA9"},
                                          {"a\xFF" "b", "a" + r + "b"},
                                          {"\xE2\x82", r},             // a cut-off sequence counts once
                                          {"\xE2\x82" "A", r + "A"},
                                          {"\xC0\xAF", r + r},         // overlong lead bytes never start one
                                          {"\xED\xA0\x80", r + r + r},  // surrogates are not UTF-8
                                          {"\xF4\x90\x80\x80", r + r + r + r},
                                          {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}})
    EXPECT_EQ(utf8_lossy(row.bytes), row.text);
}

TEST(Text, ClipCharsCutsBetweenCharacters) {
  EXPECT_EQ(clip_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(clip_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(clip_chars("short", 60), "short");
  EXPECT_EQ(clip_chars("", 3), "");
}

}  // namespace
}  // namespace tessaril::text
