#include "audio/route.h"

#include "runtime/text.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>

namespace tessaril::audio::route {

namespace {

// Unicode's default lower-casing, as a page's toLowerCase gives it.
std::string lower_case(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool has_white_space(std::string_view text) {
  for (int32_t at = 0, n = static_cast<int32_t>(text.size()); at < n;) {
    UChar32 c;
    U8_NEXT(text.data(), at, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> host_of_url(std::string_view text) {
  std::string rest = lower_case(text::trim_whitespace(text));
  constexpr std::array<std::string_view, 3> prefixes{"https://", "http://", "www."};
  for (bool cut = true; cut;) {
    cut = false;
    for (auto prefix : prefixes) {
      if (rest.starts_with(prefix)) {
        rest.erase(0, prefix.size());
        cut = true;
      }
    }
  }
  if (rest.find('.') != std::string::npos && !has_white_space(rest)) rest.erase(rest.find('.'));
  std::string key;
  std::size_t chars = 0;
  for (int32_t at = 0, n = static_cast<int32_t>(rest.size()); at < n;) {
    const int32_t start = at;
    UChar32 c;
    U8_NEXT(rest.data(), at, n, c);
    if (c < 0) continue;
    if (u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0) {
      key.append(rest, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
      ++chars;
    }
  }
  if (chars < 3) return std::nullopt;
  return key;
}

}  // namespace tessaril::audio::route
