#include "runtime/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace tessaril::text {
namespace {

// Code points with the Unicode White_Space property.
bool is_space(std::uint32_t cp) {
  switch (cp) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020:
    case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Every white space code point is encoded in at most three bytes.
constexpr std::uint32_t not_space = 0xFFFFFFFF;

std::uint32_t decode(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  auto cont = [&](std::size_t i) { return (b(i) & 0xC0) == 0x80; };
  if (s.size() == 1 && b(0) < 0x80) return b(0);
  std::uint32_t cp = not_space;
  if (s.size() == 2 && (b(0) & 0xE0) == 0xC0 && cont(1)) {
    cp = ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    if (cp < 0x80) cp = not_space;  // overlong
  } else if (s.size() == 3 && (b(0) & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    cp = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    if (cp < 0x800) cp = not_space;
  }
  return cp;
}

// Length of a white space character at the start of `s`, or 0.
std::size_t space_at_front(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (auto cp = decode(s.substr(0, n)); cp != not_space) return is_space(cp) ? n : 0;
  return 0;
}

std::size_t space_at_back(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (auto cp = decode(s.substr(s.size() - n)); cp != not_space) return is_space(cp) ? n : 0;
  return 0;
}

// The length of the well-formed UTF-8 sequence at `at`, or, when there is
// none, of the longest start of one (at least 1 byte).
struct Sequence {
  std::size_t length;
  bool valid;
};

Sequence sequence_at(std::string_view s, std::size_t at) {
  auto lead = static_cast<std::uint8_t>(s[at]);
  if (lead < 0x80) return {1, true};
  std::size_t need;
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;  // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;  // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (at + k >= s.size()) return {k, false};
    auto b = static_cast<std::uint8_t>(s[at + k]);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return {k, false};
  }
  return {need + 1, true};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    auto seq = sequence_at(bytes, at);
    if (seq.valid) out.append(bytes.substr(at, seq.length));
    else out.append("\xEF\xBF\xBD");
    at += seq.length;
  }
  return out;
}

std::string clip_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) at += sequence_at(text, at).length;
  return std::string(text.substr(0, at));
}

std::size_t whitespace_length_at(std::string_view text, std::size_t at) {
  return at < text.size() ? space_at_front(text.substr(at)) : 0;
}

std::string lower_case(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) return ascii_lower(text);
  auto wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_whitespace(std::string_view text) {
  while (auto n = space_at_front(text)) text.remove_prefix(n);
  while (auto n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

}  // namespace tessaril::text
