#pragma once
// The sound system as the audio engine sees it, one small table of
// operations in the order of use: the endpoints of both data flows with
// their names, the default endpoint of a flow, an endpoint's own format, and
// an input stream on an endpoint (on an output endpoint it captures what the
// endpoint plays) with a data and a failure callback, which starts and then
// ends when dropped. The core never asks which sound system it runs on.
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::platform {

enum class AudioFlow { render, capture };  // an output (its sound is captured) or a microphone

// Sample formats as the sound system may report them; the streams deliver
// only the first four.
enum class SampleFormat { i16, i32, u16, f32, i8, i24, i64, u8, u32, u64, f64 };

struct StreamFormat {
  std::uint32_t channels = 0;
  std::uint32_t rate_hz = 0;
  SampleFormat format = SampleFormat::f32;
  bool operator==(const StreamFormat&) const = default;
};

// A failure, by kind, so that the engine words it for the user.
enum class AudioErrorKind {
  device_gone,       // unplugged, unloaded, or the sound server went away
  format_refused,    // the stream configuration is not supported
  invalid_argument,
  too_many_streams,
  wrong_flow,        // asked of an endpoint of the other flow
  other,             // `detail` holds the sound system's own text
};
struct AudioError {
  AudioErrorKind kind = AudioErrorKind::other;
  std::string detail;
};

struct Endpoint {
  std::string id;                   // what the sound system knows it by (opaque to the engine)
  AudioFlow flow = AudioFlow::capture;
  std::optional<std::string> name;  // the name people see; none when it cannot be read
};

// Called on a thread of the sound system's, never both at once for one stream.
struct StreamCallbacks {
  // `samples` interleaved samples of the stream's format (`count` samples, not frames).
  std::function<void(const void* samples, std::size_t count)> data;
  std::function<void(const AudioError&)> failure;
};

// An open input stream. Dropping it closes it: capture stops and neither
// callback runs once the drop has returned.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  [[nodiscard]] virtual tl::expected<void, AudioError> start() = 0;
};

// One connection to the sound system, used from one thread at a time (the
// audio thread, or the caller of a device list). Its streams are dropped before it.
class AudioContext {
 public:
  virtual ~AudioContext() = default;
  // Every endpoint of both flows, in the sound system's order.
  [[nodiscard]] virtual tl::expected<std::vector<Endpoint>, AudioError> endpoints() = 0;
  // The default endpoint of a flow; none when there is none. A microphone is
  // never the monitor of an output.
  virtual std::optional<Endpoint> default_endpoint(AudioFlow flow) = 0;
  // The format an input stream on `endpoint` runs in: its own channels and rate.
  [[nodiscard]] virtual tl::expected<StreamFormat, AudioError> default_format(const Endpoint& endpoint) = 0;
  // Opens an input stream on `endpoint` in `format`, not yet started.
  [[nodiscard]] virtual tl::expected<std::unique_ptr<CaptureStream>, AudioError> open_stream(
      const Endpoint& endpoint, const StreamFormat& format, StreamCallbacks callbacks) = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // Connects; blocking. Any thread.
  [[nodiscard]] virtual tl::expected<std::unique_ptr<AudioContext>, AudioError> connect() = 0;
};

}  // namespace tessaril::platform
