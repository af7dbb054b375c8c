#pragma once
// The clean-up of recognised text: what a local decode wrote becomes the text
// of a transcript line, or nothing. Sounds the recogniser writes in
// parentheses, brackets or asterisks go, runs of one word or short phrase are
// cut to three copies, and texts that are no speech at all (a high no-speech
// probability, no letter or digit, a stock phrase from a very short sound)
// are dropped. Pure functions on UTF-8 texts, working on code points.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::local_asr::text {

// The decode's no-speech probability above which a text is dropped.
inline constexpr float no_speech_limit = 0.6f;
// Stock phrases are dropped only from at most this much voice.
inline constexpr int filler_voiced_ms_max = 599;

// The line's text, or none when it is to be dropped.
std::optional<std::string> clean_line(std::string_view raw, int voiced_ms, float no_speech);

// Every run of four or more copies of a phrase of one to four words (compared
// by their letters and digits, without case) becomes three copies of its
// first one, as written. Words are split at spaces and joined with one.
std::string collapse_repeats(std::string_view text);

// The pieces of the text between runs of white space, in order.
std::vector<std::string_view> split_words(std::string_view text);

// A word's letters and digits, lower-cased: what two words compare by.
std::string normal_form(std::string_view word);

}  // namespace tessaril::local_asr::text
