#include "detect/scan.h"

#include "detect/classify.h"
#include "runtime/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace tessaril::detect {
namespace {

template <typename T>
bool has(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Adds the call unless one of the same application is there: the first one wins.
void add_call(std::vector<DetectedCall>& calls, DetectedCall call) {
  for (const auto& c : calls)
    if (c.app == call.app) return;
  calls.push_back(std::move(call));
}

std::vector<std::string> sound_only_programs(const std::vector<std::string>& programs,
                                             const std::vector<MicConsentUse>& uses) {
  std::vector<std::string> out;
  for (const auto& name : programs) {
    if (text::ascii_lower(name).find("webview") != std::string::npos) continue;
    auto app = app_of_program(name);
    if (!app) continue;
    if (*app == CallApp::browser && !is_sound_only_browser(name)) continue;
    bool covered = std::any_of(uses.begin(), uses.end(), [&](const MicConsentUse& use) {
      if (*app == CallApp::browser) return text::ascii_iequal(last_path_part(use.app), name);
      return app_of_program(use.app) == app;
    });
    if (covered) continue;
    bool listed = std::any_of(out.begin(), out.end(), [&](const std::string& o) { return text::ascii_iequal(o, name); });
    if (!listed) out.push_back(name);
  }
  return out;
}

bool matches_any(std::string_view text_in, const std::vector<std::string>& keys) {
  const std::string lower = text::lower_case(text_in);
  return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return lower.find(k) != std::string::npos; });
}

bool passes_exceptions(const DetectedCall& call, const std::vector<MicConsentUse>& uses,
                       const std::vector<std::string>& keys, const std::vector<WindowInfo>& windows) {
  if (!call.browser) {
    for (const auto& use : uses)
      if (app_of_program(use.app) == call.app && matches_any(last_path_part(use.app), keys)) return false;
    return true;
  }
  for (const auto& use : uses) {
    if (app_of_program(use.app) != CallApp::browser) continue;
    const std::string part = last_path_part(use.app);
    if (part != *call.browser) continue;
    if (matches_any(part, keys)) return false;
    const auto word = browser_word_of(part);
    std::vector<const std::string*> titles;
    if (word) {
      for (const auto& w : windows) {
        auto exe_word = browser_word_of(w.exe);
        bool belongs = *word == "webview" ? (!w.exe.empty() && !exe_word) : exe_word == word;
        if (belongs) titles.push_back(&w.title);
      }
    }
    bool one_matches = std::any_of(titles.begin(), titles.end(), [&](auto* t) { return matches_any(*t, keys); });
    if (!one_matches) continue;
    if (*word == "webview") return false;
    bool another_call = std::any_of(titles.begin(), titles.end(),
                                    [&](auto* t) { return !matches_any(*t, keys) && app_of_window_title(*t); });
    if (!another_call) return false;
  }
  return true;
}

}  // namespace

CallScan CallScan::empty(std::vector<std::string> watch) {
  CallScan scan;
  scan.watch = std::move(watch);
  return scan;
}

bool seen_keys_contain(const std::vector<SeenCallKey>& keys, const SeenCallKey& key) { return has(keys, key); }

CallScan scan_calls(CallDetector& detector, const std::vector<std::string>& watch,
                    const std::vector<std::string>& exceptions) {
  CallScan scan;
  scan.watch = watch;

  auto uses = detector.microphone_consent_uses();
  const auto programs = detector.sound_session_programs();
  scan.sound_only = sound_only_programs(programs, uses);
  for (const auto& name : scan.sound_only) uses.push_back(MicConsentUse{name, std::nullopt});

  std::vector<WindowInfo> windows;
  if (std::any_of(uses.begin(), uses.end(), [](const MicConsentUse& u) { return app_of_program(u.app) == CallApp::browser; }))
    windows = detector.visible_windows();

  std::vector<DetectedCall> found;
  for (const auto& use : uses) {
    std::string part = last_path_part(use.app);
    if (!has(scan.mic_programs, part)) scan.mic_programs.push_back(part);
    auto app = app_of_program(use.app);
    if (!app) continue;
    if (*app == CallApp::browser) {
      bool known = std::any_of(scan.browser_uses.begin(), scan.browser_uses.end(),
                               [&](const MicConsentUse& b) { return b.app == part; });
      if (!known) scan.browser_uses.push_back(MicConsentUse{part, use.started});
      continue;
    }
    if (!has(scan.mic_apps, *app)) scan.mic_apps.push_back(*app);
    add_call(found, DetectedCall{*app, fmt::format("{} has the microphone", call_app_name(*app)), std::nullopt,
                                 std::nullopt});
  }

  if (!scan.browser_uses.empty()) {
    const std::string browser = scan.browser_uses.front().app;
    bool classified = false;
    for (const auto& w : windows) {
      auto app = app_of_window_title(w.title);
      if (!app) continue;
      classified = true;
      std::optional<std::string> code = *app == CallApp::meet ? meet_code_in(w.title) : std::nullopt;
      SeenCallKey key{*app, code};
      if (!seen_keys_contain(scan.seen_keys, key)) scan.seen_keys.push_back(key);
      add_call(found, DetectedCall{*app, fmt::format("{} in {}", call_app_name(*app), browser), browser, code});
    }
    if (!classified)
      add_call(found, DetectedCall{CallApp::browser, fmt::format("{} has the microphone", browser), browser,
                                   std::nullopt});
  }

  for (auto& call : found) {
    if (has(watch, std::string(call_app_key(call.app)))) scan.calls.push_back(std::move(call));
    else scan.unwatched.push_back(call.app);
  }

  std::vector<std::string> keys;
  for (const auto& entry : exceptions)
    if (auto key = exception_key(entry)) keys.push_back(std::move(*key));
  if (!keys.empty()) {
    std::vector<DetectedCall> kept;
    for (auto& call : scan.calls) {
      if (passes_exceptions(call, uses, keys, windows)) kept.push_back(std::move(call));
      else scan.excepted.push_back(call.app);
    }
    scan.calls = std::move(kept);
  }
  return scan;
}

std::vector<CallApp> scan_apps(const CallScan& scan) {
  std::vector<CallApp> out;
  auto add = [&](CallApp app) {
    if (std::find(out.begin(), out.end(), app) == out.end()) out.push_back(app);
  };
  for (const auto& call : scan.calls) add(call.app);
  for (auto app : scan.mic_apps) add(app);
  for (const auto& key : scan.seen_keys) add(key.app);
  return out;
}

}  // namespace tessaril::detect
