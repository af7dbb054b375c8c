#include "detect/system_call_detector.h"

#include <algorithm>

namespace tessaril::detect {
namespace {

const platform::SoundDevice* device(const std::vector<platform::SoundDevice>& list, std::uint32_t index) {
  for (const auto& d : list)
    if (d.index == index) return &d;
  return nullptr;
}

// A record stream that uses the microphone: a client's, on a source that is
// not a monitor, not ours, with a known program.
bool microphone_stream(const platform::SoundServerView& view, const platform::SoundStream& s, std::int64_t own_pid) {
  if (!s.has_client || s.program.empty() || (s.pid && *s.pid == own_pid)) return false;
  const auto* source = device(view.sources, s.device);
  return source && !source->monitor;
}

}  // namespace

std::vector<MicConsentUse> microphone_uses_of(const platform::SoundServerView& view, std::int64_t own_pid) {
  std::vector<MicConsentUse> uses;
  for (const auto& s : view.record_streams) {
    if (!microphone_stream(view, s, own_pid)) continue;
    auto it = std::find_if(uses.begin(), uses.end(), [&](const MicConsentUse& u) { return u.app == s.program; });
    if (it == uses.end()) uses.push_back(MicConsentUse{s.program, s.index});
    else it->started = std::min<std::uint64_t>(*it->started, s.index);
  }
  return uses;
}

std::vector<SoundSession> sessions_of(const platform::SoundServerView& view, Flow flow, std::int64_t own_pid) {
  std::vector<SoundSession> out;
  if (flow == Flow::capture) {
    for (const auto& s : view.record_streams) {
      if (!microphone_stream(view, s, own_pid)) continue;
      const auto* source = device(view.sources, s.device);
      out.push_back({source->description, s.program, source->name == view.default_source, !s.corked});
    }
  } else {
    for (const auto& s : view.play_streams) {
      const auto* sink = device(view.sinks, s.device);
      if (!s.has_client || s.program.empty() || !sink) continue;
      out.push_back({sink->description, s.program, sink->name == view.default_sink, !s.corked});
    }
  }
  return out;
}

std::vector<WindowInfo> titled_windows(const std::vector<platform::TopWindow>& windows) {
  std::vector<WindowInfo> out;
  for (const auto& w : windows)
    if (!w.title.empty()) out.push_back({w.exe, w.title});
  return out;
}

runtime::Result<std::vector<std::string>> ServerSoundReader::recording_programs() {
  auto view = server_.read();
  if (!view) return tl::unexpected(view.error());
  std::vector<std::string> out;
  for (const auto& s : sessions_of(*view, Flow::capture, own_pid_))
    if (s.active) out.push_back(s.program);
  return out;
}

std::vector<std::string> SystemCallDetector::microphone_users() {
  std::vector<std::string> out;
  for (auto& use : microphone_consent_uses()) out.push_back(std::move(use.app));
  return out;
}

std::vector<MicConsentUse> SystemCallDetector::microphone_consent_uses() {
  auto view = server_.read();
  if (!view) return {};
  return microphone_uses_of(*view, own_pid_);
}

std::vector<WindowInfo> SystemCallDetector::visible_windows() { return titled_windows(windows_.windows()); }

std::vector<std::string> SystemCallDetector::sound_session_programs() { return sampler_.ask(); }

}  // namespace tessaril::detect
