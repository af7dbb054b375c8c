#pragma once
// Sound devices for the capture tests on a real PulseAudio server: an output
// and a microphone of the test's own in the session's server (unloaded at the
// end), speech played into them, and a server of the test's own for tests
// that kill it or need one without a microphone.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::test {

// Runs a program (no shell) with `env` changing the environment ("NAME=value"
// sets, a bare "NAME" removes); its standard
// output, or none when it could not run or did not exit with 0.
std::optional<std::string> run_program(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env = {});

struct SoundSpec {
  std::string format = "s16le";
  unsigned rate_hz = 48'000;
  unsigned channels = 2;
};

// An output (a null sink; its monitor is the call audio) and a microphone (a
// source remapped from a second null sink, its feed), named uniquely for this
// process and described as given with a suffix of this process's own (the
// engine opens devices by description, and other tests load theirs at the
// same time). `server` empty: the session's server.
class CaptureDevices {
 public:
  CaptureDevices(const std::string& output_description, const std::string& mic_description, SoundSpec output = {},
                 SoundSpec mic = {}, std::string server = {});
  ~CaptureDevices();
  CaptureDevices(const CaptureDevices&) = delete;
  CaptureDevices& operator=(const CaptureDevices&) = delete;
  bool loaded() const { return loaded_; }
  bool unload_output();  // the output goes away, as an unplugged headset does

  std::string output_description;
  std::string mic_description;
  std::string output_sink;  // play here for the call audio
  std::string mic_feed;     // play here for the microphone
  std::string mic_source;

 private:
  std::optional<std::string> load(const std::string& module, const std::vector<std::string>& args);
  std::string server_;
  std::optional<std::string> output_module_;
  std::vector<std::string> modules_;
  bool loaded_ = false;
};

// A sentence spoken by espeak-ng, written once per process.
std::filesystem::path speech_file();

// Plays `file` into `sink` in the background (paplay); the destructor ends it.
class Playback {
 public:
  Playback(const std::string& sink, const std::filesystem::path& file, std::string server = {});
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;
  bool wait();  // until it has played everything; true when it played
  bool playing();  // not yet ended

 private:
  pid_t pid_ = -1;
};

// A PulseAudio server of the test's own, in a private folder, loaded with
// `modules` ("module-null-sink sink_name=…"). Its address goes into
// PULSE_SERVER for the test's own connections.
class PrivateSoundServer {
 public:
  explicit PrivateSoundServer(const std::vector<std::string>& modules);
  ~PrivateSoundServer();
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;
  bool running() const { return pid_ > 0; }
  const std::string& address() const { return address_; }  // "unix:/…/native"
  void kill();                                               // as a crash would end it

 private:
  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// The session's sound server answers.
bool sound_server_running();

}  // namespace tessaril::test
