#include "audio/route.h"

#include "audio/audio_engine.h"
#include "runtime/log.h"
#include "runtime/text.h"

#include <algorithm>

namespace tessaril::audio::route {

std::vector<std::string> sorted_microphone_names(std::vector<std::string> names) {
  std::vector<std::pair<std::string, std::string>> keyed;  // lower-cased form, name
  keyed.reserve(names.size());
  for (auto& n : names) keyed.emplace_back(text::lower_case(n), std::move(n));
  // Byte order of the keys, a shorter text before a longer one it begins; equal keys keep their order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [key, name] : keyed) {
    if (out.empty() || out.back() != name) out.push_back(std::move(name));
  }
  return out;
}

std::vector<std::string> list_microphones(platform::AudioSystem& system) {
  auto fail = [](const platform::AudioError& e) {
    log::get("audio::route")->warn("the microphones could not be listed: {}", engine::describe(e));
    return std::vector<std::string>{};
  };
  auto ctx = system.connect();
  if (!ctx) return fail(ctx.error());
  auto endpoints = (*ctx)->endpoints();
  if (!endpoints) return fail(endpoints.error());
  std::vector<std::string> names;
  for (auto& e : *endpoints) {
    if (e.flow == platform::AudioFlow::capture && e.name) names.push_back(std::move(*e.name));
  }
  return sorted_microphone_names(std::move(names));
}

}  // namespace tessaril::audio::route
