#pragma once
// Small text helpers shared by modules that read texts from outside.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaril::text {

// The text without white space (by the Unicode definition) at either end.
// Bytes that are not valid UTF-8 are not white space.
std::string_view trim_whitespace(std::string_view text);

// True when the text is empty or made only of white space.
inline bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

// The bytes read as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The first `count` characters of the UTF-8 text (all of it when shorter),
// cut between characters, never inside one.
std::string clip_chars(std::string_view text, std::size_t count);

}  // namespace tessaril::text
