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

// The byte length of the white space character (Unicode definition) that
// starts at byte `at`, or 0 when none starts there.
std::size_t whitespace_length_at(std::string_view text, std::size_t at);

// Unicode default lower-casing of every character (ICU, root locale);
// characters without a lower-case form stay. Bad UTF-8 becomes U+FFFD.
std::string lower_case(std::string_view text);

// A to Z folded to a to z; every other byte unchanged.
std::string ascii_lower(std::string_view text);
// Same length and the same bytes once A to Z are folded.
bool ascii_iequal(std::string_view a, std::string_view b);

// The bytes read as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The first `count` characters of the UTF-8 text (all of it when shorter),
// cut between characters, never inside one.
std::string clip_chars(std::string_view text, std::size_t count);

}  // namespace tessaril::text
