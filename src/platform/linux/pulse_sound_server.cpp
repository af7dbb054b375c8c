#include "platform/linux/pulse_sound_server.h"

#include "platform/linux/proc_exe.h"
#include "runtime/text.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tessaril::platform::pulse {
namespace {

constexpr pa_usec_t answer_limit = 5 * PA_USEC_PER_SEC;

std::string text_of(const char* s) { return s ? text::utf8_lossy(s) : std::string(); }

std::optional<std::int64_t> pid_of(const pa_proplist* props) {
  const char* p = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
  if (!p) return std::nullopt;
  std::int64_t pid = 0;
  std::string_view sv(p);
  auto [end, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), pid);
  if (ec != std::errc() || end != sv.data() + sv.size() || pid <= 0) return std::nullopt;
  return pid;
}

SoundStream stream_of(std::uint32_t index, std::uint32_t device, std::uint32_t client, int corked,
                      const pa_proplist* props) {
  SoundStream s;
  s.index = index;
  s.device = device;
  s.has_client = client != PA_INVALID_INDEX;
  s.pid = pid_of(props);
  s.program = text_of(pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_BINARY));
  if (s.program.empty() && s.pid) s.program = linux_proc::exe_name_of(*s.pid);
  s.corked = corked != 0;
  return s;
}

// One reading in flight: the lists being filled and how many answers are due.
struct Reading {
  pa_threaded_mainloop* loop;
  SoundServerView view;
  int pending = 0;
  bool failed = false;
  bool timed_out = false;

  void finish(int eol) {
    if (eol < 0) failed = true;
    --pending;
    pa_threaded_mainloop_signal(loop, 0);
  }
};

void on_server(pa_context*, const pa_server_info* info, void* data) {
  auto* r = static_cast<Reading*>(data);
  if (info) {
    r->view.default_source = text_of(info->default_source_name);
    r->view.default_sink = text_of(info->default_sink_name);
  } else {
    r->failed = true;
  }
  r->finish(0);
}

void on_source(pa_context*, const pa_source_info* i, int eol, void* data) {
  auto* r = static_cast<Reading*>(data);
  if (eol) return r->finish(eol);
  r->view.sources.push_back({i->index, text_of(i->name), text_of(i->description), i->monitor_of_sink != PA_INVALID_INDEX});
}

void on_sink(pa_context*, const pa_sink_info* i, int eol, void* data) {
  auto* r = static_cast<Reading*>(data);
  if (eol) return r->finish(eol);
  r->view.sinks.push_back({i->index, text_of(i->name), text_of(i->description), false});
}

void on_source_output(pa_context*, const pa_source_output_info* i, int eol, void* data) {
  auto* r = static_cast<Reading*>(data);
  if (eol) return r->finish(eol);
  r->view.record_streams.push_back(stream_of(i->index, i->source, i->client, i->corked, i->proplist));
}

void on_sink_input(pa_context*, const pa_sink_input_info* i, int eol, void* data) {
  auto* r = static_cast<Reading*>(data);
  if (eol) return r->finish(eol);
  r->view.play_streams.push_back(stream_of(i->index, i->sink, i->client, i->corked, i->proplist));
}

void on_limit(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  auto* r = static_cast<Reading*>(data);
  r->timed_out = true;
  pa_threaded_mainloop_signal(r->loop, 0);
}

void on_state(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// The server's change events that can change a reading: devices, the
// defaults and every client stream (a new, changed or removed one).
constexpr pa_subscription_mask_t followed_changes = static_cast<pa_subscription_mask_t>(
    PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT |
    PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER);

struct Subscribing {
  pa_threaded_mainloop* loop;
  bool done = false;
  bool ok = false;
};

bool context_gone(pa_context* ctx) {
  auto st = pa_context_get_state(ctx);
  return st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED;
}

// The connection follows the server's change events: a reading asks the
// server for its lists only when something changed since the last one (or
// when the events could not be had); otherwise the last reading stands, and
// the reading asks the server nothing at all, so the regular asks of the
// sampler and of the detection pass wake neither the server nor the main
// loop while nothing happens. A change is in the first reading that begins
// once its event has come in (a few milliseconds after the change).
class Connection {
 public:
  explicit Connection(std::function<void()> on_server_reading = {}) : on_server_reading_(std::move(on_server_reading)) {}
  ~Connection() { close(); }

  runtime::Result<SoundServerView> read() {
    if (!ready()) {
      close();
      if (auto opened = open(); !opened) return tl::unexpected(opened.error());
    }
    pa_threaded_mainloop_lock(loop_);
    // A server that went away sends no change event: its last lists must not
    // stand for it, so a gone connection falls through and says so.
    if (following_ && !changed_ && last_ && !context_gone(ctx_)) {
      SoundServerView same = *last_;
      pa_threaded_mainloop_unlock(loop_);
      return same;
    }
    changed_ = false;  // an event from here on belongs to the next reading
    last_.reset();
    if (on_server_reading_) on_server_reading_();
    Reading r{loop_, {}, 0, false, false};
    std::vector<pa_operation*> ops;
    auto ask = [&](pa_operation* op) {
      ops.push_back(op);
      if (op) ++r.pending;
      else r.failed = true;
    };
    pa_time_event* limit = pa_context_rttime_new(ctx_, pa_rtclock_now() + answer_limit, on_limit, &r);
    ask(pa_context_get_server_info(ctx_, on_server, &r));
    ask(pa_context_get_source_info_list(ctx_, on_source, &r));
    ask(pa_context_get_sink_info_list(ctx_, on_sink, &r));
    ask(pa_context_get_source_output_info_list(ctx_, on_source_output, &r));
    ask(pa_context_get_sink_input_info_list(ctx_, on_sink_input, &r));
    while (r.pending > 0 && !r.timed_out && !context_gone(ctx_)) pa_threaded_mainloop_wait(loop_);
    if (limit) pa_threaded_mainloop_get_api(loop_)->time_free(limit);
    for (auto* op : ops)
      if (op) {
        pa_operation_cancel(op);
        pa_operation_unref(op);
      }
    std::string error;
    if (context_gone(ctx_)) error = std::string("the sound server went away: ") + pa_strerror(pa_context_errno(ctx_));
    else if (r.timed_out) error = "the sound server did not answer in time";
    else if (r.failed) error = std::string("the sound server refused a list: ") + pa_strerror(pa_context_errno(ctx_));
    pa_threaded_mainloop_unlock(loop_);
    if (!error.empty()) {
      close();
      return tl::unexpected(error);
    }
    auto by_index = [](const auto& a, const auto& b) { return a.index < b.index; };
    std::sort(r.view.sources.begin(), r.view.sources.end(), by_index);
    std::sort(r.view.sinks.begin(), r.view.sinks.end(), by_index);
    std::sort(r.view.record_streams.begin(), r.view.record_streams.end(), by_index);
    std::sort(r.view.play_streams.begin(), r.view.play_streams.end(), by_index);
    pa_threaded_mainloop_lock(loop_);
    if (!changed_) last_ = r.view;
    pa_threaded_mainloop_unlock(loop_);
    return std::move(r.view);
  }

 private:
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  std::function<void()> on_server_reading_;
  // Under the main loop's lock: whether change events arrive, whether one
  // came since the last reading began, and that reading.
  bool following_ = false;
  bool changed_ = true;
  std::optional<SoundServerView> last_;

  static void on_change(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
    static_cast<Connection*>(self)->changed_ = true;
  }

  // With the main loop locked: asks for the change events and waits for the answer.
  void follow_changes() {
    Subscribing sub{loop_};
    pa_context_set_subscribe_callback(ctx_, on_change, this);
    pa_operation* op = pa_context_subscribe(
        ctx_, followed_changes,
        [](pa_context*, int success, void* data) {
          auto* s = static_cast<Subscribing*>(data);
          s->ok = success != 0;
          s->done = true;
          pa_threaded_mainloop_signal(s->loop, 0);
        },
        &sub);
    if (!op) return;
    while (!sub.done && !context_gone(ctx_)) pa_threaded_mainloop_wait(loop_);
    if (!sub.done) pa_operation_cancel(op);
    pa_operation_unref(op);
    following_ = sub.ok;
  }

  bool ready() {
    if (!ctx_) return false;
    pa_threaded_mainloop_lock(loop_);
    bool ok = pa_context_get_state(ctx_) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  runtime::Result<> open() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return tl::unexpected(std::string("no sound main loop"));
    pa_threaded_mainloop_set_name(loop_, "tessaril-sound");  // apart from the capture's "tessaril-pulse"
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tessaril call detection");
    if (!ctx_) {
      close();
      return tl::unexpected(std::string("no sound server context"));
    }
    pa_context_set_state_callback(ctx_, on_state, loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      close();
      return tl::unexpected(std::string("the sound main loop did not start"));
    }
    pa_threaded_mainloop_lock(loop_);
    std::string error;
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error = pa_strerror(pa_context_errno(ctx_));
    } else {
      for (;;) {
        auto st = pa_context_get_state(ctx_);
        if (st == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(st)) {
          error = pa_strerror(pa_context_errno(ctx_));
          break;
        }
        pa_threaded_mainloop_wait(loop_);
      }
    }
    if (error.empty()) follow_changes();
    pa_threaded_mainloop_unlock(loop_);
    if (!error.empty()) {
      close();
      return tl::unexpected("the sound server is not reachable: " + error);
    }
    return {};
  }

  void close() {
    if (loop_) pa_threaded_mainloop_stop(loop_);
    following_ = false;
    changed_ = true;
    last_.reset();
    if (ctx_) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      ctx_ = nullptr;
    }
    if (loop_) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }
};

class PulseSoundServer final : public SoundServer {
 public:
  explicit PulseSoundServer(std::function<void()> on_server_reading) : connection_(std::move(on_server_reading)) {}
  runtime::Result<SoundServerView> read() override {
    std::lock_guard lock(mutex_);
    return connection_.read();
  }

 private:
  std::mutex mutex_;
  Connection connection_;
};

}  // namespace

std::unique_ptr<SoundServer> make_pulse_sound_server(std::function<void()> on_server_reading) {
  return std::make_unique<PulseSoundServer>(std::move(on_server_reading));
}

runtime::Result<SoundServerView> read_once_fresh() {
  Connection c;
  return c.read();
}

}  // namespace tessaril::platform::pulse
