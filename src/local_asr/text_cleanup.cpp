#include "local_asr/text_cleanup.h"

#include "runtime/text.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>

namespace tessaril::local_asr::text {
namespace {

// One code point at a time; a byte that is not valid UTF-8 comes out as a
// negative code point of length one (neither white space nor a letter).
template <typename F>
void each_code_point(std::string_view s, F&& f) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    f(c, s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool is_letter_or_digit(UChar32 c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Unicode's default (locale-free) lower-casing of the whole text.
std::string lower(std::string_view s) {
  if (s.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
  if (U_FAILURE(status)) return std::string(s);
  std::string out(s.size() * 3 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                           static_cast<int32_t>(s.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::string(s);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(s);
}

// Drops what stands in parentheses, in brackets and between asterisks; an
// unclosed one drops the rest of the text.
std::string remove_marked(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  int parens = 0;
  int brackets = 0;
  bool starred = false;
  each_code_point(raw, [&](UChar32 c, std::string_view bytes) {
    switch (c) {
      case '(':
        ++parens;
        return;
      case '[':
        ++brackets;
        return;
      case '*':
        starred = !starred;
        return;
      case ')':
        if (parens > 0) {
          --parens;
          return;
        }
        break;
      case ']':
        if (brackets > 0) {
          --brackets;
          return;
        }
        break;
      default:
        break;
    }
    if (parens == 0 && brackets == 0 && !starred) out.append(bytes);
  });
  return out;
}

bool is_dash(UChar32 c) { return c == '-' || c == 0x2013 || c == 0x2014; }

std::string_view drop_leading_dashes(std::string_view s) {
  std::size_t cut = 0;
  bool stop = false;
  each_code_point(s, [&](UChar32 c, std::string_view bytes) {
    if (stop) return;
    if (is_dash(c)) {
      cut += bytes.size();
    } else {
      stop = true;
    }
  });
  return s.substr(cut);
}

bool has_letter_or_digit(std::string_view s) {
  bool found = false;
  each_code_point(s, [&](UChar32 c, std::string_view) { found = found || is_letter_or_digit(c); });
  return found;
}

// The stock phrases a recogniser writes for a short noise, as comparison keys.
constexpr std::array<std::string_view, 7> filler_phrases{
    "thank you", "thanks for watching", "thank you for watching", "thank you so much for watching",
    "you",       "bye",                 "subtitles by the amara.org community",
};

std::string filler_key(std::string_view text) {
  std::string kept;
  each_code_point(lower(text), [&](UChar32 c, std::string_view bytes) {
    if (is_letter_or_digit(c) || is_white_space(c) || c == '.') kept.append(bytes);
  });
  std::string_view key = tessaril::text::trim_whitespace(kept);
  while (!key.empty() && key.back() == '.') key.remove_suffix(1);
  return std::string(tessaril::text::trim_whitespace(key));
}

std::string join(const std::vector<std::string_view>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out.append(w);
  }
  return out;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t at = 0;
  bool in_word = false;
  each_code_point(text, [&](UChar32 c, std::string_view bytes) {
    if (is_white_space(c)) {
      if (in_word) words.push_back(text.substr(start, at - start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      start = at;
    }
    at += bytes.size();
  });
  if (in_word) words.push_back(text.substr(start));
  return words;
}

std::string normal_form(std::string_view word) {
  std::string kept;
  each_code_point(word, [&](UChar32 c, std::string_view bytes) {
    if (is_letter_or_digit(c)) kept.append(bytes);
  });
  return lower(kept);
}

std::string collapse_repeats(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::size_t start = 0; start <= text.size();) {
    const auto space = text.find(' ', start);
    const auto end = space == std::string_view::npos ? text.size() : space;
    if (end > start) words.push_back(text.substr(start, end - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  std::vector<std::string> forms;
  forms.reserve(words.size());
  for (const auto& w : words) forms.push_back(normal_form(w));

  const std::size_t n = words.size();
  auto same_phrase = [&](std::size_t a, std::size_t b, std::size_t c) {
    for (std::size_t k = 0; k < c; ++k)
      if (forms[a + k] != forms[b + k]) return false;
    return true;
  };
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < n) {
    bool collapsed = false;
    for (std::size_t c = 1; c <= 4 && i + 4 * c <= n; ++c) {
      std::size_t copies = 1;
      while (i + c * (copies + 1) <= n && same_phrase(i, i + c * copies, c)) ++copies;
      if (copies > 3) {
        for (int k = 0; k < 3; ++k) out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(i),
                                               words.begin() + static_cast<std::ptrdiff_t>(i + c));
        i += c * copies;
        collapsed = true;
        break;
      }
    }
    if (!collapsed) out.push_back(words[i++]);
  }
  return join(out);
}

std::optional<std::string> clean_line(std::string_view raw, int voiced_ms, float no_speech) {
  if (no_speech > no_speech_limit) return std::nullopt;
  const std::string unmarked = remove_marked(raw);
  const std::string collapsed = collapse_repeats(join(split_words(unmarked)));
  std::string_view t = tessaril::text::trim_whitespace(collapsed);
  t = tessaril::text::trim_whitespace(drop_leading_dashes(t));
  if (t.empty() || !has_letter_or_digit(t)) return std::nullopt;
  if (voiced_ms <= filler_voiced_ms_max) {
    const std::string key = filler_key(t);
    for (const auto& phrase : filler_phrases)
      if (key == phrase) return std::nullopt;
  }
  return std::string(t);
}

}  // namespace tessaril::local_asr::text
