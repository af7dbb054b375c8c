#include "runtime/text.h"

namespace tessaril::text {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or the length of the
// longest start of one (at least 1) with `valid` false.
struct Step {
  std::size_t length;
  bool valid;
  char32_t code;
};

Step step(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {1, true, lead};
  std::size_t need;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  char32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false, 0};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (at + k >= s.size()) return {k, false, 0};
    unsigned char b = byte(at + k);
    unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) return {k, false, 0};
    code = (code << 6) | (b & 0x3F);
  }
  return {need + 1, true, code};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    Step s = step(bytes, i);
    if (s.valid) out.append(bytes.substr(i, s.length));
    else out.append("\xEF\xBF\xBD");
    i += s.length;
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    Step s = step(text, start);
    if (!s.valid || !is_unicode_space(s.code)) break;
    start += s.length;
  }
  // From the end: find the start of each last character.
  std::size_t end = text.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
    Step s = step(text, begin);
    if (!s.valid || begin + s.length != end || !is_unicode_space(s.code)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string clip_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) at += step(text, at).length;
  return std::string(text.substr(0, at));
}

}  // namespace tessaril::text
