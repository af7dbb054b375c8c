#pragma once
// Call programs for the detection tests: the stand-in program copied under a
// call program's name (so the sound server and /proc name it so), started
// with what it should record, play or show; and sound devices of the test's
// own, loaded into the session's sound server and unloaded afterwards.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessaril::test {

class StandIn {
 public:
  // Copies the stand-in to <folder>/<name>, starts it with `args` and waits
  // until it says it is ready; null (with the reason in `error`) otherwise.
  static std::unique_ptr<StandIn> start(const std::filesystem::path& folder, const std::string& name,
                                        const std::vector<std::string>& args, std::string* error = nullptr);
  ~StandIn();  // ends it and waits for it
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  pid_t pid() const { return pid_; }
  void stop();

 private:
  StandIn(pid_t pid, int input) : pid_(pid), input_(input) {}
  pid_t pid_;
  int input_;
};

// A sink and a source (a remap of a second sink's monitor) under names of
// this process; their descriptions are given.
class TestSoundDevices {
 public:
  TestSoundDevices(const std::string& sink_description, const std::string& source_description);
  ~TestSoundDevices();
  bool loaded() const { return loaded_; }
  std::string sink;     // names for the stand-in's --play and --record
  std::string source;
  std::string monitor;  // the monitor source of `sink`

 private:
  std::vector<std::string> modules_;
  bool loaded_ = false;
};

// Whether the session's sound server answers.
bool have_sound_server();

}  // namespace tessaril::test
