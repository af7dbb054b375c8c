#include "recorder/session/side_tasks.h"

#include "app/app_state.h"
#include "platform/shell.h"
#include "recorder/calls/call_status.h"
#include "recorder/state/publish.h"
#include "recorder/state/routines.h"
#include "runtime/log.h"
#include "runtime/result.h"
#include "runtime/runtime.h"
#include "stream/transcript_json.h"

#include <boost/asio/post.hpp>

namespace tessaril::recorder {

namespace asio = boost::asio;

namespace {

template <typename T, typename Make>
asio::awaitable<void> forward(runtime::UnboundedReceiver<T> events, runtime::Sender<RecorderRequest> requests,
                              Make make) {
  for (;;) {
    auto receiving = events.receive();
    std::optional<T> event = co_await std::move(receiving);
    if (!event) co_return;
    auto sending = requests.send(make(std::move(*event)));
    if (co_await std::move(sending) == runtime::SendResult::closed) co_return;
  }
}

// `work` is named and moved in by every caller: see the co_await rule in runtime/runtime.h.
asio::awaitable<void> on_blocking(RecorderCore& core, std::function<void()> work) {
  try {
    co_await runtime::run_blocking(core.needs.blocking, std::move(work));
  } catch (...) {
    // A device or thread that fails to let go is given up.
  }
}

struct CaptureParts {
  std::unique_ptr<AudioEngine> engine;
  std::optional<audio::PumpHandle> pump;
};

// Blocking: the engine first, so no new samples arrive, then the pump's
// thread is stopped and joined; what fails to let go is given up.
void let_go(CaptureParts& parts) {
  try {
    parts.engine.reset();
  } catch (...) {
  }
  try {
    if (parts.pump) parts.pump->stop();
  } catch (...) {
  }
  parts.pump.reset();
}

}  // namespace

asio::awaitable<void> close_capture(RecorderCore& core, std::unique_ptr<AudioEngine> engine,
                                    std::optional<audio::PumpHandle> pump) {
  if (!engine && !pump) co_return;
  auto parts = std::make_shared<CaptureParts>(CaptureParts{std::move(engine), std::move(pump)});
  std::function<void()> close = [parts] { let_go(*parts); };
  auto closing = on_blocking(core, std::move(close));
  co_await std::move(closing);
}

void stop_capture_async(const asio::any_io_executor& blocking, std::unique_ptr<AudioEngine> engine,
                        std::optional<audio::PumpHandle> pump) {
  if (!engine && !pump) return;
  auto parts = std::make_shared<CaptureParts>(CaptureParts{std::move(engine), std::move(pump)});
  asio::post(blocking, [parts] { let_go(*parts); });
}

asio::awaitable<void> forward_stream_events(std::string session_id,
                                            runtime::UnboundedReceiver<stream::StreamEvent> events,
                                            runtime::Sender<RecorderRequest> requests) {
  auto forwarding = forward(std::move(events), std::move(requests), [id = std::move(session_id)](stream::StreamEvent e) {
    return RecorderRequest(request::SocketEvent{id, std::move(e)});
  });
  co_await std::move(forwarding);
}

asio::awaitable<void> forward_transcript(std::string session_id, runtime::UnboundedReceiver<live::LiveEvent> events,
                                         runtime::Sender<RecorderRequest> requests) {
  auto forwarding = forward(std::move(events), std::move(requests), [id = std::move(session_id)](live::LiveEvent e) {
    return RecorderRequest(request::TranscriptLine{std::move(e), id});
  });
  co_await std::move(forwarding);
}

std::string could_not_record(RecorderCore& core, std::string text, bool by_hand,
                             const std::optional<CallToRecord>& call) {
  log::get("recorder")->warn("recording did not start: {}", text);
  if (!by_hand) {
    core.waiting.record.reset();
    const auto previous = core.detection.held ? std::optional(core.detection.held->app) : std::nullopt;
    if (call) {
      core.detection.held = HeldRecord{call->call.app, call->call, core.needs.clock.now(), std::nullopt, call->call_started};
      save_held_app(core.shared, previous, call->call.app);
    }
    core.detection.detected.reset();
    core.needs.notifier.show_notification("Tessaril could not record this call", text);
  }
  core.routines.waiting_calls.show_waiting(core);
  return text;
}

bool align_transcript(RecorderCore& core, const std::string& session_id, bool same_call) {
  bool reset = false;
  // The payload is made under the lock and sent after it is let go: a page
  // that asks for the transcript meanwhile must not wait for this task.
  std::string payload;
  payload.reserve(128);
  core.shared.transcript.with([&](app::LiveTranscript& t) {
    if (t.session_id != session_id) {
      if (t.session_id && same_call) {
        t.interim.reset();
        t.earlier_lines = t.lines.size();
      } else {
        t.lines.clear();
        t.interim.reset();
        t.earlier_lines = 0;
        reset = true;
      }
      t.session_id = session_id;
    }
    live::write_transcript_snapshot(app::transcript_snapshot(t), payload);
  });
  post_page_event(core, "live-reset", std::move(payload));
  return reset;
}

}  // namespace tessaril::recorder
