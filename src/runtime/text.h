#pragma once
// Small text helpers shared by modules that read texts from outside.
#include <string_view>

namespace tessaril::text {

// The text without white space (by the Unicode definition) at either end.
// Bytes that are not valid UTF-8 are not white space.
std::string_view trim_whitespace(std::string_view text);

// True when the text is empty or made only of white space.
inline bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

}  // namespace tessaril::text
