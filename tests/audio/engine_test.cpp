#include "audio/audio_engine.h"
#include "runtime/result.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/scripted_audio.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

using namespace tessaril;
using namespace std::chrono_literals;
using audio::Route;
using platform::AudioError;
using platform::AudioErrorKind;
using platform::SampleFormat;

namespace {

const char* gone_text = "The requested device is no longer available. For example, it has been unplugged.";

struct EngineFixture {
  test::ScriptedAudio audio;
  runtime::ManualClock clock;
  std::shared_ptr<audio::SampleRings> rings = std::make_shared<audio::SampleRings>();
  EngineFixture() {
    audio.devices = {test::mic_device("mic", "Built-in Microphone"), test::mic_device("headset", "Headset Mic"),
                     test::output_device("out", "Speakers"), test::output_device("phones", "Headphones")};
    audio.default_capture = "mic";
    audio.default_render = "out";
  }
  runtime::Result<audio::engine::AudioEngine> start(Route route = {}) {
    return audio::engine::start(route, rings, audio, clock);
  }
};

}  // namespace

TEST(Engine, OpensTheMicrophoneThenTheLoopbackByExactNameElseTheDefault) {
  struct Row {
    Route asked;
    std::vector<std::string> opened_ids;
    Route opened;
  };
  for (const auto& row : std::vector<Row>{
           {{}, {"mic", "out"}, {"Speakers", "Built-in Microphone"}},
           {{"Headphones", "Headset Mic"}, {"headset", "phones"}, {"Headphones", "Headset Mic"}},
           {{"headphones", "headset mic"}, {"mic", "out"}, {"Speakers", "Built-in Microphone"}},  // case counts
           {{"Headset Mic", "Headphones"}, {"mic", "out"}, {"Speakers", "Built-in Microphone"}},  // wrong flows
           {{"Nothing", "Nothing"}, {"mic", "out"}, {"Speakers", "Built-in Microphone"}},
       }) {
    EngineFixture f;
    test::LogCapture logs;
    {
      auto engine = f.start(row.asked);
      ASSERT_TRUE(engine) << engine.error();
      EXPECT_EQ(engine->opened(), row.opened);
      EXPECT_EQ(engine->trouble(), std::nullopt);
    }
    const auto& [m, o] = std::pair(row.opened_ids[0], row.opened_ids[1]);
    EXPECT_EQ(f.audio.calls(), (std::vector<std::string>{"connect", "format " + m, "open " + m, "start " + m,
                                                         "format " + o, "open " + o, "start " + o, "close " + o,
                                                         "close " + m}));
    EXPECT_TRUE(logs.contains("tessaril_desktop_lib::audio::engine", "info", "microphone open: " + *row.opened.input));
    EXPECT_TRUE(logs.contains("tessaril_desktop_lib::audio::engine::loopback", "info",
                              "system audio loopback open: " + *row.opened.output));
  }
}

TEST(Engine, TwoEndpointsOfOneNameOpenTheFirstAndANamelessDefaultOpensWithoutOne) {
  EngineFixture f;
  f.audio.devices = {test::mic_device("first", "USB Microphone"), test::mic_device("second", "USB Microphone"),
                     test::mic_device("nameless", std::nullopt), test::output_device("out", std::nullopt)};
  f.audio.default_capture = "nameless";
  {
    auto engine = f.start({std::nullopt, "USB Microphone"});
    ASSERT_TRUE(engine);
    EXPECT_EQ(f.audio.calls()[2], "open first");
    EXPECT_EQ(engine->opened(), (Route{std::nullopt, "USB Microphone"}));
  }
  test::LogCapture logs;
  auto engine = f.start();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->opened(), Route{});
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::audio::engine", "info", "microphone open: "));
}

TEST(Engine, EachFailureGivesItsTextAndClosesWhatWasOpened) {
  const std::string mic_hint =
      ". If your desktop is blocking it, allow microphone access in its privacy or sound settings.";
  struct Row {
    std::string what;
    std::function<void(test::ScriptedAudio&)> script;
    std::string text;
  };
  const AudioError gone{AudioErrorKind::device_gone, {}};
  for (const auto& row : std::vector<Row>{
           {"no microphone", [](auto& a) { a.devices.erase(a.devices.begin(), a.devices.begin() + 2); },
            "No microphone was found on this computer."},
           {"no output",
            [](auto& a) {
              a.devices.resize(2);
              a.default_render.reset();
            },
            "No speakers or headphones were found, so the other people on the call cannot be heard."},
           {"microphone format", [&](auto& a) { a.devices[0].format = tl::unexpected(gone); },
            std::string("The microphone could not be opened (") + gone_text + ")" + mic_hint},
           {"microphone opening", [&](auto& a) { a.devices[0].open_error = gone; },
            std::string("The microphone could not be opened: ") + gone_text},
           {"microphone start", [&](auto& a) { a.devices[0].start_error = gone; },
            "The microphone could not be opened (the device associated with the stream is no longer available)" +
                mic_hint},
           {"64-bit float microphone",
            [](auto& a) { a.devices[0].format = platform::StreamFormat{1, 48'000, SampleFormat::f64}; },
            "The microphone uses a sample format this app does not read (F64)."},
           {"24-bit output",
            [](auto& a) { a.devices[2].format = platform::StreamFormat{2, 48'000, SampleFormat::i24}; },
            "The call audio uses a sample format this app does not read (I24)."},
           {"output format",
            [](auto& a) { a.devices[2].format = tl::unexpected(AudioError{AudioErrorKind::other, "Timeout"}); },
            "The computer's audio output could not be read: A backend-specific error has occurred: Timeout"},
           {"output opening",
            [](auto& a) { a.devices[2].open_error = AudioError{AudioErrorKind::format_refused, {}}; },
            "The call audio could not be opened: The requested stream configuration is not supported by the "
            "device."},
           {"output start", [&](auto& a) { a.devices[2].start_error = gone; },
            "The call audio capture could not be started: the device associated with the stream is no longer "
            "available"},
       }) {
    EngineFixture f;
    row.script(f.audio);
    auto engine = f.start();
    ASSERT_FALSE(engine) << row.what;
    EXPECT_EQ(engine.error(), row.text) << row.what;
    EXPECT_EQ(f.audio.open_streams(), 0u) << row.what;  // the start joined the thread: all is closed
  }
}

TEST(Engine, AnAnswerLaterThanFifteenSecondsGivesUpAndTheLateDeviceIsClosed) {
  EngineFixture f;
  f.audio.hold_open("out");
  auto started = std::async(std::launch::async, [&] { return f.start(); });
  ASSERT_TRUE(test::eventually([&] { return f.audio.waiting_at("out") && f.clock.blocked_threads() == 1; }));
  f.clock.advance(14'999ms);
  EXPECT_EQ(started.wait_for(0s), std::future_status::timeout);
  f.clock.advance(1ms);
  auto engine = started.get();
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "The audio devices did not answer in time.");
  f.audio.release("out");
  ASSERT_TRUE(test::eventually([&] {
    auto calls = f.audio.calls();
    return !calls.empty() && calls.back() == "close mic";
  }));
  EXPECT_EQ(f.audio.open_streams(), 0u);
}

TEST(Engine, AThreadThatDiesBeforeAnsweringGivesUpAtOnce) {
  EngineFixture f;
  test::LogCapture logs;
  f.audio.on_open = [](const std::string& id) {
    if (id == "out") throw std::runtime_error("the driver broke");
  };
  auto engine = f.start();  // no time passes on the clock
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "The audio devices did not answer in time.");
  // The dying thread logs its panic after the engine has given up on it.
  EXPECT_TRUE(test::eventually([&] { return logs.contains("tessaril_desktop_lib", "error", "panic: the driver broke"); }));
  ASSERT_TRUE(test::eventually([&] { return f.audio.open_streams() == 0; }));
}

TEST(Engine, SamplesReachTheRingsAndTheFirstTroubleWins) {
  EngineFixture f;
  test::LogCapture logs;
  auto engine = f.start();
  ASSERT_TRUE(engine);
  std::vector<float> mono(480, 0.5f);
  f.audio.feed("mic", mono.data(), mono.size());
  EXPECT_EQ(f.rings->microphone.size(), 160u);
  EXPECT_EQ(f.rings->call_audio.size(), 0u);
  f.audio.fail("mic", AudioError{AudioErrorKind::device_gone, {}});
  f.audio.fail("out", AudioError{AudioErrorKind::other, "Connection terminated"});
  EXPECT_EQ(engine->trouble(), std::string("The microphone stopped: ") + gone_text);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::audio::engine", "warning",
                            std::string("The microphone stream error: ") + gone_text));
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::audio::engine", "warning",
                            "The call audio stream error: A backend-specific error has occurred: Connection terminated"));
}

TEST(Engine, ADropThatHangsLogsOnceAfterThreeSecondsAndCarriesOn) {
  EngineFixture f;
  test::LogCapture logs;
  auto engine = f.start();
  ASSERT_TRUE(engine);
  f.audio.hold_close("out");
  auto dropped = std::async(std::launch::async, [e = std::move(*engine)]() mutable { auto gone = std::move(e); });
  ASSERT_TRUE(test::eventually([&] { return f.audio.waiting_at("out") && f.clock.blocked_threads() == 1; }));
  f.clock.advance(2'999ms);
  EXPECT_EQ(dropped.wait_for(0s), std::future_status::timeout);
  f.clock.advance(1ms);
  dropped.get();
  const std::string warning = "the audio devices did not close within 3 s; carrying on without them";
  std::size_t count = 0;
  for (const auto& line : logs.lines()) count += line.text == warning;
  EXPECT_EQ(count, 1u);
  f.audio.release("out");
  ASSERT_TRUE(test::eventually([&] { return f.audio.open_streams() == 0; }));

  // A drop whose thread ends in time joins it and logs nothing.
  logs.clear();
  { auto quick = f.start(); }
  EXPECT_FALSE(logs.any_contains("did not close"));
}
