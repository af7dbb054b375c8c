// One side's segmenter on a fake recogniser and a manual clock: voice
// detection, cutting, interim looks, and finishing lines.
#include "local_asr/segmenter.h"

#include "runtime/log.h"
#include "support/fake_recogniser.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaril::local_asr::engine {
namespace {

using namespace std::chrono_literals;
using test::FakeRecogniser;

struct RecordedEvents final : LineEvents {
  std::vector<std::string> seen;  // "line You: text", "interim Others: text", "interim none"
  void line(live::LiveLine l) override { seen.push_back("line " + l.speaker + ": " + l.text); }
  void interim(std::optional<live::LiveLine> l) override {
    seen.push_back(l ? "interim " + l->speaker + ": " + l->text : std::string("interim none"));
  }
};

std::vector<float> constant(std::size_t n, float v) { return std::vector<float>(n, v); }
std::vector<float> voice_blocks(std::size_t blocks) {
  std::vector<float> s(blocks * 1600);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f);
  return s;
}
std::vector<float> quiet_blocks(std::size_t blocks) { return constant(blocks * 1600, 0.0f); }

float level_of(const std::vector<float>& block) {
  float sum = 0.0f;
  for (float x : block) sum += x * x;
  return std::sqrt(sum / 1600.0f);
}

class SegmenterTest : public ::testing::Test {
 protected:
  SegmenterTest() {
    auto loaded = load_model(fake, "/m/fast.bin");
    model = *loaded;
    fast = *new_decoder(model, constant(16000, 0), 2);
    fake.full_calls.clear();
  }

  struct Options {
    std::string side = "You";
    bool detector = false;
    std::optional<std::string> fixed_language = std::string("en");
    std::vector<std::string> allowed{};
    bool accurate = false;
  };

  std::unique_ptr<Segmenter> make(Options o) {
    SideShares s;
    s.side = o.side;
    s.fast = fast;
    if (o.accurate) s.accurate = accurate = *new_decoder(model, constant(16000, 0), 2);
    fake.full_calls.clear();
    s.events = events;
    s.echo = echo;
    s.gate = gate;
    s.clock = &clock;
    s.threads = 2;
    s.end_of_text = 50257;
    s.fixed_language = o.fixed_language;
    s.allowed = o.allowed;
    if (o.detector) {
      auto tail = std::make_unique<VadTail>(fake, fake.vad_load("/m/vad.bin", 1));
      detector = tail.get();
      s.detector = std::move(tail);
    }
    return std::make_unique<Segmenter>(std::move(s));
  }
  void push_blocks(Segmenter& seg, const std::vector<float>& samples) {
    for (std::size_t at = 0; at < samples.size(); at += 1600)
      seg.push(std::span<const float>(samples.data() + at, std::min<std::size_t>(1600, samples.size() - at)));
  }
  std::size_t decodes() const { return fake.full_calls.size(); }

  FakeRecogniser fake;
  runtime::ManualClock clock;
  Model model;
  DecoderRef fast, accurate;
  VadTail* detector = nullptr;
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  std::shared_ptr<EchoGuard> echo = std::make_shared<EchoGuard>(clock);
  std::shared_ptr<DecodeGate> gate = std::make_shared<DecodeGate>();
};

TEST_F(SegmenterTest, WithoutADetectorALevelAbove0008IsVoice) {
  // One sample of 0.32 in a block of silence: a level of 0.008 exactly.
  auto at_limit = constant(1600, 0.0f);
  at_limit[800] = 0.32f;
  ASSERT_EQ(level_of(at_limit), 0.008f);
  const std::pair<std::vector<float>, bool> cases[] = {
      {at_limit, false},
      {constant(1600, 0.0081f), true},
      {constant(1600, 0.0079f), false},
  };
  for (const auto& [block, open] : cases) {
    auto seg = make({});
    seg->push(block);
    EXPECT_EQ(seg->is_open(), open) << block[0];
  }
}

TEST_F(SegmenterTest, WithADetectorItsProbabilityDecidesAndQuietBlocksSkipIt) {
  struct Case {
    std::vector<float> probs;
    bool fails;
    float level;
    bool open;
  };
  const Case cases[] = {
      {{0.35f}, false, 0.1f, false},                        // exactly 0.35 is not voice
      {{0.36f}, false, 0.1f, true},
      {{0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, false, 0.1f, false},  // only the newest four frames count
      {{0.1f, 0.9f, 0.1f, 0.1f, 0.1f}, false, 0.1f, true},
      {{}, false, 0.1f, false},                             // no frames: 0
      {{0.0f}, true, 0.1f, true},                           // a failed detection: the level rule
      {{0.0f}, true, 0.005f, false},
  };
  for (const auto& c : cases) {
    fake.vad_result = c.probs;
    fake.vad_fails = c.fails;
    auto seg = make({.detector = true});
    seg->push(constant(1600, c.level));
    EXPECT_EQ(seg->is_open(), c.open) << c.level;
  }

  // Below 0.001 the block is silence whatever the detector says, it is not
  // asked, and the block still enters its window.
  fake.vad_result = {0.99f};
  fake.vad_fails = false;
  fake.vad_windows.clear();
  auto seg = make({.detector = true});
  seg->push(constant(1600, 0.0009f));
  EXPECT_FALSE(seg->is_open());
  EXPECT_TRUE(fake.vad_windows.empty());
  EXPECT_EQ(detector->window_size(), 1600u);
  seg->push(constant(1600 * 7, 0.1f));
  EXPECT_EQ(fake.vad_windows.back(), 9600u);  // the newest 0.6 s only
  EXPECT_TRUE(seg->is_open());
}

TEST_F(SegmenterTest, APauseEndsTheUtteranceSoonerOnceItHoldsFourSecondsOfVoice) {
  struct Case {
    std::size_t voiced_blocks;
    std::size_t silent_blocks_to_end;
  };
  for (const Case c : {Case{39, 15}, Case{40, 6}}) {
    auto seg = make({});
    push_blocks(*seg, voice_blocks(c.voiced_blocks));
    push_blocks(*seg, quiet_blocks(c.silent_blocks_to_end - 1));
    EXPECT_TRUE(seg->is_open()) << c.voiced_blocks;
    push_blocks(*seg, quiet_blocks(1));
    EXPECT_FALSE(seg->is_open()) << c.voiced_blocks;
  }
}

TEST_F(SegmenterTest, ALineKeepsItsLeadInAndOnlyATwoTenthsSecondTailOfThePause) {
  auto seg = make({});
  push_blocks(*seg, quiet_blocks(10));  // only the newest 0.5 s stays as lead-in
  EXPECT_EQ(seg->utterance_size(), 8000u);
  push_blocks(*seg, voice_blocks(5));
  push_blocks(*seg, quiet_blocks(15));
  EXPECT_FALSE(seg->is_open());
  ASSERT_FALSE(fake.full_calls.empty());
  EXPECT_EQ(fake.full_calls.back().samples, 8000u + 8000u + 3200u);
}

TEST_F(SegmenterTest, TalkWithoutAPauseIsCutAtTwelveSecondsAndGoesOnInANewUtterance) {
  auto seg = make({});
  push_blocks(*seg, voice_blocks(200));
  std::vector<std::size_t> lines;
  for (const auto& call : fake.full_calls)
    if (call.samples == 192000) lines.push_back(call.samples);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_TRUE(seg->is_open());
  EXPECT_EQ(seg->utterance_size(), 80u * 1600u);  // no lead-in from before the cut
}

TEST_F(SegmenterTest, LessThanThreeTenthsOfASecondOfVoiceIsTooLittleForALine) {
  test::LogCapture logs;
  const auto before = log::get("local_asr::engine")->level();
  log::get("local_asr::engine")->set_level(spdlog::level::debug);
  fake.segments = {{" Right then", {1, 2}, 0.0f}};
  auto seg = make({});
  push_blocks(*seg, voice_blocks(2));
  push_blocks(*seg, quiet_blocks(15));
  EXPECT_TRUE(fake.full_calls.empty());
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::local_asr::engine", "debug",
                            "live transcript (You): 200 ms of voice, too little for a line"));
  push_blocks(*seg, voice_blocks(3));
  push_blocks(*seg, quiet_blocks(15));
  log::get("local_asr::engine")->set_level(before);
  // A look once the pause began, then the line (which sends no interim of its own).
  EXPECT_EQ(events->seen, (std::vector<std::string>{"interim You: Right then", "line You: Right then"}));
}

TEST_F(SegmenterTest, InterimLooksStartAtThreeTenthsOfVoiceAndBackOffWhenSlow) {
  fake.segments = {{" Hello there", {1}, 0.0f}};
  auto seg = make({.side = "Others"});
  push_blocks(*seg, voice_blocks(3));
  EXPECT_EQ(decodes(), 0u);
  push_blocks(*seg, voice_blocks(1));  // 6,400 samples since the utterance opened
  ASSERT_EQ(decodes(), 1u);
  EXPECT_EQ(fake.full_calls[0].samples, 6400u);
  EXPECT_EQ(events->seen, std::vector<std::string>{"interim Others: Hello there"});
  // An Others interim text is remembered against echoes.
  EXPECT_TRUE(echo->heard_from_others("hello there"));

  // The same text again is not sent again.
  push_blocks(*seg, voice_blocks(4));
  EXPECT_EQ(decodes(), 2u);
  EXPECT_EQ(events->seen.size(), 1u);

  // A look of 400 ms: the next one waits for 12,800 samples.
  fake.on_full = [&](const DecodeParams&, std::size_t) { clock.advance(400ms); };
  push_blocks(*seg, voice_blocks(4));
  EXPECT_EQ(decodes(), 3u);
  EXPECT_EQ(seg->look_every(), 12800u);
  push_blocks(*seg, voice_blocks(7));
  EXPECT_EQ(decodes(), 3u);
  push_blocks(*seg, voice_blocks(1));
  EXPECT_EQ(decodes(), 4u);
  // A look of 800 ms stops the looks for the rest of the utterance.
  fake.on_full = [&](const DecodeParams&, std::size_t) { clock.advance(800ms); };
  push_blocks(*seg, voice_blocks(8));
  EXPECT_EQ(decodes(), 5u);
  EXPECT_TRUE(seg->looks_stopped());
  push_blocks(*seg, voice_blocks(30));
  EXPECT_EQ(decodes(), 5u);
}

TEST_F(SegmenterTest, LooksGiveWayToLinesAndAYouEchoIsNoInterim) {
  fake.segments = {{" ship it on monday", {1}, 0.0f}};
  echo->remember("We will ship it on Monday");
  auto seg = make({});
  gate->lock.lock();
  push_blocks(*seg, voice_blocks(4));
  EXPECT_EQ(seg->looks_skipped(), 1u);
  gate->lock.unlock();
  ++gate->waiting_lines;
  push_blocks(*seg, voice_blocks(4));
  EXPECT_EQ(seg->looks_skipped(), 2u);
  --gate->waiting_lines;
  push_blocks(*seg, voice_blocks(4));
  EXPECT_EQ(decodes(), 1u);
  EXPECT_TRUE(events->seen.empty());  // heard from the Others side
}

// Finishing lines: the language choice, the tally, the prompt and the events.
TEST_F(SegmenterTest, AFixedLanguageDecodesEveryLineInItWithoutALook) {
  test::LogCapture logs;
  fake.segments = {{" Guten Tag", {5, 6}, 0.1f}};
  auto seg = make({.fixed_language = "de"});
  seg->finish_line(voice_blocks(50), 5000);
  seg->finish_line(voice_blocks(10), 1000);
  ASSERT_EQ(decodes(), 2u);
  EXPECT_EQ(fake.full_calls[0].params.language, "de");
  EXPECT_EQ(fake.full_calls[1].params.language, "de");
  EXPECT_EQ(fake.language_looks, 0);
  EXPECT_EQ(fake.looks_from_decodes, 0);
  EXPECT_TRUE(seg->tally().entries.empty());
  EXPECT_FALSE(logs.any_contains("mostly"));
  EXPECT_EQ(events->seen, (std::vector<std::string>{"line You: Guten Tag", "line You: Guten Tag"}));
}

TEST_F(SegmenterTest, AutomaticLanguageSeedsFromTheFirstLineAndChecksLongLinesOnTheirOwnEncoderPass) {
  test::LogCapture logs;
  fake.languages = {"en", "de", "fr"};
  fake.language_probs = {0.1f, 0.8f, 0.1f};
  fake.segments = {{" Hallo", {5}, 0.0f}};
  auto seg = make({.fixed_language = std::nullopt, .accurate = true});
  auto passes = [&, before = fake.encoder_passes()]() mutable {
    const auto n = fake.encoder_passes() - before;
    before = fake.encoder_passes();
    return n;
  };

  // The first line, short as it is, runs a look of its own on the line decoder before its decode.
  seg->finish_line(voice_blocks(5), 500);
  EXPECT_EQ(passes(), 2u);
  EXPECT_EQ(fake.look_states, std::vector<void*>{accurate->state().p});
  EXPECT_EQ(fake.full_calls.back().params.language, "de");
  EXPECT_EQ(fake.full_calls.back().state, accurate->state().p);
  EXPECT_EQ(seg->tally().entries, (std::vector<std::pair<std::string, std::uint32_t>>{{"de", 500}}));
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::local_asr::engine", "info", "live transcript (You): mostly de now"));

  // 2,999 ms: decoded in the top language, no look, no weight.
  seg->finish_line(voice_blocks(30), 2999);
  EXPECT_EQ(passes(), 1u);
  EXPECT_EQ(fake.looks_from_decodes, 0);
  EXPECT_EQ(fake.full_calls.back().params.language, "de");
  EXPECT_EQ(seg->tally().entries[0].second, 500u);

  // 3,000 ms: decoded in the top language, which the look at that decode's
  // own encoder pass confirms; one pass, and the weight grows.
  seg->finish_line(voice_blocks(30), 3000);
  EXPECT_EQ(passes(), 1u);
  EXPECT_EQ(fake.looks_from_decode_states, std::vector<void*>{accurate->state().p});
  EXPECT_EQ(fake.full_calls.back().params.language, "de");
  EXPECT_EQ(seg->tally().entries[0].second, 3500u);

  // The side spoke another language this time: the line is decoded again in it.
  fake.language_probs = {0.1f, 0.1f, 0.8f};
  fake.queued = {{{" Hallo", {5}, 0.0f}}, {{" Bonjour", {6}, 0.0f}}};
  seg->finish_line(voice_blocks(40), 4000);
  EXPECT_EQ(passes(), 2u);
  EXPECT_EQ(fake.full_calls[fake.full_calls.size() - 2].params.language, "de");
  EXPECT_EQ(fake.full_calls.back().params.language, "fr");
  EXPECT_EQ(events->seen.back(), "line You: Bonjour");
  EXPECT_EQ(seg->tally().entries,
            (std::vector<std::pair<std::string, std::uint32_t>>{{"de", 3500}, {"fr", 4000}}));
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::local_asr::engine", "info", "live transcript (You): mostly fr now"));

  // A look that finds nothing leaves the line in the top language.
  fake.look_fails = true;
  seg->finish_line(voice_blocks(50), 5000);
  EXPECT_EQ(passes(), 1u);
  EXPECT_EQ(fake.full_calls.back().params.language, "fr");
  EXPECT_EQ(seg->tally().entries[1].second, 9000u);
  EXPECT_EQ(fake.language_looks, 1);  // the first line's, still the only look with a pass of its own
}

TEST_F(SegmenterTest, HindiIsDecodedAgainInUrduAndCountsAsUrdu) {
  fake.languages = {"en", "hi", "ur"};
  fake.look_fails = true;  // no language found: the decode detects it
  fake.detected_lang = 1;
  fake.queued = {{{" namaste", {1}, 0.0f}}, {{" salaam", {2}, 0.0f}}};
  auto seg = make({.fixed_language = std::nullopt});
  seg->finish_line(voice_blocks(10), 1000);
  ASSERT_EQ(decodes(), 2u);
  EXPECT_EQ(fake.full_calls[1].params.language, "ur");
  EXPECT_EQ(events->seen, std::vector<std::string>{"line You: salaam"});
  EXPECT_EQ(seg->tally().entries, (std::vector<std::pair<std::string, std::uint32_t>>{{"ur", 1000}}));
}

TEST_F(SegmenterTest, ThePromptCarriesTheLast64TextTokensUnlessTheTextRanIntoRepeats) {
  std::vector<std::int32_t> tokens;
  for (int i = 0; i < 100; ++i) tokens.push_back(i);
  tokens.push_back(50257);  // end of text and above are left out
  tokens.push_back(50300);
  fake.segments = {{" a long line", tokens, 0.0f}};
  auto seg = make({});
  seg->finish_line(voice_blocks(10), 1000);
  ASSERT_EQ(seg->prompt().size(), 64u);
  EXPECT_EQ(seg->prompt().front(), 36);
  EXPECT_EQ(seg->prompt().back(), 99);

  // The next decode takes it, and a repeating text leaves none.
  fake.segments = {{" go go go go", {7, 8}, 0.0f}};
  seg->finish_line(voice_blocks(10), 1000);
  EXPECT_EQ(fake.full_calls.back().params.prompt_tokens.size(), 64u);
  EXPECT_TRUE(seg->prompt().empty());
  seg->finish_line(voice_blocks(10), 1000);
  EXPECT_TRUE(fake.full_calls.back().params.prompt_tokens.empty());
}

TEST_F(SegmenterTest, AYouLineThatEchoesTheOthersSideIsNotSent) {
  test::LogCapture logs;
  echo->remember("we will ship it on monday");
  fake.segments = {{" Ship it on Monday!", {1}, 0.0f}};
  auto seg = make({});
  seg->finish_line(voice_blocks(10), 1000);
  EXPECT_TRUE(events->seen.empty());
  bool logged = false;
  for (const auto& l : logs.lines())
    logged = logged || l.text.rfind("live transcript (You): a decode of 1000 ms of voice is not a line (", 0) == 0;
  EXPECT_TRUE(logged);
  clock.advance(7s);
  seg->finish_line(voice_blocks(10), 1000);
  EXPECT_EQ(events->seen, std::vector<std::string>{"line You: Ship it on Monday!"});
}

TEST(EchoGuardMatch, SixtyPercentOfTheYouWordsWithinSixSeconds) {
  runtime::ManualClock clock;
  const auto now = clock.now();
  const EchoGuard::Entry fresh{now - 5s, "one two three four five six"};
  EXPECT_TRUE(EchoGuard::matches(now, "one two three ten eleven", fresh));    // 3 of 5
  EXPECT_FALSE(EchoGuard::matches(now, "one two ten eleven", fresh));          // 2 of 4
  EXPECT_FALSE(EchoGuard::matches(now, "... !!!", fresh));                     // no words
  EXPECT_FALSE(EchoGuard::matches(now, "one two three", EchoGuard::Entry{now - 6001ms, fresh.text}));
  EXPECT_TRUE(EchoGuard::matches(now, "one two three", EchoGuard::Entry{now - 6s, fresh.text}));
}

TEST(LanguageChoice, TopLanguageAndTheLooksWinner) {
  EXPECT_EQ(top_language({{"en", 500}, {"de", 500}}), "de");  // the later of equals
  EXPECT_EQ(top_language({{"en", 900}, {"de", 500}}), "en");
  EXPECT_FALSE(top_language({}));

  const LanguageLook look{{"en", 0.5f}, {"hi", 0.3f}, {"ur", 0.3f}};
  EXPECT_EQ(tally_languages(LanguageTally{}, look), "ur");
  EXPECT_EQ(tally_languages(LanguageTally{{"en", "de"}, {}, 3000}, look), "en");
  EXPECT_FALSE(tally_languages(LanguageTally{{"fr"}, {}, 3000}, look));
}

TEST(TimesText, OnlyTheTimesThatHappened) {
  LineTimes t{12ms, 3ms, 456ms, 0ms, std::nullopt};
  EXPECT_EQ(format_ms(t), "waited 12, language 3, decode 456");
  t.again = 300ms;
  t.behind = 1250ms;
  EXPECT_EQ(format_ms(t), "waited 12, language 3, decode 456, again 300; 1250 ms behind the call");
}

TEST(AudioClockTimes, OnlyFreshListsMoveTheStart) {
  runtime::ManualClock clock;
  clock.advance(100s);
  AudioClock c;
  c.advance(clock.now(), 16000, false);  // the first list sets it, fresh or not
  EXPECT_EQ(*c.start, clock.now() - 1s);
  clock.advance(2s);
  c.advance(clock.now(), 16000, false);  // queued: the start stays
  EXPECT_EQ(*c.start, clock.now() - 3s);
  EXPECT_EQ(*c.behind(clock.now()), 1s);
  c.advance(clock.now(), 16000, true);
  EXPECT_EQ(*c.start, clock.now() - 3s);
  EXPECT_EQ(*c.behind(clock.now()), 0s);
}

}  // namespace
}  // namespace tessaril::local_asr::engine
