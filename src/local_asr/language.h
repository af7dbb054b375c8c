#pragma once
// The language of each side's lines when it is chosen automatically: the
// side's tally of voiced milliseconds per language, the language look (the
// recogniser's probability for every language it knows) and its winner.
#include "local_asr/decoder.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tessaril::local_asr::engine {

struct LanguageTally {
  std::vector<std::string> allowed;  // empty: every language
  std::vector<std::pair<std::string, std::uint32_t>> entries;  // code and voiced ms, in order of first use
  std::uint32_t short_line_ms = 3000;  // shorter lines need no look and count only while the tally is empty
};

// One probability per language the recogniser knows, in its order.
using LanguageLook = std::vector<std::pair<std::string, float>>;

// Among the entries, the one with the greatest weight (the later of equals).
std::optional<std::string> top_language(const std::vector<std::pair<std::string, std::uint32_t>>& entries);

// True when the tally allows every language or lists this one (byte for byte).
bool language_allowed(const LanguageTally& tally, const std::string& code);

// The language's code and its probability; none when the number has no code.
std::optional<std::pair<std::string, float>> language_entry(Recogniser& recogniser, int id, float probability);

// The look of the samples; empty on failure. The caller holds the decoder's mutex.
LanguageLook language_look(const LoadedModel& model, StateHandle state, std::span<const float> samples, int n_threads);

// The look of the audio the state's last decode ran on, from that decode's
// encoder pass; empty on failure. The caller holds the decoder's mutex and
// calls it right after a decode that succeeded. It is one decoder step, which
// one thread runs in about the time several take, at a fraction of the
// processor time.
LanguageLook language_look_at_last_decode(const LoadedModel& model, StateHandle state);

// The look's winner among the allowed languages, Hindi counted as Urdu; the
// later of equal sums. Leaves the tally as it is.
std::optional<std::string> tally_languages(const LanguageTally& tally, const LanguageLook& look);

// Hindi and Urdu are one spoken language; lines count it as Urdu.
inline std::string tally_code(const std::string& code) { return code == "hi" ? "ur" : code; }

}  // namespace tessaril::local_asr::engine
