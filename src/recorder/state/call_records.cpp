#include "recorder/state/call_records.h"

#include <fmt/format.h>

#include <algorithm>

namespace tessaril::recorder {

using detect::CallApp;

std::optional<std::uint64_t> consent_start_of(const detect::CallScan& scan, const std::optional<std::string>& browser) {
  if (!browser) return std::nullopt;
  for (const auto& use : scan.browser_uses)
    if (use.app == *browser) return use.started;
  return std::nullopt;
}

TrackedCall track_call(const detect::DetectedCall& call, const detect::CallScan& scan) {
  TrackedCall t;
  t.meet_code = call.meet_code;
  t.browser = call.browser;
  t.app = call.app;
  t.consent_start = consent_start_of(scan, t.browser);
  other_apps_seen(t, scan.seen_keys);
  return t;
}

TrackedCall arm_timer_record(TrackedCall call, runtime::WallTime now) {
  call.since = now;
  return call;
}

void other_apps_seen(TrackedCall& call, const std::vector<detect::SeenCallKey>& seen_keys) {
  for (const auto& key : seen_keys) {
    if (key.app == CallApp::meet || key.app == call.app) continue;
    if (std::find(call.other_apps.begin(), call.other_apps.end(), key.app) != call.other_apps.end()) continue;
    call.other_apps.push_back(key.app);
  }
}

bool other_meet_code_seen(const std::vector<detect::SeenCallKey>& seen_keys, const std::optional<std::string>& code) {
  return std::any_of(seen_keys.begin(), seen_keys.end(), [&](const detect::SeenCallKey& k) {
    return k.app == CallApp::meet && k.meet_code && (!code || *k.meet_code != *code);
  });
}

SeenCall seen_call(TrackedCall& call, const detect::CallScan& scan) {
  for (const auto& found : scan.calls) {
    if (found.app != call.app) continue;
    if (call.app == CallApp::meet && call.meet_code &&
        !detect::seen_keys_contain(scan.seen_keys, {CallApp::meet, call.meet_code}))
      continue;
    if (!call.meet_code) call.meet_code = found.meet_code;
    if (!call.browser) call.browser = found.browser;
    call.consent_start = consent_start_of(scan, call.browser);
    other_apps_seen(call, scan.seen_keys);
    return CallPresent{};
  }

  const auto app = detect::call_app_name(call.app);
  const std::string key(detect::call_app_key(call.app));
  if (std::find(scan.watch.begin(), scan.watch.end(), key) == scan.watch.end())
    return CallGone{fmt::format("{} is not watched any more", app)};
  if (!call.browser) return CallGone{fmt::format("{} let go of the microphone", app)};
  const std::string& browser = *call.browser;
  if (!call.consent_start)
    return CallGone{fmt::format("no {} window is in front and {} gave no time to compare", app, browser)};
  auto use = std::find_if(scan.browser_uses.begin(), scan.browser_uses.end(),
                          [&](const detect::MicConsentUse& u) { return u.app == browser; });
  if (use == scan.browser_uses.end()) return CallGone{fmt::format("{} let go of the microphone", browser)};
  if (!use->started) return CallGone{fmt::format("{} gave no time to compare", browser)};
  if (*use->started != *call.consent_start)
    return CallGone{fmt::format("{} started using the microphone again, so this may be another call", browser)};
  if (other_meet_code_seen(scan.seen_keys, call.meet_code))
    return CallGone{fmt::format("another {} call is on screen", detect::call_app_name(CallApp::meet))};
  if (!scan.mic_apps.empty())
    return CallGone{fmt::format("{} has the microphone", detect::call_app_name(scan.mic_apps.front()))};
  for (const auto& k : scan.seen_keys) {
    if (k.app == CallApp::meet || k.app == call.app) continue;
    if (std::find(call.other_apps.begin(), call.other_apps.end(), k.app) != call.other_apps.end()) continue;
    return CallGone{fmt::format("a {} window appeared", detect::call_app_name(k.app))};
  }
  return CallOutOfSight{};
}

namespace {

template <typename Record>
bool same_key(const Record& a, const Record& b) {
  if (a.app != b.app) return false;
  if (a.browser && b.browser && *a.browser != *b.browser) return false;
  if (a.meet_code && b.meet_code && *a.meet_code != *b.meet_code) return false;
  return true;
}

}  // namespace

bool same_call_key(const TrackedCall& a, const TrackedCall& b) { return same_key(a, b); }
bool same_call_key(const detect::DetectedCall& a, const detect::DetectedCall& b) { return same_key(a, b); }

}  // namespace tessaril::recorder
