#include "audio/audio_engine.h"

#include "audio/capture_state.h"
#include "runtime/log.h"
#include "runtime/thread_channel.h"
#include "runtime/thread_wait.h"

#include <fmt/format.h>
#include <pthread.h>

#include <system_error>
#include <thread>

namespace tessaril::audio::engine {

using platform::AudioError;
using platform::AudioErrorKind;
using platform::AudioFlow;
using platform::SampleFormat;

namespace {

struct Stop {};
using Answer = runtime::Result<Route>;

// Set by the audio thread's last action.
struct Ended {
  runtime::ThreadCondition cond;
  bool ended = false;
  void set() {
    cond.change([&] { ended = true; });
  }
};

std::string microphone_failure(const std::string& description) {
  return fmt::format(
      "The microphone could not be opened ({}). If your desktop is blocking it, allow microphone access in its "
      "privacy or sound settings.",
      description);
}

bool accepted(SampleFormat f) {
  return f == SampleFormat::i16 || f == SampleFormat::i32 || f == SampleFormat::u16 || f == SampleFormat::f32;
}

tl::expected<platform::StreamFormat, AudioError> format_of(platform::AudioContext& ctx,
                                                           const platform::Endpoint& endpoint, AudioFlow flow) {
  if (endpoint.flow != flow) return tl::unexpected(AudioError{AudioErrorKind::wrong_flow, {}});
  return ctx.default_format(endpoint);
}


std::function<void(const void*, std::size_t)> data_callback(std::shared_ptr<CaptureState> s, SampleFormat f) {
  switch (f) {
    case SampleFormat::i16:
      return [s](const void* p, std::size_t n) { on_block_i16(*s, {static_cast<const std::int16_t*>(p), n}); };
    case SampleFormat::i32:
      return [s](const void* p, std::size_t n) { on_block_i32(*s, {static_cast<const std::int32_t*>(p), n}); };
    case SampleFormat::u16:
      return [s](const void* p, std::size_t n) { on_block_u16(*s, {static_cast<const std::uint16_t*>(p), n}); };
    default:
      return [s](const void* p, std::size_t n) { on_block_f32(*s, {static_cast<const float*>(p), n}); };
  }
}

// One stream with its callbacks, not yet started.
runtime::Result<std::unique_ptr<platform::CaptureStream>> open_stream(
    platform::AudioContext& ctx, const platform::Endpoint& device, const platform::StreamFormat& format,
    std::shared_ptr<SampleRings> rings, std::shared_ptr<Trouble> trouble, CaptureSource source, const char* label) {
  if (!accepted(format.format)) {
    return tl::unexpected(
        fmt::format("{} uses a sample format this app does not read ({}).", label, format_name(format.format)));
  }
  auto state = std::make_shared<CaptureState>(std::move(rings), format.channels, format.rate_hz, source);
  platform::StreamCallbacks callbacks;
  callbacks.data = data_callback(std::move(state), format.format);
  callbacks.failure = [label, trouble = std::move(trouble)](const AudioError& error) {
    const auto description = describe(error);
    log::get("audio::engine")->warn("{} stream error: {}", label, description);
    trouble->store_first(fmt::format("{} stopped: {}", label, description));
  };
  auto stream = ctx.open_stream(device, format, std::move(callbacks));
  if (!stream) return tl::unexpected(fmt::format("{} could not be opened: {}", label, describe(stream.error())));
  return std::move(*stream);
}

// The audio thread's body. The first failure is the answer; what was opened
// is closed (dropped) on the way out, after the answer was sent.
void open_devices(runtime::ThreadSender<Answer> answer, runtime::ThreadReceiver<Stop> stop, Route route,
                  std::shared_ptr<SampleRings> rings, std::shared_ptr<Trouble> trouble,
                  platform::AudioSystem& system) {
  auto fail = [&](std::string text) { answer.try_send(tl::unexpected(std::move(text))); };
  auto connected = system.connect();
  std::unique_ptr<platform::AudioContext> ctx;
  if (connected) ctx = std::move(*connected);

  // The microphone.
  std::optional<platform::Endpoint> mic;
  if (ctx) {
    mic = find_device(*ctx, route.input, AudioFlow::capture);
    if (!mic) mic = ctx->default_endpoint(AudioFlow::capture);
  }
  if (!mic) return fail(no_microphone_text);
  auto mic_format = format_of(*ctx, *mic, AudioFlow::capture);
  if (!mic_format) return fail(microphone_failure(describe(mic_format.error())));
  auto mic_stream = open_stream(*ctx, *mic, *mic_format, rings, trouble, CaptureSource::microphone, "The microphone");
  if (!mic_stream) return fail(mic_stream.error());
  if (auto started = (*mic_stream)->start(); !started) {
    return fail(microphone_failure(describe(started.error(), true)));
  }
  log::get("audio::engine")->info("microphone open: {}", mic->name.value_or(""));

  // The call audio.
  auto out = find_device(*ctx, route.output, AudioFlow::render);
  if (!out) out = ctx->default_endpoint(AudioFlow::render);
  if (!out) return fail(no_output_text);
  auto out_format = format_of(*ctx, *out, AudioFlow::render);
  if (!out_format) return fail(fmt::format("The computer's audio output could not be read: {}", describe(out_format.error())));
  auto out_stream = open_stream(*ctx, *out, *out_format, rings, trouble, CaptureSource::call_audio, "The call audio");
  if (!out_stream) return fail(out_stream.error());
  if (auto started = (*out_stream)->start(); !started) {
    return fail(fmt::format("The call audio capture could not be started: {}", describe(started.error(), true)));
  }
  log::get("audio::engine::loopback")->info("system audio loopback open: {}", out->name.value_or(""));

  // A start that gave up cannot take the answer; its stop sender is gone
  // too, so the wait below ends at once.
  answer.try_send(Route{out->name, mic->name});
  stop.receive();
  out_stream->reset();
  mic_stream->reset();
}

}  // namespace

std::optional<std::string> Trouble::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void Trouble::store_first(std::string text) {
  std::lock_guard lock(mutex_);
  if (!text_) text_ = std::move(text);
}

struct AudioEngine::Running {
  runtime::ThreadSender<Stop> stop;
  Route opened;
  std::shared_ptr<Trouble> trouble;
  std::shared_ptr<Ended> ended;
  std::thread thread;
  runtime::Clock* clock;

  ~Running() {
    stop.try_send(Stop{});
    const bool closed = ended->cond.wait_until(*clock, clock->now() + close_limit, [&] { return ended->ended; });
    if (closed) {
      thread.join();
    } else {
      log::get("audio::engine")
          ->warn("the audio devices did not close within {} s; carrying on without them", close_limit.count());
      thread.detach();
    }
  }
};

AudioEngine::AudioEngine(std::unique_ptr<Running> running) : running_(std::move(running)) {}
AudioEngine::AudioEngine(AudioEngine&&) noexcept = default;
AudioEngine& AudioEngine::operator=(AudioEngine&&) noexcept = default;
AudioEngine::~AudioEngine() = default;

const Route& AudioEngine::opened() const { return running_->opened; }
std::optional<std::string> AudioEngine::trouble() const { return running_->trouble->text(); }

runtime::Result<AudioEngine> start(const Route& route, std::shared_ptr<SampleRings> rings,
                                   platform::AudioSystem& system, runtime::Clock& clock) {
  auto [stop_tx, stop_rx] = runtime::make_thread_channel<Stop>(runtime::unbounded);
  auto [answer_tx, answer_rx] = runtime::make_thread_channel<Answer>(runtime::unbounded);
  auto trouble = std::make_shared<Trouble>();
  auto ended = std::make_shared<Ended>();
  std::thread thread;
  try {
    thread = std::thread([answer = std::move(answer_tx), stop = std::move(stop_rx), route, rings = std::move(rings),
                          trouble, ended, &system]() mutable {
      pthread_setname_np(pthread_self(), "tessaril-audio");
      try {
        open_devices(std::move(answer), std::move(stop), std::move(route), std::move(rings), std::move(trouble),
                     system);
      } catch (const std::exception& e) {
        log::get()->error("panic: {}", e.what());
      }
      ended->set();
    });
  } catch (const std::system_error& e) {
    return tl::unexpected(fmt::format("The audio thread could not start: {}", e.code().message()));
  }
  auto answer = answer_rx.receive_until(clock, clock.now() + answer_limit);
  if (!answer) {
    thread.detach();  // it closes what it opens and ends by itself
    return tl::unexpected(std::string(not_in_time_text));
  }
  if (!*answer) {
    thread.join();
    return tl::unexpected(std::move(answer->error()));
  }
  auto running = std::make_unique<AudioEngine::Running>();
  running->stop = std::move(stop_tx);
  running->opened = std::move(**answer);
  running->trouble = std::move(trouble);
  running->ended = std::move(ended);
  running->thread = std::move(thread);
  running->clock = &clock;
  return AudioEngine(std::move(running));
}

std::optional<platform::Endpoint> find_device(platform::AudioContext& ctx, const std::optional<std::string>& name,
                                              AudioFlow flow) {
  if (!name) return std::nullopt;
  auto list = ctx.endpoints();
  if (!list) return std::nullopt;
  for (auto& endpoint : *list) {
    if (endpoint.flow == flow && endpoint.name && *endpoint.name == *name) return std::move(endpoint);
  }
  return std::nullopt;
}

std::string describe(const AudioError& error, bool starting) {
  switch (error.kind) {
    case AudioErrorKind::device_gone:
      return starting ? "the device associated with the stream is no longer available"
                      : "The requested device is no longer available. For example, it has been unplugged.";
    case AudioErrorKind::format_refused:
      return "The requested stream configuration is not supported by the device.";
    case AudioErrorKind::invalid_argument:
      return "The requested device does not support this capability (invalid argument)";
    case AudioErrorKind::too_many_streams:
      return "Adding a new stream ID would cause an overflow";
    case AudioErrorKind::wrong_flow:
      return "The requested stream type is not supported by the device.";
    case AudioErrorKind::other:
      break;
  }
  return fmt::format("A backend-specific error has occurred: {}", error.detail);
}

const char* format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::i16: return "I16";
    case SampleFormat::i32: return "I32";
    case SampleFormat::u16: return "U16";
    case SampleFormat::f32: return "F32";
    case SampleFormat::i8: return "I8";
    case SampleFormat::i24: return "I24";
    case SampleFormat::i64: return "I64";
    case SampleFormat::u8: return "U8";
    case SampleFormat::u32: return "U32";
    case SampleFormat::u64: return "U64";
    case SampleFormat::f64: return "F64";
  }
  return "?";
}

}  // namespace tessaril::audio::engine
