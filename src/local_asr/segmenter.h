#pragma once
// One side's audio (You or Others) cut into utterances: 0.1 s blocks judged
// voice or silence, an utterance from the first voiced block until the
// speaker pauses or it grows to 12 s, interim looks while it grows, and the
// finished utterance turned into a transcript line in the side's language.
// Owned by the side's worker thread.
#include "local_asr/decoder.h"
#include "local_asr/echo_guard.h"
#include "local_asr/language.h"
#include "runtime/clock.h"
#include "app/live_line.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tessaril::local_asr::engine {

// Where a side's transcript events go. A send never waits; an event whose
// receiver is gone is dropped.
class LineEvents {
 public:
  virtual ~LineEvents() = default;
  virtual void line(live::LiveLine line) = 0;
  virtual void interim(std::optional<live::LiveLine> line) = 0;
};

// The side's voice detector with its window of the newest 0.6 s.
class VadTail {
 public:
  VadTail(Recogniser& recogniser, VadHandle vad) : recogniser_(recogniser), vad_(vad) { window_.reserve(window_max + block); }
  ~VadTail() { recogniser_.vad_free(vad_); }
  VadTail(const VadTail&) = delete;
  VadTail& operator=(const VadTail&) = delete;

  void push(std::span<const float> samples);
  // The greatest speech probability of the frames of the newest block, or
  // none when the detector failed.
  std::optional<float> newest_block_probability();
  std::size_t window_size() const { return window_.size(); }

  static constexpr std::size_t window_max = 9600;
  static constexpr std::size_t block = 1600;

 private:
  Recogniser& recogniser_;
  VadHandle vad_;
  std::vector<float> window_;
};

// The samples received on a side and the instant its sample 0 would have
// been heard, so a line can tell how far it is behind the call.
struct AudioClock {
  std::uint64_t samples = 0;
  std::optional<runtime::MonoTime> start;
  void advance(runtime::MonoTime now, std::uint64_t n, bool fresh);
  std::optional<std::chrono::nanoseconds> behind(runtime::MonoTime now) const;
};

// A cut utterance: a line, or too little voice for one.
struct CutLine {
  std::vector<float> samples;
  std::uint32_t voiced_ms = 0;
};
struct TooLittle {
  std::uint32_t voiced_ms = 0;
};
using CutResult = std::variant<CutLine, TooLittle>;

// The line's times for the log.
struct LineTimes {
  std::chrono::nanoseconds waited{0}, language{0}, decode{0}, again{0};
  std::optional<std::chrono::nanoseconds> behind;
};
// "waited {}, language {}, decode {}[, again {}][; {} ms behind the call]", in whole ms.
std::string format_ms(const LineTimes& times);

// Locks the decoder's mutex, adding the time spent waiting for it to `waited`.
std::unique_lock<std::mutex> add_elapsed(const runtime::Clock& clock, std::mutex& mutex, std::chrono::nanoseconds& waited);

// What the engine start hands a side.
struct SideShares {
  std::string side;  // "You" or "Others"
  DecoderRef fast;
  DecoderRef accurate;  // may be empty
  std::shared_ptr<LineEvents> events;
  std::shared_ptr<EchoGuard> echo;
  std::shared_ptr<DecodeGate> gate;
  const runtime::Clock* clock = nullptr;
  int threads = 2;
  std::int32_t end_of_text = 0;
  std::optional<std::string> fixed_language;
  std::vector<std::string> allowed;  // the automatic language's list
  std::unique_ptr<VadTail> detector;  // none: the sound level decides
};

class Segmenter {
 public:
  explicit Segmenter(SideShares shares);

  void push(std::span<const float> samples);
  CutResult cut();
  void finish_line(std::vector<float> samples, std::uint32_t voiced_ms);

  // For the worker's end and the tests.
  bool is_open() const { return open_; }
  std::uint64_t voiced() const { return voiced_; }
  std::uint32_t looks_skipped() const { return looks_skipped_; }
  AudioClock& clock() { return audio_clock_; }
  const LanguageTally& tally() const { return tally_; }
  const std::vector<std::int32_t>& prompt() const { return prompt_; }
  const std::string& interim_text() const { return interim_; }
  std::uint64_t look_every() const { return look_every_; }
  bool looks_stopped() const { return looks_stopped_; }
  std::size_t utterance_size() const { return utterance_.size(); }
  const std::string& side() const { return s_.side; }

  static constexpr std::size_t block = 1600;
  static constexpr std::uint64_t lead_in = 8000;
  static constexpr std::uint64_t min_line_voice = 4800;
  static constexpr std::uint64_t kept_silence = 3200;
  static constexpr std::uint64_t first_look_every = 6400;

 private:
  bool is_voice(std::span<const float> block);
  void interim_look();
  void too_little(std::uint32_t voiced_ms);
  void send_interim(std::optional<live::LiveLine> line);

  SideShares s_;
  std::vector<float> utterance_;
  std::vector<float> pending_;
  std::uint64_t end_silence_after_long_voice_ = 9600;
  std::uint64_t longest_utterance_ = 192000;
  std::uint64_t long_voice_mark_ = 64000;
  std::uint64_t end_silence_ = 24000;
  std::uint64_t voiced_ = 0;
  std::uint64_t silence_run_ = 0;
  std::uint64_t since_look_ = 0;
  std::uint64_t look_every_ = first_look_every;
  bool open_ = false;
  bool looks_stopped_ = false;
  LanguageTally tally_;
  std::string interim_;
  std::vector<std::int32_t> prompt_;
  AudioClock audio_clock_;
  std::uint32_t lines_ = 0;
  std::uint32_t looks_skipped_ = 0;
};

}  // namespace tessaril::local_asr::engine
