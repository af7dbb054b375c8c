// The session start's local engine on the recorder's doubles: when it starts,
// the language it is given (the settings', the account's, any), the account
// lookup's time limit, its failures, its lines, and its stop.
#include "recorder/session/local_engine.h"

#include "app/app_state.h"
#include "local_asr/engine.h"
#include "local_asr/models.h"
#include "runtime/result.h"
#include "runtime/thread_wait.h"
#include "support/log_capture.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>
#include <thread>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using local_asr::engine::EngineConfig;
using local_asr::engine::LocalEngine;
using Language = std::variant<std::string, std::vector<std::string>>;


class LocalEngineStart : public ::testing::Test {
 protected:
  LocalEngineStart() {
    h.set_settings([](app::Settings& s) { s.live_transcript = true; });
    links.cpu_supported = [this] { return cpu; };
    links.ready_paths = [this](const std::filesystem::path& dir) -> std::optional<local_asr::models::ReadyPaths> {
      asked_dir = dir;
      return ready;
    };
    links.start = [this](EngineConfig config) -> runtime::Result<std::unique_ptr<LocalEngine>> {
      configs.push_back(config);
      if (throws) throw std::runtime_error("out of memory");
      if (refusal) return tl::unexpected(*refusal);
      auto engine = std::make_unique<LocalEngine>();
      auto [you_tx, you_rx] = runtime::make_thread_channel<std::vector<float>>(4);
      engine->inputs.you = std::move(you_tx);
      you_input.emplace(std::move(you_rx));
      engine->clock = &h.clock;
      return engine;
    };
    auto needs = h.needs();
    needs.local_engine = &links;
    core = std::make_unique<recorder::RecorderCore>(needs, h.routines.routines(), *h.state);
  }

  // The start, with the manual clock moved on while it waits.
  std::optional<recorder::LocalTranscript> start() {
    std::optional<std::optional<recorder::LocalTranscript>> out;
    const auto settings = app::settings::snapshot(h.state->settings);
    h.start(RecorderHarness::store_result(recorder::start_local_engine(*core, settings, "https://portal.example", "token-1"),
                                          &out));
    for (int i = 0; i < 100 && !out; ++i) h.advance(100ms);
    if (!out) throw std::runtime_error("the start did not end");
    return std::move(*out);
  }

  RecorderHarness h;
  recorder::LocalEngineLinks links;
  bool cpu = true;
  std::optional<local_asr::models::ReadyPaths> ready = local_asr::models::ReadyPaths{"/m/light.bin", "/m/accurate.bin"};
  bool throws = false;
  std::optional<std::string> refusal;
  std::vector<EngineConfig> configs;
  std::optional<std::filesystem::path> asked_dir;
  std::optional<runtime::ThreadReceiver<std::vector<float>>> you_input;
  std::unique_ptr<recorder::RecorderCore> core;
  LogCapture logs;
};

TEST_F(LocalEngineStart, StartsOnlyWithTheLiveTranscriptOnAProcessorThatCanAndTheLightModelReady) {
  struct Case {
    const char* name;
    bool live, cpu, ready;
  };
  const Case cases[] = {{"all", true, true, true},
                        {"live transcript off", false, true, true},
                        {"processor", true, false, true},
                        {"no light model", true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configs.clear();
    h.set_settings([&](app::Settings& s) { s.live_transcript = c.live; });
    cpu = c.cpu;
    ready = c.ready ? std::optional(local_asr::models::ReadyPaths{"/m/light.bin", std::nullopt}) : std::nullopt;
    const bool all = c.live && c.cpu && c.ready;
    auto started = start();
    EXPECT_EQ(started.has_value(), all);
    EXPECT_EQ(configs.size(), all ? 1u : 0u);
  }
  EXPECT_EQ(asked_dir, h.state->models_dir);
}

TEST_F(LocalEngineStart, TheEngineGetsTheModelsAndTheLanguageOfThePanelTheAccountOrAny) {
  struct Case {
    std::string panel;
    std::optional<std::string> account;
    Language language;
    std::string line;
  };
  const std::vector<Case> cases{
      {" DE-at ", "fr", std::string("de"), "live transcript language: de, from the panel"},
      {"", "fr-CA", std::string("fr"), "live transcript language: fr, from the account"},
      {"klingon!", "ar-en", std::vector<std::string>{"ar", "en"},
       "live transcript language: told by the engine among ar, en, from the account"},
      {"multi", "fr", std::vector<std::string>{}, "live transcript language: told by the engine, from the panel"},
      {"", std::nullopt, std::vector<std::string>{}, "live transcript language: told by the engine, chosen nowhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    configs.clear();
    h.set_settings([&](app::Settings& s) { s.language = c.panel; });
    h.sign_in->answers = {recorder::who_am_i::Account{"me@example.com", c.account}};
    ASSERT_TRUE(start());
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].language, c.language);
    EXPECT_TRUE(logs.contains(recorder_target, "info", c.line));
    EXPECT_EQ(h.status().account_language, c.account);
  }
  EXPECT_EQ(configs[0].fast_model, "/m/light.bin");
  EXPECT_EQ(configs[0].accurate_model, std::optional<std::filesystem::path>("/m/accurate.bin"));
  EXPECT_EQ(configs[0].models_dir, h.state->models_dir);
  EXPECT_EQ(h.sign_in->asked.back(), (std::pair<std::string, std::string>("https://portal.example", "token-1")));
}

TEST_F(LocalEngineStart, ASlowOrFailedAccountLookupKeepsTheLanguageKnownBefore) {
  h.state->status.with([](app::DesktopState& s) { s.account_language = "es"; });
  h.sign_in->clock = &h.clock;
  h.sign_in->answers = {recorder::who_am_i::Account{"me@example.com", std::string("fr")}};
  // 1.9 s is within the limit; 2.1 s is not.
  h.sign_in->delay = 2100ms;
  ASSERT_TRUE(start());
  EXPECT_EQ(configs.back().language, Language(std::string("es")));
  EXPECT_EQ(h.status().account_language, "es");
  h.sign_in->delay = 1900ms;
  ASSERT_TRUE(start());
  EXPECT_EQ(configs.back().language, Language(std::string("fr")));
  h.sign_in->delay = 0s;
  h.sign_in->answers = {recorder::who_am_i::Failed{"no answer"}};
  ASSERT_TRUE(start());
  EXPECT_EQ(configs.back().language, Language(std::string("fr")));
  EXPECT_EQ(h.status().account_language, "fr");
}

// A service that answers just as the limit passes, from a thread of its own
// that resumes the lookup there, as a transfer finishing on another worker
// would: the lookup writes its answer there while the recorder, at its limit,
// goes on here. The recorder takes the answer only from a lookup that has
// ended, so it never reads what an abandoned one may be writing meanwhile (a
// race checker, valgrind's helgrind for one, finds no unordered access to it).
class AnswerAtTheLimit final : public recorder::SignInService {
 public:
  AnswerAtTheLimit(runtime::Clock& clock, runtime::MonoTime at) : clock_(clock), at_(at) {}
  ~AnswerAtTheLimit() override { finish(); }
  void finish() {
    if (thread_.joinable()) thread_.join();
  }
  boost::asio::awaitable<recorder::WhoAmIAnswer> who_am_i(std::string, std::string) override {
    auto initiate = [this](auto handler) {
      thread_ = std::thread([this, handler = std::move(handler)]() mutable {
        runtime::block_until(clock_, at_);
        std::move(handler)(recorder::WhoAmIAnswer{recorder::who_am_i::Account{"me@example.com", std::string("fr")}});
      });
    };
    auto answering = boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(recorder::WhoAmIAnswer)>(
        std::move(initiate), boost::asio::use_awaitable);
    co_return co_await std::move(answering);
  }
  bool clear_token_if(const std::string&) override { return false; }

 private:
  runtime::Clock& clock_;
  runtime::MonoTime at_;
  std::thread thread_;
};

TEST_F(LocalEngineStart, AnAnswerThatMeetsTheLimitOnAnotherThreadIsTakenWholeOrNotAtAll) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    h.state->status.with([](app::DesktopState& s) { s.account_language = "es"; });
    AnswerAtTheLimit service(h.clock, h.clock.now() + recorder::account_lookup_limit);
    h.sign_in_service = &service;
    auto needs = h.needs();
    needs.local_engine = &links;
    core = std::make_unique<recorder::RecorderCore>(needs, h.routines.routines(), *h.state);
    ASSERT_TRUE(start());
    const auto language = std::get<std::string>(configs.back().language);
    EXPECT_TRUE(language == "es" || language == "fr") << language;
    EXPECT_EQ(h.status().account_language, language) << "the status keeps the language the engine was given";
    service.finish();
    h.settle();  // the lookup's end, handed back here
    core.reset();
    h.sign_in_service = nullptr;
  }
}

TEST_F(LocalEngineStart, AnEngineThatDoesNotStartLeavesTheTranscriptToTheServer) {
  refusal = "the speech model could not be loaded: the recogniser could not load /m/light.bin";
  EXPECT_FALSE(start());
  EXPECT_TRUE(logs.contains(recorder_target, "warning",
                            "the speech model could not be loaded: the recogniser could not load /m/light.bin; "
                            "the live transcript comes from the server"));
  refusal.reset();
  throws = true;
  EXPECT_FALSE(start());
  EXPECT_TRUE(logs.contains(recorder_target, "warning",
                            "the speech model did not load (out of memory); the live transcript comes from the server"));
}

TEST_F(LocalEngineStart, TheEnginesLinesComeOutOfItsChannelAndTheStopEndsIt) {
  auto started = start();
  ASSERT_TRUE(started);
  ASSERT_EQ(configs.size(), 1u);
  live::LiveLine line;
  line.speaker = "You";
  line.text = "hello there";
  configs[0].lines->interim(line);
  configs[0].lines->line(line);
  auto first = started->lines.try_receive();
  auto second = started->lines.try_receive();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::holds_alternative<live::live_event::Interim>(*first));
  ASSERT_TRUE(std::holds_alternative<live::live_event::Line>(*second));
  EXPECT_EQ(std::get<live::live_event::Line>(*second).line.text, "hello there");

  auto flag = started->engine->stop_flag;
  started->inputs = {};  // the pump's copy goes first, as at a session's stop
  recorder::stop_local_engine_async(*core, std::move(started->engine));
  h.settle();
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(started->engine, nullptr);
  EXPECT_TRUE(you_input->ended());  // the stop closed the engine's inputs
}

}  // namespace
}  // namespace tessaril::test
