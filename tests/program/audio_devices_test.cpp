#include "program/recorder_audio.h"
#include "runtime/result.h"
#include "support/scripted_audio.h"

#include <gtest/gtest.h>

using namespace tessaril;

namespace {
// A sound server with no client streams: a route is then the chosen microphone alone.
struct QuietServer final : platform::SoundServer {
  runtime::Result<platform::SoundServerView> read() override { return platform::SoundServerView{}; }
};
}  // namespace

TEST(ProgramAudioDevices, TheRouteTakesTheChosenMicrophoneOnlyWhenItIsConnected) {
  test::ScriptedAudio audio;
  audio.devices = {test::mic_device("usb", "USB Microphone"), test::output_device("out", "Speakers"),
                   test::mic_device("monitorless", "Built-in")};
  runtime::ManualClock clock;
  QuietServer server;
  program::SystemAudioDevices devices(audio, server, clock);
  EXPECT_EQ(devices.read_route("USB Microphone", std::nullopt), (recorder::Route{std::nullopt, "USB Microphone"}));
  EXPECT_EQ(devices.read_route("usb microphone", detect::CallApp::zoom), recorder::Route{});
  EXPECT_EQ(devices.read_route("", std::nullopt), recorder::Route{});
}

TEST(ProgramAudioDevices, AStartedCaptureNamesTheMicrophoneItOpenedAndReportsItsStreamsTrouble) {
  test::ScriptedAudio audio;
  audio.devices = {test::mic_device("mic", "Microphone"), test::output_device("out", "Speakers")};
  audio.default_capture = "mic";
  audio.default_render = "out";
  runtime::ManualClock clock;
  QuietServer server;
  program::SystemAudioDevices devices(audio, server, clock);
  auto engine = devices.start({}, std::make_shared<audio::SampleRings>());
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ((*engine)->error(), std::nullopt);
  EXPECT_EQ((*engine)->microphone(), std::optional<std::string>("Microphone")) << "the default one, by its name";
  audio.fail("out", {platform::AudioErrorKind::other, "Timeout"});
  EXPECT_EQ((*engine)->error(), "The call audio stopped: A backend-specific error has occurred: Timeout");

  audio.default_capture.reset();
  audio.devices.erase(audio.devices.begin());
  auto refused = devices.start({}, std::make_shared<audio::SampleRings>());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No microphone was found on this computer.");
}
