#include "runtime/text.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tessaril;

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"abc", "abc"},
      {" \t\r\n\v\f abc \t", "abc"},
      {"\xc2\xa0" "a b\xe2\x80\xa8", "a b"},               // no-break space, line separator
      {"\xe3\x80\x80" "x" "\xe2\x80\x8a", "x"},            // ideographic and hair space
      {"\xe2\x80\x8b" "x", "\xe2\x80\x8b" "x"},            // zero width space is not white space
      {"\xc2\x85" "x" "\xe1\x9a\x80", "x"},                // next line, ogham space mark
      {"\xff" " x " "\xa0", "\xff" " x " "\xa0"},          // stray bytes stay
      {"\xc0\xa0" "x", "\xc0\xa0" "x"},                    // an overlong space is not one
      {"   ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::trim_whitespace(in), out) << in;
  EXPECT_TRUE(text::is_blank(" \xe2\x80\x83 "));
  EXPECT_FALSE(text::is_blank(" . "));
}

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
    EXPECT_EQ(text::utf8_lossy(row.bytes), row.text);
}

TEST(Text, ClipCharsCutsBetweenCharacters) {
  EXPECT_EQ(text::clip_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(text::clip_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(text::clip_chars("short", 60), "short");
  EXPECT_EQ(text::clip_chars("", 3), "");
}
