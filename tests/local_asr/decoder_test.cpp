// Loading a model, decoding states and one decode: the logic on a fake
// recogniser, then the plumbing on whisper.cpp with a random-weight model.
#include "local_asr/decoder.h"

#include "local_asr/language.h"

#include "support/fake_recogniser.h"
#include "support/forwarding_recogniser.h"
#include "runtime/log.h"
#include "support/log_capture.h"
#include "support/noisy_tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace tessaril::local_asr::engine {
namespace {

using test::FakeRecogniser;

std::vector<float> silence(std::size_t n) { return std::vector<float>(n, 0.0f); }

// A tone with a little noise: something for the encoder to look at.
std::vector<float> tone(std::size_t n) { return tessaril::test::noisy_tone(n, 0.07f, 12345); }

Model loaded(FakeRecogniser& fake) {
  auto model = load_model(fake, "/models/light.bin");
  EXPECT_TRUE(model);
  return *model;
}

TEST(AudioContext, FiftyPositionsASecondPlus128InStepsOf64UpTo1500) {
  const std::pair<std::size_t, int> cases[] = {
      {1'600, 192}, {16'000, 192}, {48'000, 320}, {192'000, 768}, {480'000, 1500}, {640'000, 1500}, {20'799, 192}, {20'800, 256},
  };
  for (const auto& [samples, ctx] : cases) EXPECT_EQ(audio_context_for(samples), ctx) << samples;
}

TEST(Decode, RunsOnlyFromATenthOfASecondWithTheGreedySettings) {
  FakeRecogniser fake;
  auto model = loaded(fake);
  auto decoder = new_decoder(model, silence(16'000), 4);
  ASSERT_TRUE(decoder);
  fake.full_calls.clear();

  EXPECT_FALSE(decode(*model, (*decoder)->state(), silence(1'599), "en", 4, 0.0f, {}));
  EXPECT_TRUE(fake.full_calls.empty());

  fake.segments = {{"hello", {1, 2}, 0.1f}};
  const std::vector<std::int32_t> prompt{7, 8, 9};
  ASSERT_TRUE(decode(*model, (*decoder)->state(), silence(1'600), "de", 6, 0.0f, prompt));
  ASSERT_TRUE(decode(*model, (*decoder)->state(), silence(48'000), std::nullopt, 2, 0.2f, {}));
  ASSERT_EQ(fake.full_calls.size(), 2u);

  const auto& first = fake.full_calls[0].params;
  EXPECT_EQ(fake.full_calls[0].samples, 1'600u);
  EXPECT_EQ(fake.full_calls[0].state, (*decoder)->state().p);
  EXPECT_EQ(first.n_threads, 6);
  EXPECT_EQ(first.language, "de");
  EXPECT_EQ(first.best_of, 1);
  EXPECT_TRUE(first.no_context);
  EXPECT_TRUE(first.single_segment);
  EXPECT_TRUE(first.suppress_blank);
  EXPECT_EQ(first.temperature_inc, 0.0f);
  EXPECT_EQ(first.prompt_tokens, prompt);
  EXPECT_EQ(first.audio_ctx, 192);

  const auto& second = fake.full_calls[1].params;
  EXPECT_FALSE(second.language);  // detected
  EXPECT_TRUE(second.prompt_tokens.empty());
  EXPECT_EQ(second.temperature_inc, 0.2f);
  EXPECT_EQ(second.audio_ctx, 320);
}

TEST(Decode, JoinsSegmentsReadsTokensAndTheGreatestNoSpeechProbability) {
  FakeRecogniser fake;
  auto model = loaded(fake);
  auto decoder = *new_decoder(model, silence(16'000), 2);
  std::lock_guard lock(decoder->mutex);

  fake.segments = {{" One", {10, 11}, 0.2f}, {std::nullopt, {12}, 0.7f}, {" two\xff", {}, 0.4f}};
  fake.detected_lang = 2;
  auto auto_lang = decode(*model, decoder->state(), silence(32'000), std::nullopt, 2, 0.0f, {});
  ASSERT_TRUE(auto_lang);
  EXPECT_EQ(auto_lang->text, " One two\xEF\xBF\xBD");
  EXPECT_EQ(auto_lang->tokens, (std::vector<std::int32_t>{10, 11, 12}));
  EXPECT_FLOAT_EQ(auto_lang->no_speech, 0.7f);
  EXPECT_EQ(auto_lang->language, "de");

  auto fixed = decode(*model, decoder->state(), silence(32'000), "en", 2, 0.0f, {});
  ASSERT_TRUE(fixed);
  EXPECT_FALSE(fixed->language);  // a decode in a given language reports none

  fake.segments.clear();
  fake.detected_lang = 99;  // no such language
  auto empty = decode(*model, decoder->state(), silence(32'000), std::nullopt, 2, 0.0f, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_EQ(empty->no_speech, 0.0f);
  EXPECT_FALSE(empty->language);
}

TEST(Decode, AFailedDecodeGivesNothingAndALineAtDebugLevel) {
  FakeRecogniser fake;
  auto model = loaded(fake);
  auto decoder = *new_decoder(model, silence(16'000), 2);
  test::LogCapture logs;
  spdlog::level::level_enum before = tessaril::log::get("local_asr::engine")->level();
  tessaril::log::get("local_asr::engine")->set_level(spdlog::level::debug);
  fake.full_result = 7;
  EXPECT_FALSE(decode(*model, decoder->state(), silence(16'000), "en", 2, 0.0f, {}));
  tessaril::log::get("local_asr::engine")->set_level(before);
  bool found = false;
  for (const auto& line : logs.lines())
    found = found || (line.level == "debug" && line.text.rfind("a live decode failed: ", 0) == 0);
  EXPECT_TRUE(found);
}

TEST(LoadModel, UsesTheProcessorOnlyAndRefusesPathsThatAreNotText) {
  FakeRecogniser fake;
  ASSERT_TRUE(load_model(fake, "/m/light.bin"));
  ASSERT_EQ(fake.context_params.size(), 1u);
  const auto& p = fake.context_params[0];
  EXPECT_FALSE(p.use_gpu);
  EXPECT_FALSE(p.flash_attn);
  EXPECT_EQ(p.gpu_device, 0);
  EXPECT_FALSE(p.dtw_token_timestamps);
  EXPECT_TRUE(p.dtw_aheads_none);
  EXPECT_EQ(p.dtw_n_top, -1);
  EXPECT_EQ(p.dtw_mem_size, 134'217'728u);

  EXPECT_FALSE(load_model(fake, std::string("/m/a\0b.bin", 10)));
  EXPECT_FALSE(load_model(fake, "/m/\xff.bin"));
  EXPECT_EQ(fake.loaded_paths.size(), 1u);  // neither reached the recogniser
  fake.refuse_load = true;
  EXPECT_FALSE(load_model(fake, "/m/light.bin"));
}

TEST(NewDecoder, WarmsUpOnceInEnglishAndSaysWhenNoStateCanBeMade) {
  FakeRecogniser fake;
  auto model = loaded(fake);
  fake.full_result = 1;  // a failed warm-up is no error
  auto decoder = new_decoder(model, silence(16'000), 4);
  ASSERT_TRUE(decoder);
  ASSERT_EQ(fake.full_calls.size(), 1u);
  EXPECT_EQ(fake.full_calls[0].params.language, "en");
  EXPECT_EQ(fake.full_calls[0].params.temperature_inc, 0.0f);
  EXPECT_TRUE(fake.full_calls[0].params.prompt_tokens.empty());
  EXPECT_EQ(fake.full_calls[0].params.n_threads, 4);
  EXPECT_EQ(fake.full_calls[0].samples, 16'000u);

  fake.refuse_state = true;
  auto none = new_decoder(model, silence(16'000), 4);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().rfind("the speech model could not be set up: ", 0), 0u);
}

TEST(DecoderShares, TheLastShareOfADecoderFreesItsStateAndOfAModelItsContext) {
  FakeRecogniser fake;
  {
    auto model = loaded(fake);
    auto fast = *new_decoder(model, silence(16'000), 2);
    auto look = *new_decoder(model, silence(16'000), 2);
    auto worker_share = fast;
    model.reset();
    fast.reset();
    EXPECT_EQ(fake.events, (std::vector<std::string>{"load m1", "state s2 m1", "state s3 m1"}));
    look.reset();
    EXPECT_EQ(fake.events.back(), "free state s3");
    worker_share.reset();
  }
  EXPECT_EQ(fake.events, (std::vector<std::string>{"load m1", "state s2 m1", "state s3 m1", "free state s3",
                                                   "free state s2", "free model m1"}));
}

// The real recogniser, through a table that records what the logic asked of it.
class Recording final : public test::ForwardingRecogniser {
 public:
  using ForwardingRecogniser::ForwardingRecogniser;
  std::vector<DecodeParams> decodes;
  std::vector<int> frees;  // 0 state, 1 model

  void free_model(ModelHandle model) override {
    frees.push_back(1);
    real_.free_model(model);
  }
  void free_state(StateHandle state) override {
    frees.push_back(0);
    real_.free_state(state);
  }
  int full(ModelHandle model, StateHandle state, const DecodeParams& params, std::span<const float> samples) override {
    decodes.push_back(params);
    return real_.full(model, state, params, samples);
  }
};

TEST(WhisperDecode, OneDecodeOnARandomWeightModel) {
  Recording table(whisper_recogniser());
  auto model = load_model(table, TESSARIL_TEST_MODEL);
  ASSERT_TRUE(model) << model.error();
  auto decoder = new_decoder(*model, silence(16'000), 2);
  ASSERT_TRUE(decoder) << decoder.error();
  EXPECT_EQ(table.decodes.size(), 1u);  // the warm-up, once
  auto second = new_decoder(*model, silence(16'000), 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(table.decodes.size(), 2u);

  std::lock_guard lock((*decoder)->mutex);
  const StateHandle state = (*decoder)->state();
  EXPECT_FALSE(decode(**model, state, tone(1'599), std::nullopt, 2, 0.0f, {}));
  EXPECT_EQ(table.decodes.size(), 2u);

  auto first = decode(**model, state, tone(1'600), std::nullopt, 2, 0.0f, {});
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->language);
  EXPECT_FALSE(first->language->empty());
  EXPECT_GE(first->no_speech, 0.0f);
  EXPECT_LE(first->no_speech, 1.0f);
  for (auto token : first->tokens) {
    EXPECT_GE(token, 0);
    EXPECT_LT(token, 51865);
  }

  // Read from the decode's own state: the same buffer decoded again gives the same.
  auto again = decode(**model, state, tone(1'600), std::nullopt, 2, 0.0f, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tokens, first->tokens);
  EXPECT_EQ(again->text, first->text);
  EXPECT_EQ(again->no_speech, first->no_speech);

  for (std::size_t samples : {48'000u, 192'000u, 640'000u}) {
    ASSERT_TRUE(decode(**model, state, tone(samples), "en", 2, 0.0f, std::vector<std::int32_t>{100, 200, 300})) << samples;
  }
  std::vector<int> contexts;
  for (std::size_t i = 2; i < table.decodes.size(); ++i) contexts.push_back(table.decodes[i].audio_ctx);
  EXPECT_EQ(contexts, (std::vector<int>{192, 192, 320, 768, 1500}));
}

TEST(WhisperDecode, TheLanguageReadFromADecodeIsTheLookOfThatAudioWithoutAPassOfItsOwn) {
  Recording table(whisper_recogniser());
  auto model = load_model(table, TESSARIL_TEST_MODEL);
  ASSERT_TRUE(model) << model.error();
  auto decoder = new_decoder(*model, silence(16'000), 2);
  ASSERT_TRUE(decoder);
  std::lock_guard lock((*decoder)->mutex);
  const StateHandle state = (*decoder)->state();
  const auto audio = tone(48'000);

  ASSERT_TRUE(decode(**model, state, audio, "en", 2, 0.0f, {}));
  const auto from_decode = language_look_at_last_decode(**model, state);
  // whisper.cpp's own look encodes at the context of the state's last
  // decode, so on the same audio it must find just what that decode's pass held.
  const auto own_pass = language_look(**model, state, audio, 2);
  ASSERT_EQ(from_decode.size(), static_cast<std::size_t>(whisper_recogniser().lang_max_id() + 1));
  ASSERT_EQ(own_pass.size(), from_decode.size());
  double sum = 0;
  for (std::size_t i = 0; i < from_decode.size(); ++i) {
    EXPECT_EQ(from_decode[i].first, own_pass[i].first);
    EXPECT_NEAR(from_decode[i].second, own_pass[i].second, 1e-5) << from_decode[i].first;
    sum += from_decode[i].second;
  }
  EXPECT_NEAR(sum, 1.0, 1e-4);

  // Another decode's audio gives another look: it is read from that decode, not kept from before.
  ASSERT_TRUE(decode(**model, state, silence(48'000), "en", 2, 0.0f, {}));
  const auto after_silence = language_look_at_last_decode(**model, state);
  ASSERT_EQ(after_silence.size(), from_decode.size());
  double moved = 0;
  for (std::size_t i = 0; i < from_decode.size(); ++i) moved += std::abs(after_silence[i].second - from_decode[i].second);
  EXPECT_GT(moved, 1e-3);
}

TEST(WhisperDecode, TheLastSharesFreeStatesBeforeTheirModel) {
  Recording table(whisper_recogniser());
  {
    auto model = load_model(table, TESSARIL_TEST_MODEL);
    ASSERT_TRUE(model);
    auto a = new_decoder(*model, silence(16'000), 1);
    auto b = new_decoder(*model, silence(16'000), 1);
    ASSERT_TRUE(a && b);
    model->reset();
    a->reset();
    EXPECT_EQ(table.frees, (std::vector<int>{0}));
  }
  EXPECT_EQ(table.frees, (std::vector<int>{0, 0, 1}));
}

}  // namespace
}  // namespace tessaril::local_asr::engine
