#include "detect/classify.h"

#include "runtime/text.h"

#include <array>
#include <vector>

namespace tessaril::detect {
namespace {

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

constexpr std::array<std::string_view, 11> browser_words{"webview", "chrome",  "msedge", "edge",   "firefox", "brave",
                                                         "opera",   "vivaldi", "arc",    "safari", "chromium"};

// The Windows image names, and the Linux program names of the same browsers.
constexpr std::array<std::string_view, 17> sound_only_browsers{
    "chrome.exe", "msedge.exe", "firefox.exe", "brave.exe",   "opera.exe",        "vivaldi.exe",
    "arc.exe",    "chromium.exe", "chrome",    "chromium",    "chromium-browser", "msedge",
    "firefox",    "firefox-esr", "brave",      "opera",       "vivaldi-bin"};

constexpr std::string_view meet_host = "meet.google.com";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_meet_separator(char c) {
  switch (c) {
    case '#': case '(': case ')': case ',': case '/': case '?': case '|': return true;
    default: return false;
  }
}

// A word trimmed of everything but "-" and ASCII letters at its ends is a code
// when it is three dash-separated runs of 3, 4 and 3 lower-case letters.
std::optional<std::string> code_of_word(std::string_view word) {
  auto keep = [](char c) { return c == '-' || is_ascii_letter(c); };
  while (!word.empty() && !keep(word.front())) word.remove_prefix(1);
  while (!word.empty() && !keep(word.back())) word.remove_suffix(1);
  if (word.size() != 12 || word[3] != '-' || word[8] != '-') return std::nullopt;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (i == 3 || i == 8) continue;
    if (word[i] < 'a' || word[i] > 'z') return std::nullopt;
  }
  return std::string(word);
}

}  // namespace

std::optional<CallApp> app_of_program(std::string_view name) {
  const std::string n = text::lower_case(name);
  if (contains(n, "msteams") || contains(n, "ms-teams") || contains(n, "teams.exe") || contains(n, "microsoft teams") ||
      n == "teams" || contains(n, "teams-for-linux") || n == "teams-insiders")
    return CallApp::teams;
  if (contains(n, "zoom") || contains(n, "cpthost")) return CallApp::zoom;
  if (contains(n, "webex") || contains(n, "ciscocollab")) return CallApp::webex;
  if (contains(n, "slack")) return CallApp::slack;
  for (auto word : browser_words)
    if (contains(n, word)) return CallApp::browser;
  return std::nullopt;
}

std::optional<CallApp> app_of_window_title(std::string_view title) {
  const std::string t = text::lower_case(title);
  if (contains(t, "microsoft teams")) return CallApp::teams;
  if (contains(t, "zoom meeting") || contains(t, "zoom workplace") || t.starts_with("zoom")) return CallApp::zoom;
  if (contains(t, "webex")) return CallApp::webex;
  if (contains(t, meet_host)) return CallApp::meet;
  if (contains(t, "meet") && has_meet_code(title)) return CallApp::meet;
  return std::nullopt;
}

std::optional<std::string> meet_code_in(std::string_view text_in) {
  const std::string t = text::lower_case(text_in);
  std::size_t start = 0;
  for (std::size_t at = 0; at <= t.size();) {
    std::size_t space = text::whitespace_length_at(t, at);
    if (at == t.size() || space > 0 || is_meet_separator(t[at])) {
      if (auto code = code_of_word(std::string_view(t).substr(start, at - start))) return code;
      at += space > 0 ? space : 1;
      start = at;
    } else {
      ++at;
    }
  }
  return std::nullopt;
}

bool has_meet_code(std::string_view text) { return meet_code_in(text).has_value(); }

std::optional<std::string> browser_word_of(std::string_view name) {
  const std::string n = text::lower_case(name);
  for (auto word : browser_words)
    if (contains(n, word)) return std::string(word);
  return std::nullopt;
}

std::optional<std::string> exception_key(std::string_view entry) {
  std::string rest = text::lower_case(text::trim_whitespace(entry));
  for (std::string_view prefix : {"https://", "http://", "www."})
    if (rest.starts_with(prefix)) rest.erase(0, prefix.size());
  bool has_space = false;
  for (std::size_t at = 0; at < rest.size() && !has_space; ++at) has_space = text::whitespace_length_at(rest, at) > 0;
  if (!has_space) {
    if (auto dot = rest.find('.'); dot != std::string::npos) rest.erase(dot);
  }
  rest = text::lower_case(rest);
  // Three characters, not bytes.
  std::size_t chars = 0;
  for (unsigned char c : rest) chars += (c & 0xC0) != 0x80;
  if (chars < 3) return std::nullopt;
  return rest;
}

std::string last_path_part(std::string_view name) {
  auto cut = name.find_last_of("#\\/");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

bool is_sound_only_browser(std::string_view program) {
  for (auto name : sound_only_browsers)
    if (text::ascii_iequal(program, name)) return true;
  return false;
}

}  // namespace tessaril::detect
