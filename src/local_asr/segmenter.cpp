#include "local_asr/segmenter.h"

#include "local_asr/text_cleanup.h"
#include "runtime/log.h"

#include <algorithm>
#include <cmath>

namespace tessaril::local_asr::engine {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;


long long whole_ms(nanoseconds d) { return duration_cast<milliseconds>(d).count(); }

constexpr float silence_level = 0.001f;  // quieter blocks skip the detector
constexpr float voice_level = 0.008f;    // the level rule without a detector
constexpr float voice_probability = 0.35f;
constexpr std::size_t frames_per_block = (1600 + 511) / 512;
constexpr std::size_t max_prompt_tokens = 64;
constexpr auto look_too_slow = milliseconds(700);

std::uint32_t ms_of(std::uint64_t samples) { return static_cast<std::uint32_t>(samples * 1000 / sample_rate); }

std::string joined_words(std::string_view text) {
  std::string out;
  for (auto word : local_asr::text::split_words(text)) {
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

}  // namespace

void VadTail::push(std::span<const float> samples) {
  window_.insert(window_.end(), samples.begin(), samples.end());
  if (window_.size() > window_max)
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(window_.size() - window_max));
}

std::optional<float> VadTail::newest_block_probability() {
  if (!recogniser_.vad_detect(vad_, window_)) return std::nullopt;
  const auto probs = recogniser_.vad_probs(vad_);
  const std::size_t n = std::min(frames_per_block, probs.size());
  float best = 0.0f;
  for (std::size_t i = probs.size() - n; i < probs.size(); ++i) best = std::max(best, probs[i]);
  return best;
}

void AudioClock::advance(runtime::MonoTime now, std::uint64_t n, bool fresh) {
  samples += n;
  if (!fresh && start) return;
  const auto offset = std::chrono::microseconds(static_cast<std::int64_t>(samples * 1'000'000 / sample_rate));
  start = now.time_since_epoch() < offset ? now : now - offset;
}

std::optional<nanoseconds> AudioClock::behind(runtime::MonoTime now) const {
  if (!start) return std::nullopt;
  const auto heard = std::chrono::microseconds(static_cast<std::int64_t>(samples * 1'000'000 / sample_rate));
  const auto d = (now - *start) - heard;
  if (d < nanoseconds::zero()) return std::nullopt;
  return d;
}

std::string format_ms(const LineTimes& t) {
  std::string out = "waited " + std::to_string(whole_ms(t.waited)) + ", language " + std::to_string(whole_ms(t.language)) +
                    ", decode " + std::to_string(whole_ms(t.decode));
  if (t.again != nanoseconds::zero()) out += ", again " + std::to_string(whole_ms(t.again));
  if (t.behind) out += "; " + std::to_string(whole_ms(*t.behind)) + " ms behind the call";
  return out;
}

std::unique_lock<std::mutex> add_elapsed(const runtime::Clock& clock, std::mutex& mutex, nanoseconds& waited) {
  const auto before = clock.now();
  std::unique_lock lock(mutex);
  waited += clock.now() - before;
  return lock;
}

Segmenter::Segmenter(SideShares shares) : s_(std::move(shares)) {
  utterance_.reserve(208'000);
  pending_.reserve(block);
  tally_.allowed = s_.allowed;
}

bool Segmenter::is_voice(std::span<const float> b) {
  float sum = 0.0f;
  for (float x : b) sum += x * x;
  const float level = std::sqrt(sum / static_cast<float>(block));
  if (s_.detector) {
    s_.detector->push(b);
    if (level < silence_level) return false;
    if (auto p = s_.detector->newest_block_probability()) return *p > voice_probability;
  }
  return level > voice_level;
}

void Segmenter::push(std::span<const float> samples) {
  utterance_.insert(utterance_.end(), samples.begin(), samples.end());
  since_look_ += samples.size();
  pending_.insert(pending_.end(), samples.begin(), samples.end());

  std::size_t at = 0;
  while (pending_.size() - at >= block) {
    const std::span<const float> b(pending_.data() + at, block);
    at += block;
    if (is_voice(b)) {
      open_ = true;
      voiced_ += block;
      silence_run_ = 0;
    } else if (open_) {
      silence_run_ += block;
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));

  if (!open_) {
    if (utterance_.size() > lead_in)
      utterance_.erase(utterance_.begin(), utterance_.end() - static_cast<std::ptrdiff_t>(lead_in));
    since_look_ = 0;
    return;
  }
  const std::uint64_t end_silence = voiced_ < long_voice_mark_ ? end_silence_ : end_silence_after_long_voice_;
  if (silence_run_ >= end_silence || utterance_.size() >= longest_utterance_) {
    auto result = cut();
    if (auto* line = std::get_if<CutLine>(&result)) {
      finish_line(std::move(line->samples), line->voiced_ms);
    } else {
      too_little(std::get<TooLittle>(result).voiced_ms);
    }
    return;
  }
  if (voiced_ >= min_line_voice && since_look_ >= look_every_ && !looks_stopped_) {
    since_look_ = 0;
    interim_look();
  }
}

CutResult Segmenter::cut() {
  const std::uint64_t excess = silence_run_ > kept_silence ? silence_run_ - kept_silence : 0;
  const std::size_t keep = utterance_.size() > excess ? utterance_.size() - excess : 0;
  const std::uint32_t voiced_ms = ms_of(voiced_);
  const bool line = voiced_ >= min_line_voice;
  std::vector<float> samples;
  if (line && utterance_.size() > excess)
    samples.assign(utterance_.begin(), utterance_.begin() + static_cast<std::ptrdiff_t>(keep));
  utterance_.clear();
  pending_.clear();
  open_ = false;
  since_look_ = voiced_ = silence_run_ = 0;
  look_every_ = first_look_every;
  looks_stopped_ = false;
  if (line) return CutLine{std::move(samples), voiced_ms};
  return TooLittle{voiced_ms};
}

void Segmenter::too_little(std::uint32_t voiced_ms) {
  log::get("local_asr::engine")->debug("live transcript ({}): {} ms of voice, too little for a line", s_.side, voiced_ms);
  if (!interim_.empty()) {
    interim_.clear();
    send_interim(std::nullopt);
  }
}

void Segmenter::send_interim(std::optional<live::LiveLine> line) {
  if (s_.events) s_.events->interim(std::move(line));
}

void Segmenter::interim_look() {
  DecodeGate& gate = *s_.gate;
  if (gate.waiting_lines.load() != 0 || !gate.lock.try_lock()) {
    ++looks_skipped_;
    return;
  }
  std::lock_guard held(gate.lock, std::adopt_lock);
  const runtime::Clock& clock = *s_.clock;
  const auto t = clock.now();
  std::optional<std::string> language = s_.fixed_language;
  if (!language) language = top_language(tally_.entries);
  std::optional<DecodeResult> result;
  {
    std::lock_guard lock(s_.fast->mutex);
    result = decode(s_.fast->model(), s_.fast->state(), utterance_, language, s_.threads, 0.0f, {});
  }
  const auto e = clock.now() - t;
  if (e > look_too_slow) looks_stopped_ = true;
  const auto e_samples = static_cast<std::uint64_t>(std::chrono::duration<double>(e).count() * sample_rate);
  look_every_ = std::max<std::uint64_t>(first_look_every, 2 * e_samples);
  if (!result) return;
  log::get("local_asr::engine")->debug("live transcript ({}): look at {} ms of voice took {} ms (no-speech {:.2f})", s_.side, ms_of(voiced_),
                  whole_ms(e), result->no_speech);
  auto text = local_asr::text::clean_line(result->text, static_cast<int>(ms_of(voiced_)), result->no_speech);
  if (!text) return;
  if (s_.side == "You" && s_.echo->heard_from_others(*text)) return;
  if (*text == interim_) return;
  if (s_.side == "Others") s_.echo->remember(*text);
  interim_ = *text;
  send_interim(live::LiveLine{s_.side, *text});
}

void Segmenter::finish_line(std::vector<float> samples, std::uint32_t v) {
  const runtime::Clock& clock = *s_.clock;
  const bool had_interim = !interim_.empty();
  interim_.clear();
  std::vector<std::int32_t> prompt = std::move(prompt_);
  prompt_.clear();
  Decoder& line_decoder = s_.accurate ? *s_.accurate : *s_.fast;

  LineTimes times;
  nanoseconds decoder_waits{0};
  std::optional<DecodeResult> result;
  std::optional<std::string> language;
  const auto t0 = clock.now();
  {
    DecodeGate& gate = *s_.gate;
    ++gate.waiting_lines;
    std::unique_lock gate_lock(gate.lock);
    --gate.waiting_lines;
    const nanoseconds gate_wait = clock.now() - t0;

    // The language: the fixed one; else the side's top language, which a
    // long line checks afterwards against the look at its own encoder pass
    // (no second pass unless the side turned out to speak another language);
    // else, before the side has one, a look of its own on the line decoder.
    const auto t1 = clock.now();
    std::optional<std::string> top;
    bool check_after = false;
    if (s_.fixed_language) {
      language = s_.fixed_language;
    } else {
      top = top_language(tally_.entries);
      if (top) {
        language = top;
        check_after = v >= tally_.short_line_ms;
      } else {
        LanguageLook look;
        {
          auto lock = add_elapsed(clock, line_decoder.mutex, decoder_waits);
          look = language_look(line_decoder.model(), line_decoder.state(), samples, s_.threads);
        }
        language = tally_languages(tally_, look);
        if (!language && !tally_.allowed.empty()) language = tally_.allowed.front();
      }
    }
    times.language = std::max((clock.now() - t1) - decoder_waits, nanoseconds::zero());

    auto lock = add_elapsed(clock, line_decoder.mutex, decoder_waits);
    auto t = clock.now();
    result = decode(line_decoder.model(), line_decoder.state(), samples, language, s_.threads, 0.0f, prompt);
    times.decode = clock.now() - t;
    if (check_after && result) {
      t = clock.now();
      const auto look = language_look_at_last_decode(line_decoder.model(), line_decoder.state());
      const auto winner = tally_languages(tally_, look);
      times.language += clock.now() - t;
      if (winner && winner != top) {
        t = clock.now();
        auto other = decode(line_decoder.model(), line_decoder.state(), samples, winner, s_.threads, 0.0f, prompt);
        const auto took = clock.now() - t;
        if (other) {
          // The first decode went to finding the language; the line is this one.
          times.language += times.decode;
          times.decode = took;
          result = std::move(other);
          language = winner;
        } else {
          times.language += took;
        }
      }
    }
    if (result && result->language == "hi") {
      t = clock.now();
      auto urdu = decode(line_decoder.model(), line_decoder.state(), samples, std::string("ur"), s_.threads, 0.0f, prompt);
      times.again = clock.now() - t;
      if (urdu) {
        result = std::move(urdu);
        result->language = "ur";
      }
    }
    times.waited = gate_wait + decoder_waits;
  }
  const auto now = clock.now();
  const auto total = now - t0;
  times.behind = audio_clock_.behind(now);

  if (!result) {
    if (had_interim) send_interim(std::nullopt);
    return;
  }
  auto text = local_asr::text::clean_line(result->text, static_cast<int>(v), result->no_speech);
  if (!text || (s_.side == "You" && s_.echo->heard_from_others(*text))) {
    log::get("local_asr::engine")->info("live transcript ({}): a decode of {} ms of voice is not a line ({} ms, no-speech {:.2f}; {})", s_.side,
                   v, whole_ms(total), result->no_speech, format_ms(times));
    if (had_interim) send_interim(std::nullopt);
    return;
  }
  ++lines_;
  log::get("local_asr::engine")->info("live transcript ({}): line {} from {} ms of voice ({} ms, no-speech {:.2f}; {})", s_.side, lines_, v,
                 whole_ms(total), result->no_speech, format_ms(times));
  if (s_.side == "Others") s_.echo->remember(*text);

  if (!s_.fixed_language) {
    std::optional<std::string> code = language ? language : result->language;
    if (code) {
      const auto before = top_language(tally_.entries);
      const std::string c = tally_code(*code);
      if (language_allowed(tally_, c) && (v >= tally_.short_line_ms || tally_.entries.empty())) {
        auto it = std::find_if(tally_.entries.begin(), tally_.entries.end(), [&](const auto& e) { return e.first == c; });
        if (it == tally_.entries.end()) {
          tally_.entries.emplace_back(c, v);
        } else {
          it->second += v;
        }
      }
      const auto after = top_language(tally_.entries);
      if (after != before) log::get("local_asr::engine")->info("live transcript ({}): mostly {} now", s_.side, after.value_or("?"));
    }
  }

  const std::string raw = joined_words(result->text);
  if (local_asr::text::collapse_repeats(raw) == raw) {
    for (auto token : result->tokens)
      if (token < s_.end_of_text) prompt_.push_back(token);
    if (prompt_.size() > max_prompt_tokens)
      prompt_.erase(prompt_.begin(), prompt_.end() - static_cast<std::ptrdiff_t>(max_prompt_tokens));
  }
  if (s_.events) s_.events->line(live::LiveLine{s_.side, *text});
}

}  // namespace tessaril::local_asr::engine
