#pragma once
// What the sound server shows of its devices and of the streams of its
// clients, read in one go. The client properties (program name, process id)
// are what each client claims about itself: good enough to recognise a call
// program, never for a decision about access.
#include "runtime/result.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::platform {

using runtime::Result;

struct SoundDevice {
  std::uint32_t index = 0;
  std::string name;         // the server's identifier
  std::string description;  // the name shown to the user ("USB Microphone")
  bool monitor = false;     // a source that records what a sink plays
};

struct SoundStream {
  std::uint32_t index = 0;   // grows with every stream the server opens
  std::uint32_t device = 0;  // the source (record) or sink (play) it is on
  bool has_client = false;   // false for the server's own streams (filters, loopbacks)
  std::string program;       // the client's program file name; empty when unknown
  std::optional<std::int64_t> pid;
  bool corked = false;       // paused by its client
};

struct SoundServerView {
  std::vector<SoundDevice> sources;
  std::vector<SoundDevice> sinks;
  std::string default_source;  // by name
  std::string default_sink;
  std::vector<SoundStream> record_streams;  // in index order
  std::vector<SoundStream> play_streams;
};

class SoundServer {
 public:
  virtual ~SoundServer() = default;
  // One consistent reading. Blocks (call from the blocking pool or a thread of
  // its own); any number of threads may call it, readings are serialised.
  [[nodiscard]] virtual Result<SoundServerView> read() = 0;
};

}  // namespace tessaril::platform
