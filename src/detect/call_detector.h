#pragma once
// What call detection asks about the present moment, behind one interface so
// the detection rules run on fixed lists in tests. Every operation blocks
// while it reads the system (call it from the blocking pool), never fails
// (what cannot be read is left out), and returns a new list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::detect {

// One program that holds the microphone.
struct MicConsentUse {
  std::string app;  // the program as the system names it (a file name, or a path)
  // When this use of the microphone began, compared only for equality between
  // passes (a reopened microphone gives another value). None for a program
  // known only from the sound sessions.
  std::optional<std::uint64_t> started;
  bool operator==(const MicConsentUse&) const = default;
};

// One top-level window with a title.
struct WindowInfo {
  std::string exe;    // the owning program's file name; empty when it cannot be found
  std::string title;
  bool operator==(const WindowInfo&) const = default;
};

// One stream of one device of the sound server.
struct SoundSession {
  std::string endpoint;     // the device's name as shown to the user
  std::string program;      // the file name of the program that owns the stream
  bool on_default = false;  // the device is the default of its direction
  bool active = false;      // the stream is running (not paused)
  bool operator==(const SoundSession&) const = default;
};

class CallDetector {
 public:
  virtual ~CallDetector() = default;
  // The programs that hold the microphone now.
  virtual std::vector<std::string> microphone_users() = 0;
  // The same programs with the start of their use.
  virtual std::vector<MicConsentUse> microphone_consent_uses() = 0;
  // The top-level windows that have a title (minimised ones too).
  virtual std::vector<WindowInfo> visible_windows() = 0;
  // The programs the sound sessions show recording from a microphone, from a
  // reading at most 6 s old; never waits for a reading.
  virtual std::vector<std::string> sound_session_programs() = 0;
};

}  // namespace tessaril::detect
