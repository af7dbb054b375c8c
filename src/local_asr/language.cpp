#include "local_asr/language.h"

#include "runtime/log.h"

#include <algorithm>

namespace tessaril::local_asr::engine {

std::optional<std::string> top_language(const std::vector<std::pair<std::string, std::uint32_t>>& entries) {
  const std::pair<std::string, std::uint32_t>* best = nullptr;
  for (const auto& entry : entries)
    if (!best || entry.second >= best->second) best = &entry;
  if (!best) return std::nullopt;
  return best->first;
}

bool language_allowed(const LanguageTally& tally, const std::string& code) {
  return tally.allowed.empty() || std::find(tally.allowed.begin(), tally.allowed.end(), code) != tally.allowed.end();
}

std::optional<std::pair<std::string, float>> language_entry(Recogniser& recogniser, int id, float probability) {
  auto code = recogniser.lang_str(id);
  if (!code) return std::nullopt;
  return std::pair<std::string, float>{std::string(*code), probability};
}

namespace {

LanguageLook look_failed(const std::string& error) {
  log::get("local_asr::engine")->debug("a language look failed: {}", error);
  return LanguageLook{};
}

LanguageLook look_of(Recogniser& r, const std::vector<float>& probs) {
  LanguageLook look;
  for (std::size_t i = 0; i < probs.size(); ++i)
    if (auto entry = language_entry(r, static_cast<int>(i), probs[i])) look.push_back(std::move(*entry));
  return look;
}

}  // namespace

LanguageLook language_look(const LoadedModel& model, StateHandle state, std::span<const float> samples, int n_threads) {
  Recogniser& r = model.recogniser();
  const int threads = std::max(1, n_threads);
  if (const int rc = r.pcm_to_mel(model.handle(), state, samples, threads); rc != 0)
    return look_failed("the spectrogram could not be made (" + std::to_string(rc) + ")");
  std::vector<float> probs(static_cast<std::size_t>(r.lang_max_id() + 1), 0.0f);
  if (const int rc = r.detect_language(model.handle(), state, threads, probs); rc < 0)
    return look_failed("the recogniser found no language (" + std::to_string(rc) + ")");
  return look_of(r, probs);
}

LanguageLook language_look_at_last_decode(const LoadedModel& model, StateHandle state) {
  Recogniser& r = model.recogniser();
  std::vector<float> probs(static_cast<std::size_t>(r.lang_max_id() + 1), 0.0f);
  if (const int rc = r.language_of_last_decode(model.handle(), state, 1, probs); rc < 0)
    return look_failed("the recogniser found no language in the decode (" + std::to_string(rc) + ")");
  return look_of(r, probs);
}

std::optional<std::string> tally_languages(const LanguageTally& tally, const LanguageLook& look) {
  std::vector<std::pair<std::string, float>> sums;
  for (const auto& [raw, probability] : look) {
    const std::string code = tally_code(raw);
    if (!language_allowed(tally, code)) continue;
    auto it = std::find_if(sums.begin(), sums.end(), [&](const auto& s) { return s.first == code; });
    if (it == sums.end()) {
      sums.emplace_back(code, probability);
    } else {
      it->second += probability;
    }
  }
  const std::pair<std::string, float>* best = nullptr;
  for (const auto& s : sums)
    if (!best || !(std::strong_order(s.second, best->second) < 0)) best = &s;
  if (!best) return std::nullopt;
  return best->first;
}

}  // namespace tessaril::local_asr::engine
