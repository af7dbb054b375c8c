#pragma once
// Small text helpers every subsystem needs the same way: bytes read as UTF-8
// with bad sequences replaced, white space by the Unicode definition, and
// cutting to a count of characters without splitting one.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaril::text {

// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Whether the code point is white space by the Unicode definition (White_Space).
bool is_unicode_space(char32_t c);

// The text without Unicode white space at either end (the text is UTF-8).
std::string_view trim(std::string_view text);
bool is_blank(std::string_view text);

// The first `count` characters of the text (all of it when shorter).
std::string clip_chars(std::string_view text, std::size_t count);

}  // namespace tessaril::text
