// The whole local path on real parts: the audio pump cuts two-sided speech
// into blocks and feeds the running engine's inputs; the engine's two workers
// run the carried voice detector and whisper.cpp on the random-weight model;
// the lines and interim lines arrive on the transcript channel, each side in
// its order. Run under AddressSanitizer it also shows that nothing on the way
// is freed early or leaked.
#include "local_asr/engine.h"
#include "local_asr/line_channel.h"
#include "local_asr/voice_detector.h"
#include "audio/pump.h"
#include "runtime/runtime.h"

#include "support/eventually.h"
#include "support/forwarding_recogniser.h"
#include "support/log_capture.h"
#include "support/spoken.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace tessaril::local_asr::engine {
namespace {

using namespace std::chrono_literals;

// whisper.cpp's own table, except that a decode's words, garbage on random
// weights, are replaced with words of its own (new ones every decode) and
// its no-speech probability with 0, so that the clean-up keeps them as lines.
class OwnWords final : public test::ForwardingRecogniser {
 public:
  using ForwardingRecogniser::ForwardingRecogniser;
  int full(ModelHandle model, StateHandle state, const DecodeParams& params, std::span<const float> samples) override {
    const int result = real_.full(model, state, params, samples);
    std::lock_guard lock(mutex_);
    const auto n = std::to_string(++decodes_);
    words_[state.p] = " alpha" + n + " bravo" + n + " charlie" + n + " delta" + n;
    return result;
  }
  int n_segments(StateHandle state) override { return real_.n_segments(state) > 0 ? 1 : 0; }
  std::optional<std::string_view> segment_text(StateHandle state, int) override {
    std::lock_guard lock(mutex_);
    return std::string_view(words_[state.p]);
  }
  float segment_no_speech(StateHandle state, int segment) override {
    (void)real_.segment_no_speech(state, segment);
    return 0.0f;
  }

 private:
  std::mutex mutex_;
  std::uint64_t decodes_ = 0;
  std::map<void*, std::string> words_;
};

std::vector<float> quiet(std::size_t n) { return std::vector<float>(n, 0.0f); }

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(TwoSidedPath, ThePumpFeedsBothWorkersAndEachSidesLinesArriveInOrder) {
  test::TempDir dir("two-sided");
  test::LogCapture logs;
  const auto you_said = test::spoken("The quarterly numbers look good, and we will ship on Monday.", dir / "you.wav");
  const auto they_said = test::spoken("Thank you, we will tell the whole team about it tomorrow.", dir / "they.wav");
  ASSERT_GT(you_said.size(), 16'000u) << "espeak-ng gave no speech";
  ASSERT_GT(they_said.size(), 16'000u) << "espeak-ng gave no speech";
  // You speak first; the others answer after you; 2 s of quiet after each
  // ends each utterance with a pause.
  const auto you = joined({quiet(8'000), you_said, quiet(32'000 + they_said.size())});
  const auto others = joined({quiet(8'000 + you_said.size() + 16'000), they_said, quiet(32'000)});

  runtime::Runtime rt{1, 1};
  runtime::SystemClock clock(rt.executor());
  OwnWords words(whisper_recogniser());
  EngineServices services = default_engine_services(clock);
  services.recogniser = &words;
  Stragglers stragglers;  // a worker still decoding after the stop uses `words` and `clock`
  services.stragglers = &stragglers;
  auto [events_tx, events_rx] = runtime::make_unbounded_channel<live::LiveEvent>();
  EngineConfig config;
  config.language = std::vector<std::string>{"en", "de"};
  config.fast_model = TESSARIL_TEST_MODEL;
  config.models_dir = dir / "models";
  config.lines = line_events_to(std::move(events_tx));
  auto engine = start(std::move(config), services);
  ASSERT_TRUE(engine) << engine.error();
  ASSERT_TRUE(logs.any_contains("voice detector on 2 of 2 sides"));

  auto slot = std::make_shared<audio::LocalInputsSlot>();
  slot->fill((*engine)->inputs);
  auto rings = std::make_shared<audio::SampleRings>();
  auto [blocks_tx, blocks_rx] = runtime::make_channel<audio::AudioBlock>(rt.executor(), audio::block_channel_capacity);
  audio::Pump pump({std::make_shared<audio::PumpStop>(), rings, slot, std::move(blocks_tx)});
  const std::size_t length = std::max(you.size(), others.size());
  std::size_t blocks = 0;
  for (std::size_t at = 0; at < length; at += audio::block_frames) {
    auto part = [&](const std::vector<float>& side) {
      std::vector<float> out(audio::block_frames, 0.0f);
      for (std::size_t i = 0; i < out.size() && at + i < side.size(); ++i) out[i] = side[at + i];
      return out;
    };
    rings->push_microphone(part(you));
    rings->push_call_audio(part(others));
    ASSERT_FALSE(pump.cycle());
    while (blocks_rx.try_receive()) ++blocks;
  }
  EXPECT_EQ(blocks, (length + audio::block_frames - 1) / audio::block_frames);
  EXPECT_EQ(pump.dropped(), 0u);

  // Both sides' lines, then the stop.
  std::vector<live::LiveEvent> seen;
  auto lines_of = [&](const std::string& side) {
    std::size_t n = 0;
    for (const auto& e : seen)
      if (auto* l = std::get_if<live::live_event::Line>(&e); l && l->line.speaker == side) ++n;
    return n;
  };
  EXPECT_TRUE(test::eventually([&] {
    while (auto e = events_rx.try_receive()) seen.push_back(std::move(*e));
    return lines_of("You") >= 1 && lines_of("Others") >= 1;
  }, 120s)) << logs.lines().size() << " log lines";
  slot->take();
  (*engine)->stop();
  EXPECT_TRUE(std::all_of((*engine)->workers.begin(), (*engine)->workers.end(), [](const Worker& w) { return !w.thread.joinable(); }));
  engine->reset();
  EXPECT_TRUE(stragglers.wait(clock, 120s));
  while (auto e = events_rx.try_receive()) seen.push_back(std::move(*e));
  EXPECT_EQ(slot->take(), std::nullopt);

  // Each side: interim lines of the utterance being spoken, then its line
  // (or a cleared interim), the line last.
  for (const std::string side : {"You", "Others"}) {
    std::vector<std::string> order;
    for (const auto& e : seen) {
      if (auto* l = std::get_if<live::live_event::Line>(&e); l && l->line.speaker == side) order.push_back("line");
      if (auto* i = std::get_if<live::live_event::Interim>(&e); i && i->line && i->line->speaker == side)
        order.push_back("interim");
    }
    ASSERT_FALSE(order.empty()) << side;
    EXPECT_EQ(order.back(), "line") << side;
    EXPECT_GE(lines_of(side), 1u) << side;
    for (const auto& e : seen) {
      if (auto* l = std::get_if<live::live_event::Line>(&e); l && l->line.speaker == side) {
        EXPECT_EQ(l->line.text.rfind("alpha", 0), 0u) << l->line.text;
      }
    }
  }
  EXPECT_FALSE(logs.any_contains("skipped, this computer could not keep up"));
}

}  // namespace
}  // namespace tessaril::local_asr::engine
