#include "service/logship/redact.h"

#include <array>

namespace tessaril::logship {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_local_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool is_domain_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '.' || c == '-'; }
// Tab, line feed, form feed, carriage return, space.
bool is_blank_char(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }
bool is_separator(char c) { return c == '/' || c == '\\' || c == '#'; }
// What may stand right before a folder reference.
bool opens_folder_reference(std::string_view s, std::size_t at) {
  if (at == 0) return true;
  char c = s[at - 1];
  return is_blank_char(c) || c == '"' || c == '\'' || c == '(' || c == ':' || c == '=';
}
bool lower_equals(std::string_view s, std::size_t at, std::string_view word) {
  if (at + word.size() > s.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}
std::size_t line_end_from(std::string_view s, std::size_t at) {
  while (at < s.size() && !is_line_end(s[at])) ++at;
  return at;
}
// The end of a folder name written after "/": a tab, form feed, space, "#", "/" or "\", or the line's end.
std::size_t slash_name_end(std::string_view s, std::size_t start) {
  std::size_t end = line_end_from(s, start);
  for (std::size_t i = start; i < end; ++i)
    if (s[i] == '\t' || s[i] == '\f' || s[i] == ' ' || is_separator(s[i])) return i;
  return end;
}
// What a user's name, and so the name of a home folder, is made of.
bool is_user_name_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '.' || c == '_' || c == '-'; }
bool is_utf8_start(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Copies the input into a new text with some stretches replaced.
class Rewriter {
 public:
  explicit Rewriter(std::string_view input) : input_(input) { out_.reserve(input.size()); }
  void replace(std::size_t from, std::size_t to, std::string_view with) {
    out_.append(input_.substr(copied_, from - copied_));
    out_.append(with);
    copied_ = to;
  }
  std::string finish() {
    out_.append(input_.substr(copied_));
    return std::move(out_);
  }

 private:
  std::string_view input_;
  std::string out_;
  std::size_t copied_ = 0;
};

}  // namespace

std::string redact_emails(std::string_view s) {
  Rewriter out(s);
  std::size_t floor = 0;  // the end of the last replacement
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '@') {
      ++i;
      continue;
    }
    std::size_t local = i;
    while (local > floor && is_local_char(s[local - 1])) --local;
    std::size_t domain_end = i + 1;
    while (domain_end < s.size() && is_domain_char(s[domain_end])) ++domain_end;
    // The end of the last run of two or more letters right after a "." in the domain.
    std::size_t end = 0;
    for (std::size_t p = i + 1; p < domain_end; ++p) {
      if (s[p] != '.') continue;
      std::size_t q = p + 1;
      while (q < domain_end && is_ascii_letter(s[q])) ++q;
      if (q - (p + 1) >= 2) end = q;
    }
    if (local == i || end == 0) {
      ++i;
      continue;
    }
    out.replace(local, end, "[email]");
    floor = end;
    i = end;
  }
  return out.finish();
}

std::string redact_address_queries(std::string_view s) {
  static constexpr std::array<std::string_view, 4> schemes{"https://", "http://", "wss://", "ws://"};
  Rewriter out(s);
  for (std::size_t i = 0; i < s.size();) {
    bool address = false;
    for (auto scheme : schemes)
      if (s.substr(i).starts_with(scheme)) {
        address = true;
        break;
      }
    if (!address) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < s.size() && !is_blank_char(s[end])) ++end;
    std::size_t mark = s.substr(i, end - i).find_first_of("?#");
    if (mark != std::string_view::npos) out.replace(i + mark + 1, end, "\xE2\x80\xA6");
    i = end;
  }
  return out.finish();
}

std::string redact_user_folders(std::string_view s) {
  static constexpr std::string_view name_stops = "#/\\\"[]:;|=,+*?<>";
  Rewriter out(s);
  for (std::size_t i = 0; i < s.size();) {
    if (!is_separator(s[i]) || !opens_folder_reference(s, i) || !lower_equals(s, i + 1, "users") ||
        i + 6 >= s.size() || !is_separator(s[i + 6])) {
      ++i;
      continue;
    }
    const std::size_t start = i + 7;
    const std::size_t line_end = line_end_from(s, start);
    std::size_t end;
    if (s[i] == '/') {
      end = slash_name_end(s, start);
    } else {
      // A name may hold blanks here: it ends at the first stop character while
      // it is short, else at the first blank.
      std::size_t stop = line_end;
      std::size_t chars_before = 0;
      for (std::size_t p = start; p < line_end; ++p) {
        if (name_stops.find(s[p]) != std::string_view::npos) {
          stop = p;
          break;
        }
        if (is_utf8_start(s[p])) ++chars_before;
      }
      if (stop < line_end && chars_before < 65) {
        end = stop;
      } else {
        end = line_end;
        for (std::size_t p = start; p < line_end; ++p)
          if (s[p] == '\t' || s[p] == '\f' || s[p] == ' ') {
            end = p;
            break;
          }
      }
    }
    if (end == start) {
      ++i;
      continue;
    }
    out.replace(start, end, "[user]");
    i = end;
  }
  return out.finish();
}

std::string redact_home_folders(std::string_view s, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  const bool use_home = home.size() > 1 && home.front() == '/';
  Rewriter out(s);
  // Every occurrence counts, whatever stands before it ("file:///home/a",
  // "[/home/a]", ",/home/a"); a name ends at the first character that cannot
  // be part of it.
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '/') {
      ++i;
      continue;
    }
    // $HOME, when what follows it is not more of a folder name.
    if (use_home && s.substr(i).starts_with(home)) {
      std::size_t end = i + home.size();
      if (end == s.size() || !is_user_name_char(s[end])) {
        out.replace(i, end, "[user]");
        i = end;
        continue;
      }
    }
    if (s.substr(i + 1).starts_with("home/")) {
      std::size_t start = i + 6;
      std::size_t end = start;
      while (end < s.size() && is_user_name_char(s[end])) ++end;
      if (end > start) {
        out.replace(i, end, "[user]");
        i = end;
        continue;
      }
    }
    ++i;
  }
  return out.finish();
}

std::string redact(std::string_view text, std::string_view home) {
  return redact_home_folders(redact_user_folders(redact_address_queries(redact_emails(text))), home);
}

}  // namespace tessaril::logship
