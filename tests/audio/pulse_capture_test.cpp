// The engine and the pump on a real PulseAudio server: the session's own, with
// devices each test loads under names of its own, or a server of the test's own.
#include "audio/audio_engine.h"
#include "audio/route.h"
#include "platform/linux/pulse_capture.h"
#include "audio/pump.h"
#include "runtime/clock.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/sound_devices.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace tessaril;
using namespace std::chrono_literals;

namespace {

const std::string pulse_gone_text = "The requested device is no longer available. For example, it has been unplugged.";

// What the pump's blocks carried, side by side.
struct Sides {
  float left_peak = 0;   // microphone
  float right_peak = 0;  // call audio
  std::size_t blocks = 0;
};

// Cuts the rings' samples into blocks as the pump does, reading them as they come.
struct BlockReader {
  boost::asio::io_context io;
  std::shared_ptr<audio::SampleRings> rings = std::make_shared<audio::SampleRings>();
  runtime::Receiver<audio::AudioBlock> blocks;
  std::unique_ptr<audio::Pump> pump;
  BlockReader() {
    auto [tx, rx] = runtime::make_channel<audio::AudioBlock>(io.get_executor(), 10'000);
    blocks = std::move(rx);
    pump = std::make_unique<audio::Pump>(audio::PumpInputs{std::make_shared<audio::PumpStop>(), rings,
                                                                 nullptr, std::move(tx)});
  }
  // One pump cycle; what its blocks carried.
  Sides read() {
    pump->cycle();
    Sides s;
    while (auto b = blocks.try_receive()) {
      ++s.blocks;
      for (std::size_t f = 0; f < b->frames(); ++f) {
        const auto* p = &b->bytes[f * 4];
        s.left_peak = std::max(s.left_peak, std::abs(audio::from_pcm16(static_cast<std::int16_t>(p[0] | p[1] << 8))));
        s.right_peak = std::max(s.right_peak, std::abs(audio::from_pcm16(static_cast<std::int16_t>(p[2] | p[3] << 8))));
      }
    }
    return s;
  }
  // Both sources deliver (an idle null sink's monitor starts after a while).
  bool both_deliver() {
    return test::eventually([&] { return rings->microphone.size() > 0 && rings->call_audio.size() > 0; }, 30s);
  }
  // Plays speech into `sink` until the side (`left` or not) carries it,
  // playing it again when a busy machine lost it; what the blocks carried
  // meanwhile, none when the speech never arrived.
  std::optional<Sides> speak(const std::string& sink, bool left) {
    Sides during;
    for (int attempt = 0; attempt < 3; ++attempt) {
      test::Playback speech(sink, test::speech_file());
      std::optional<std::chrono::steady_clock::time_point> ended;
      const bool heard = read_until(
          [&](const Sides& s, const Sides&) {
            during.blocks = s.blocks;
            during.left_peak = std::max(during.left_peak, s.left_peak);
            during.right_peak = std::max(during.right_peak, s.right_peak);
            if ((left ? s.left_peak : s.right_peak) > 0.01f) return true;
            if (!ended && !speech.playing()) ended = std::chrono::steady_clock::now();
            return ended && std::chrono::steady_clock::now() - *ended > 3s;
          },
          30s);
      if (heard && (left ? during.left_peak : during.right_peak) > 0.01f) {
        speech.wait();
        return during;
      }
    }
    return std::nullopt;
  }
  // Reads until `done(sides so far, sides of the last cycle)` holds; false after the limit.
  template <typename Fn>
  bool read_until(Fn done, std::chrono::milliseconds limit = 20s) {
    Sides total;
    return test::eventually(
        [&] {
          auto s = read();
          total.blocks += s.blocks;
          total.left_peak = std::max(total.left_peak, s.left_peak);
          total.right_peak = std::max(total.right_peak, s.right_peak);
          return done(total, s);
        },
        limit);
  }
};

// A real clock for the engine's own limits; its timers are never used here.
struct RealClock {
  boost::asio::io_context io;
  runtime::SystemClock clock{io.get_executor()};
};

struct SessionSound : ::testing::Test {
  void SetUp() override {
    if (!test::sound_server_running()) GTEST_SKIP() << "no sound server in this session";
  }
  std::unique_ptr<platform::AudioSystem> system = platform::pulse::make_pulse_audio_system("Tessaril tests");
  RealClock real;
};

struct Pair {
  const char* name;
  test::SoundSpec spec;
};

class BothSources : public SessionSound, public ::testing::WithParamInterface<Pair> {};

}  // namespace

TEST_P(BothSources, SpeechIntoTheOutputIsTheRightChannelAndIntoTheMicrophoneTheLeft) {
  test::CaptureDevices devices("Test Speakers", "Test Microphone", GetParam().spec, GetParam().spec);
  ASSERT_TRUE(devices.loaded());
  BlockReader reader;
  const audio::Route route{devices.output_description, devices.mic_description};
  auto engine = audio::engine::start(route, reader.rings, *system, real.clock);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(engine->opened(), route);

  ASSERT_TRUE(reader.both_deliver());
  auto call = reader.speak(devices.output_sink, false);
  ASSERT_TRUE(call) << "the speech never reached the call audio";
  EXPECT_EQ(call->left_peak, 0.0f) << "the silent microphone carries exactly nothing";
  EXPECT_GT(reader.rings->take_peaks().call, 0.01f);
  // The tail of the call audio passes; then speech into the microphone.
  ASSERT_TRUE(reader.read_until([&](const Sides&, const Sides& last) { return last.blocks > 0 && last.right_peak == 0.0f; }));
  reader.rings->take_peaks();
  auto mic = reader.speak(devices.mic_feed, true);
  ASSERT_TRUE(mic) << "the speech never reached the microphone";
  EXPECT_EQ(mic->right_peak, 0.0f) << "the silent call audio carries exactly nothing";
  const auto peaks = reader.rings->take_peaks();
  EXPECT_GT(peaks.mic, 0.01f);
  EXPECT_EQ(peaks.call, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Formats, BothSources,
                         ::testing::Values(Pair{"s16_48k", {"s16le", 48'000, 2}},
                                           Pair{"float_44k", {"float32le", 44'100, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionSound, AnOutputThatGoesAwayFailsItsStreamAndIsNeverReplacedByTheMicrophone) {
  test::CaptureDevices devices("Loss Speakers", "Loss Microphone");
  ASSERT_TRUE(devices.loaded());
  test::LogCapture logs;
  BlockReader reader;
  auto engine = audio::engine::start({devices.output_description, devices.mic_description}, reader.rings, *system, real.clock);
  ASSERT_TRUE(engine) << engine.error();
  ASSERT_TRUE(reader.both_deliver());
  ASSERT_TRUE(devices.unload_output());
  ASSERT_TRUE(test::eventually([&] { return engine->trouble().has_value(); }));
  EXPECT_EQ(engine->trouble(), "The call audio stopped: " + pulse_gone_text);

  // Speech into the microphone now: the right channel stays silent (the
  // server did not move the loopback onto the microphone).
  auto mic = reader.speak(devices.mic_feed, true);
  ASSERT_TRUE(mic) << "the speech never reached the microphone";
  EXPECT_EQ(mic->right_peak, 0.0f);
  Sides after;
  ASSERT_TRUE(reader.read_until([&](const Sides& s, const Sides&) {
    after = s;
    return s.blocks >= 4;
  }));
  EXPECT_EQ(after.right_peak, 0.0f);

  const auto before = std::chrono::steady_clock::now();
  { auto closed = std::move(*engine); }
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  EXPECT_FALSE(logs.any_contains("did not close"));
}

TEST_F(SessionSound, ATwentyFourBitFourChannelSourceAt96kRecords) {
  test::CaptureDevices devices("Wide Speakers", "Wide Microphone", {}, {"s24le", 96'000, 4});
  ASSERT_TRUE(devices.loaded());
  BlockReader reader;
  auto engine = audio::engine::start({devices.output_description, devices.mic_description}, reader.rings, *system, real.clock);
  ASSERT_TRUE(engine) << engine.error();
  ASSERT_TRUE(reader.both_deliver());
  EXPECT_TRUE(reader.speak(devices.mic_feed, true)) << "the speech never reached the microphone";
}

namespace {

// Points this process's connections at a server of the test's own.
struct OwnServer : ::testing::Test {
  void use(const test::PrivateSoundServer& server) {
    ASSERT_TRUE(server.running());
    const char* old = std::getenv("PULSE_SERVER");
    saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("PULSE_SERVER", server.address().c_str(), 1);
  }
  void TearDown() override {
    if (saved) setenv("PULSE_SERVER", saved->c_str(), 1);
    else unsetenv("PULSE_SERVER");
  }
  std::optional<std::string> saved;
  std::unique_ptr<platform::AudioSystem> system = platform::pulse::make_pulse_audio_system("Tessaril tests");
  RealClock real;
};

}  // namespace

TEST_F(OwnServer, AServerWithOnlyAnOutputHasNoMicrophoneEvenThoughItsDefaultSourceIsAMonitor) {
  test::PrivateSoundServer server({"module-null-sink sink_name=speakers"});
  use(server);
  ASSERT_TRUE(test::run_program({"pactl", "-s", server.address(), "set-default-source", "speakers.monitor"}));
  auto rings = std::make_shared<audio::SampleRings>();
  auto engine = audio::engine::start({}, rings, *system, real.clock);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "No microphone was found on this computer.");
  EXPECT_TRUE(audio::route::list_microphones(*system).empty());
}

TEST_F(OwnServer, TheDefaultDevicesOpenAndAKilledServerIsTrouble) {
  test::PrivateSoundServer server({"module-null-sink sink_name=speakers sink_properties=device.description=Speakers",
                                   "module-null-sink sink_name=feed",
                                   "module-remap-source master=feed.monitor source_name=mic "
                                   "source_properties=device.description=Microphone"});
  use(server);
  ASSERT_TRUE(test::run_program({"pactl", "-s", server.address(), "set-default-source", "mic"}));
  ASSERT_TRUE(test::run_program({"pactl", "-s", server.address(), "set-default-sink", "speakers"}));
  test::LogCapture logs;
  auto rings = std::make_shared<audio::SampleRings>();
  auto engine = audio::engine::start({}, rings, *system, real.clock);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(engine->opened(), (audio::Route{"Speakers", "Microphone"}));
  server.kill();
  ASSERT_TRUE(test::eventually([&] { return engine->trouble().has_value(); }));
  EXPECT_EQ(engine->trouble()->rfind("The microphone stopped: ", 0) == 0 ||
                engine->trouble()->rfind("The call audio stopped: ", 0) == 0,
            true)
      << *engine->trouble();
  const auto before = std::chrono::steady_clock::now();
  { auto closed = std::move(*engine); }
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

TEST_F(OwnServer, TheMicrophoneListLeavesMonitorsOutSortsAndDropsExactRepeats) {
  std::vector<std::string> modules{"module-null-sink sink_name=speakers", "module-null-sink sink_name=feed"};
  int n = 0;
  for (std::string d : {"b", "A", "a", "USB Microphone", "USB Microphone"}) {
    modules.push_back("module-remap-source master=feed.monitor source_name=mic" + std::to_string(n++) +
                      " source_properties=\"device.description='" + d + "'\"");
  }
  test::PrivateSoundServer server(modules);
  use(server);
  EXPECT_EQ(audio::route::list_microphones(*system), (std::vector<std::string>{"A", "a", "b", "USB Microphone"}));
}
