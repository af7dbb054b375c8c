#include "platform/linux/pulse_capture.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace tessaril::platform::pulse {

namespace {

constexpr pa_usec_t fragment_usec = 50'000;

AudioError pulse_error(int err) {
  switch (err) {
    case PA_ERR_KILLED:
    case PA_ERR_NOENTITY: return {AudioErrorKind::device_gone, {}};
    case PA_ERR_NOTSUPPORTED: return {AudioErrorKind::format_refused, {}};
    case PA_ERR_INVALID: return {AudioErrorKind::invalid_argument, {}};
    default: return {AudioErrorKind::other, pa_strerror(err)};
  }
}

SampleFormat format_of(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_S16NE: return SampleFormat::i16;
    case PA_SAMPLE_S32NE: return SampleFormat::i32;
    default: return SampleFormat::f32;  // float32 itself, or asked as float32 and converted by the server
  }
}

pa_sample_format_t pulse_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::i16: return PA_SAMPLE_S16NE;
    case SampleFormat::i32: return PA_SAMPLE_S32NE;
    default: return PA_SAMPLE_FLOAT32NE;
  }
}

struct SourceFacts {
  bool found = false;
  bool monitor = false;
  pa_sample_spec spec{};
  pa_channel_map map{};
};

class PulseContext;

class PulseStream final : public CaptureStream {
 public:
  PulseStream(PulseContext& ctx, pa_stream* s, StreamCallbacks callbacks, std::size_t sample_bytes)
      : ctx_(ctx), stream_(s), callbacks_(std::move(callbacks)), sample_bytes_(sample_bytes) {}
  ~PulseStream() override;
  tl::expected<void, AudioError> start() override;

  // On the main loop's thread, with its lock held.
  void on_read();
  void on_state();
  void report(const AudioError& error) {
    if (reported_ || !running_) return;
    reported_ = true;
    callbacks_.failure(error);
  }
  pa_stream* raw() const { return stream_; }

 private:
  PulseContext& ctx_;
  pa_stream* stream_;
  StreamCallbacks callbacks_;
  std::size_t sample_bytes_;
  bool running_ = false;   // started; a failure from now on is reported
  bool reported_ = false;  // one report per stream
};

class PulseContext final : public AudioContext {
 public:
  static tl::expected<std::unique_ptr<AudioContext>, AudioError> connect(const std::string& app_name);
  ~PulseContext() override;

  tl::expected<std::vector<Endpoint>, AudioError> endpoints() override;
  std::optional<Endpoint> default_endpoint(AudioFlow flow) override;
  tl::expected<StreamFormat, AudioError> default_format(const Endpoint& endpoint) override;
  tl::expected<std::unique_ptr<CaptureStream>, AudioError> open_stream(const Endpoint& endpoint,
                                                                       const StreamFormat& format,
                                                                       StreamCallbacks callbacks) override;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return ctx_; }
  void forget(PulseStream* s) { live_.erase(s); }

 private:
  PulseContext() = default;
  struct Lock {
    explicit Lock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };
  // Runs an operation and waits for its end (or the connection's), lock held.
  bool wait_for(pa_operation* op) {
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
  }
  SourceFacts source_facts(const std::string& name);  // lock held
  static void on_context_state(pa_context* c, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  std::set<PulseStream*> live_;  // guarded by the main loop's lock
};

tl::expected<std::unique_ptr<AudioContext>, AudioError> PulseContext::connect(const std::string& app_name) {
  std::unique_ptr<PulseContext> self(new PulseContext());
  self->loop_ = pa_threaded_mainloop_new();
  if (!self->loop_) return tl::unexpected(AudioError{AudioErrorKind::other, "no main loop"});
  pa_threaded_mainloop_set_name(self->loop_, "tessaril-pulse");
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, app_name.c_str());
  self->ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(self->loop_), app_name.c_str(), props);
  pa_proplist_free(props);
  if (!self->ctx_) return tl::unexpected(AudioError{AudioErrorKind::other, "no context"});
  pa_context_set_state_callback(self->ctx_, &PulseContext::on_context_state, self.get());
  if (pa_context_connect(self->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return tl::unexpected(pulse_error(pa_context_errno(self->ctx_)));
  }
  if (pa_threaded_mainloop_start(self->loop_) < 0) return tl::unexpected(AudioError{AudioErrorKind::other, "no thread"});
  Lock lock(self->loop_);
  for (;;) {
    const auto state = pa_context_get_state(self->ctx_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return tl::unexpected(pulse_error(pa_context_errno(self->ctx_)));
    pa_threaded_mainloop_wait(self->loop_);
  }
  return std::unique_ptr<AudioContext>(std::move(self));
}

PulseContext::~PulseContext() {
  if (loop_) {
    {
      Lock lock(loop_);
      if (ctx_) {
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_disconnect(ctx_);
        pa_context_unref(ctx_);
      }
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  } else if (ctx_) {
    pa_context_unref(ctx_);
  }
}

void PulseContext::on_context_state(pa_context* c, void* p) {
  auto* self = static_cast<PulseContext*>(p);
  const auto state = pa_context_get_state(c);
  if (!PA_CONTEXT_IS_GOOD(state)) {
    // The server went away: every running stream has failed.
    const auto error = pulse_error(pa_context_errno(c));
    for (auto* s : std::vector<PulseStream*>(self->live_.begin(), self->live_.end())) s->report(error);
  }
  pa_threaded_mainloop_signal(self->loop_, 0);
}

tl::expected<std::vector<Endpoint>, AudioError> PulseContext::endpoints() {
  struct Found {
    std::uint32_t index;
    Endpoint endpoint;
  };
  struct Lists {
    pa_threaded_mainloop* loop;
    std::vector<Found> sinks, sources;
  } lists{loop_, {}, {}};
  Lock lock(loop_);
  const bool sinks_ok = wait_for(pa_context_get_sink_info_list(
      ctx_,
      [](pa_context*, const pa_sink_info* i, int eol, void* p) {
        auto* l = static_cast<Lists*>(p);
        if (eol || !i) return pa_threaded_mainloop_signal(l->loop, 0);
        Endpoint e{i->monitor_source_name ? i->monitor_source_name : "", AudioFlow::render, std::nullopt};
        if (i->description) e.name = i->description;
        l->sinks.push_back({i->index, std::move(e)});
      },
      &lists));
  const bool sources_ok = wait_for(pa_context_get_source_info_list(
      ctx_,
      [](pa_context*, const pa_source_info* i, int eol, void* p) {
        auto* l = static_cast<Lists*>(p);
        if (eol || !i) return pa_threaded_mainloop_signal(l->loop, 0);
        if (i->monitor_of_sink != PA_INVALID_INDEX) return;  // an output's monitor is never a microphone
        Endpoint e{i->name, AudioFlow::capture, std::nullopt};
        if (i->description) e.name = i->description;
        l->sources.push_back({i->index, std::move(e)});
      },
      &lists));
  if (!sinks_ok || !sources_ok) return tl::unexpected(pulse_error(pa_context_errno(ctx_)));
  auto by_index = [](const Found& a, const Found& b) { return a.index < b.index; };
  std::stable_sort(lists.sinks.begin(), lists.sinks.end(), by_index);
  std::stable_sort(lists.sources.begin(), lists.sources.end(), by_index);
  std::vector<Endpoint> out;
  for (auto& f : lists.sinks) out.push_back(std::move(f.endpoint));
  for (auto& f : lists.sources) out.push_back(std::move(f.endpoint));
  return out;
}

std::optional<Endpoint> PulseContext::default_endpoint(AudioFlow flow) {
  struct Defaults {
    pa_threaded_mainloop* loop;
    std::string sink, source;
  } d{loop_, {}, {}};
  {
    Lock lock(loop_);
    wait_for(pa_context_get_server_info(
        ctx_,
        [](pa_context*, const pa_server_info* i, void* p) {
          auto* d = static_cast<Defaults*>(p);
          if (i && i->default_sink_name) d->sink = i->default_sink_name;
          if (i && i->default_source_name) d->source = i->default_source_name;
          pa_threaded_mainloop_signal(d->loop, 0);
        },
        &d));
  }
  auto list = endpoints();
  if (!list) return std::nullopt;
  std::optional<Endpoint> first;
  for (auto& e : *list) {
    if (e.flow != flow) continue;
    if (!first) first = e;
    // A render endpoint is known by its monitor; the server names the sink.
    const bool is_default = flow == AudioFlow::capture ? e.id == d.source : e.id == d.sink + ".monitor";
    if (is_default) return e;
  }
  if (flow == AudioFlow::render && !d.sink.empty()) {
    // A sink whose monitor has another name: ask for it by the sink's name.
    struct Monitor {
      pa_threaded_mainloop* loop;
      std::string name;
    } m{loop_, {}};
    {
      Lock lock(loop_);
      wait_for(pa_context_get_sink_info_by_name(
          ctx_, d.sink.c_str(),
          [](pa_context*, const pa_sink_info* i, int eol, void* p) {
            auto* m = static_cast<Monitor*>(p);
            if (!eol && i && i->monitor_source_name) m->name = i->monitor_source_name;
            pa_threaded_mainloop_signal(m->loop, 0);
          },
          &m));
    }
    for (auto& e : *list) {
      if (e.flow == flow && e.id == m.name) return e;
    }
  }
  // The default source is a monitor (as on a machine without a microphone)
  // or names nothing: the first microphone, if any.
  return first;
}

SourceFacts PulseContext::source_facts(const std::string& name) {
  struct Query {
    pa_threaded_mainloop* loop;
    SourceFacts facts;
  } q{loop_, {}};
  wait_for(pa_context_get_source_info_by_name(
      ctx_, name.c_str(),
      [](pa_context*, const pa_source_info* i, int eol, void* p) {
        auto* q = static_cast<Query*>(p);
        if (!eol && i) {
          q->facts.found = true;
          q->facts.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
          q->facts.spec = i->sample_spec;
          q->facts.map = i->channel_map;
        }
        pa_threaded_mainloop_signal(q->loop, 0);
      },
      &q));
  return q.facts;
}

tl::expected<StreamFormat, AudioError> PulseContext::default_format(const Endpoint& endpoint) {
  Lock lock(loop_);
  const auto facts = source_facts(endpoint.id);
  if (!facts.found) return tl::unexpected(AudioError{AudioErrorKind::device_gone, {}});
  return StreamFormat{facts.spec.channels, facts.spec.rate, format_of(facts.spec.format)};
}

tl::expected<std::unique_ptr<CaptureStream>, AudioError> PulseContext::open_stream(const Endpoint& endpoint,
                                                                                   const StreamFormat& format,
                                                                                   StreamCallbacks callbacks) {
  Lock lock(loop_);
  const auto facts = source_facts(endpoint.id);
  if (!facts.found) return tl::unexpected(AudioError{AudioErrorKind::device_gone, {}});
  pa_sample_spec spec{pulse_format(format.format), format.rate_hz, static_cast<std::uint8_t>(format.channels)};
  if (!pa_sample_spec_valid(&spec)) return tl::unexpected(AudioError{AudioErrorKind::invalid_argument, {}});
  const pa_channel_map* map = facts.map.channels == spec.channels ? &facts.map : nullptr;
  pa_stream* s = pa_stream_new(ctx_, endpoint.flow == AudioFlow::capture ? "microphone" : "call audio", &spec, map);
  if (!s) return tl::unexpected(pulse_error(pa_context_errno(ctx_)));
  auto stream = std::make_unique<PulseStream>(*this, s, std::move(callbacks), pa_sample_size(&spec));
  pa_stream_set_state_callback(
      s, [](pa_stream*, void* p) { static_cast<PulseStream*>(p)->on_state(); }, stream.get());
  pa_stream_set_read_callback(
      s, [](pa_stream*, std::size_t, void* p) { static_cast<PulseStream*>(p)->on_read(); }, stream.get());
  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment_usec, &spec));
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_START_CORKED);
  if (pa_stream_connect_record(s, endpoint.id.c_str(), &attr, flags) < 0) {
    return tl::unexpected(pulse_error(pa_context_errno(ctx_)));
  }
  for (;;) {
    const auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) return tl::unexpected(pulse_error(pa_context_errno(ctx_)));
    pa_threaded_mainloop_wait(loop_);
  }
  live_.insert(stream.get());
  return std::unique_ptr<CaptureStream>(std::move(stream));
}

PulseStream::~PulseStream() {
  pa_threaded_mainloop_lock(ctx_.loop());
  ctx_.forget(this);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  pa_threaded_mainloop_unlock(ctx_.loop());
}

tl::expected<void, AudioError> PulseStream::start() {
  pa_threaded_mainloop_lock(ctx_.loop());
  struct Done {
    pa_threaded_mainloop* loop;
    int ok = 0;
  } done{ctx_.loop()};
  pa_operation* op = pa_stream_cork(
      stream_, 0,
      [](pa_stream*, int ok, void* p) {
        auto* d = static_cast<Done*>(p);
        d->ok = ok;
        pa_threaded_mainloop_signal(d->loop, 0);
      },
      &done);
  if (op) {
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(ctx_.loop());
    pa_operation_unref(op);
  }
  tl::expected<void, AudioError> result;
  if (!op || !done.ok || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
    result = tl::unexpected(pulse_error(pa_context_errno(ctx_.context())));
  } else {
    running_ = true;
  }
  pa_threaded_mainloop_unlock(ctx_.loop());
  return result;
}

void PulseStream::on_read() {
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
    if (data && running_) callbacks_.data(data, bytes / sample_bytes_);  // a hole (no data) is skipped
    pa_stream_drop(stream_);
  }
}

void PulseStream::on_state() {
  const auto state = pa_stream_get_state(stream_);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    const int err = pa_context_errno(ctx_.context());
    report(pulse_error(err == PA_OK ? PA_ERR_KILLED : err));
  }
  pa_threaded_mainloop_signal(ctx_.loop(), 0);
}

class PulseSystem final : public AudioSystem {
 public:
  explicit PulseSystem(std::string app_name) : app_name_(std::move(app_name)) {}
  tl::expected<std::unique_ptr<AudioContext>, AudioError> connect() override {
    return PulseContext::connect(app_name_);
  }

 private:
  std::string app_name_;
};

}  // namespace

std::unique_ptr<AudioSystem> make_pulse_audio_system(std::string app_name) {
  return std::make_unique<PulseSystem>(std::move(app_name));
}

}  // namespace tessaril::platform::pulse
