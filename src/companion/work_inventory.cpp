#include "companion/work_inventory.h"

#include "detect/classify.h"
#include "runtime/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>

namespace tessaril::resume {
namespace {

struct Label {
  std::string_view stem;
  std::string_view label;
};
// By the program's stem (lower case, without ".exe"); the Linux names of the
// same programs where they differ.
constexpr Label labels[] = {
    {"olk", "Outlook"},       {"outlook", "Outlook"},
    {"zoom", "Zoom"},         {"code", "Visual Studio Code"},
    {"excel", "Excel"},       {"teams", "Teams"},
    {"ms-teams", "Teams"},    {"teams-for-linux", "Teams"},
    {"teams-insiders", "Teams"}, {"brave", "Brave"},
    {"opera", "Opera"},       {"chrome", "Chrome"},
    {"msedge", "Edge"},       {"winword", "Word"},
    {"onenote", "OneNote"},   {"firefox", "Firefox"},
    {"firefox-esr", "Firefox"}, {"acrobat", "Acrobat"},
    {"acrord32", "Acrobat"},  {"notepad", "Notepad"},
    {"powerpnt", "PowerPoint"}, {"explorer", "File Explorer"},
    {"applicationframehost", "App"},
};

constexpr std::string_view separators[] = {" - ", " \u2014 ", " \u2013 "};
constexpr std::string_view zero_width_space = "\u200B";
constexpr std::string_view own_prefix = "tessaril";

std::string upper_case(std::string_view text) {
  auto wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  wide.toUpper(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

// The byte length of the UTF-8 character that starts `text`.
std::size_t first_char_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(n, text.size());
}

std::string without(std::string_view text, std::string_view part) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at).starts_with(part)) {
      at += part.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

std::string_view trim_end(std::string_view text) {
  const auto trimmed = text::trim_whitespace(text);
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

bool excluded(const std::string& lower, std::string_view title) {
  if (lower.empty()) return true;
  if (std::find(EXCLUDED_PROGRAMS.begin(), EXCLUDED_PROGRAMS.end(), lower) != EXCLUDED_PROGRAMS.end()) return true;
  if (lower.size() >= 8 && lower.starts_with(own_prefix)) return true;  // the product's own programs
  return lower == "explorer.exe" && title == "Program Manager";        // the desktop
}

}  // namespace

std::vector<WorkWindow> list_windows(platform::WorkWindows& windows, std::uint32_t own_process) {
  std::vector<WorkWindow> kept;
  std::map<std::uint32_t, std::string> programs;  // each process asked once per listing
  for (const auto& w : windows.stacking()) {
    if (kept.size() >= windows_listed_at_most) break;
    if (w.minimised || w.other_workspace) continue;
    if (w.passive || w.tool || w.desktop || w.above) continue;
    if (w.owner != 0 && !w.declared_normal) continue;
    auto title = window_title(w.title);
    if (!title) continue;
    if (w.process_id == own_process) continue;
    auto [it, fresh] = programs.try_emplace(w.process_id);
    if (fresh && w.process_id != 0) it->second = windows.process_program(w.process_id).value_or("");
    kept.push_back(WorkWindow{it->second, std::move(*title), w.handle, w.process_id});
  }
  return kept;
}

std::vector<WorkWindow> work_windows(const std::vector<WorkWindow>& listed, const std::vector<detect::CallApp>& apps,
                                     std::size_t count) {
  std::vector<WorkWindow> out;
  for (const auto& w : listed) {
    if (out.size() >= count) break;
    const auto lower = text::lower_case(w.program);
    if (excluded(lower, w.title)) continue;
    auto app = detect::app_of_program(lower);
    if (app == detect::CallApp::browser) app = detect::app_of_window_title(w.title);
    if (app && std::find(apps.begin(), apps.end(), *app) != apps.end()) continue;  // the call's own window
    out.push_back(w);
  }
  return out;
}

std::optional<std::string> still_open(platform::WorkWindows& windows, const WorkWindow& window) {
  auto now = windows.window_now(window.handle);
  if (!now || now->process_id != window.process_id || now->process_id == 0) return std::nullopt;
  auto program = windows.process_program(now->process_id);
  if (!program || !text::ascii_iequal(*program, window.program)) return std::nullopt;
  return window_title(now->title).value_or("");
}

std::string app_label(std::string_view program) {
  const auto lower = text::lower_case(program);
  std::string_view stem = lower;
  if (stem.size() >= 4 && stem.ends_with(".exe")) stem.remove_suffix(4);
  if (stem.empty()) return std::string(program);
  for (const auto& l : labels)
    if (l.stem == stem) return std::string(l.label);
  const auto first = first_char_length(stem);
  return upper_case(stem.substr(0, first)) + std::string(stem.substr(first));
}

std::string clean_title(std::string_view title, std::string_view program) {
  const auto app = text::lower_case(app_label(program));
  std::optional<std::size_t> at;
  std::size_t length = 0;
  for (auto separator : separators) {
    const auto found = title.rfind(separator);
    if (found != std::string_view::npos && (!at || found > *at)) {
      at = found;
      length = separator.size();
    }
  }
  const auto whole = std::string(text::trim_whitespace(title));
  if (!at) return whole;
  const auto tail_text = text::lower_case(without(title.substr(*at + length), zero_width_space));
  const auto tail = trim_end(tail_text);
  const auto head = text::trim_whitespace(title.substr(0, *at));
  if (tail.ends_with(app) && !head.empty()) return std::string(head);
  return whole;
}

std::optional<std::string> window_title(std::string_view title) {
  if (text::is_blank(title)) return std::nullopt;
  return std::string(title);
}

}  // namespace tessaril::resume
