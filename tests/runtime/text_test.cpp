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
