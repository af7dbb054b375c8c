#include "recorder/unbuilt.h"

#include "app/app_state.h"

#include "recorder/publish.h"

namespace tessaril::recorder {
namespace {

namespace asio = boost::asio;

// Of the detection tick, only the mirror of the speech models' state runs:
// the pages see a download's progress and the models once ready.
class NoDetection final : public DetectionTick {
 public:
  asio::awaitable<void> tick(RecorderCore& core) override {
    const auto models = core.shared.models.copy();
    const bool changed = core.shared.status.with([&](app::DesktopState& s) { return s.models != models; });
    if (changed) publish_status(core);
    co_return;
  }
};

class NoSessionStart final : public SessionStart {
 public:
  asio::awaitable<std::optional<std::string>> start_session(RecorderCore&, std::optional<CallToRecord>,
                                                            std::optional<std::string>, StartOrigin) override {
    co_return std::optional<std::string>(recording_unbuilt_text);
  }
};

class NoSessionStop final : public SessionStop {
 public:
  asio::awaitable<void> stop_session(RecorderCore& core, std::optional<EndNotice>) override {
    core.session.reset();
    co_return;
  }
};

class NoStartByHand final : public StartByHand {
 public:
  asio::awaitable<runtime::Result<>> start_by_hand(RecorderCore&, std::optional<std::string>, StartOrigin) override {
    co_return tl::unexpected(std::string(recording_unbuilt_text));
  }
};

class NoNotetaker final : public NotetakerRequests {
 public:
  asio::awaitable<void> notetaker_took_over(RecorderCore&, stream::stream_event::NotetakerTookOver) override { co_return; }
  asio::awaitable<void> notetaker_session(RecorderCore&, request::NotetakerSession) override { co_return; }
  asio::awaitable<void> notetaker_answer(RecorderCore&, request::NotetakerAnswer) override { co_return; }
  asio::awaitable<void> notetaker_answer_after_call(RecorderCore&, request::NotetakerAnswerAfterCall) override {
    co_return;
  }
  asio::awaitable<void> end_notetaker(RecorderCore&, request::EndNotetaker r) override {
    if (r.reply) r.reply.send(tl::unexpected(std::string(recording_unbuilt_text)));
    co_return;
  }
  asio::awaitable<void> report_link_moved(RecorderCore&, request::ReportLinkMoved) override { co_return; }
};

class NoUpdates final : public UpdateRequests {
 public:
  asio::awaitable<void> update_offered(RecorderCore&, request::UpdateOffered) override { co_return; }
  asio::awaitable<void> download_state(RecorderCore&, request::DownloadState) override { co_return; }
  asio::awaitable<void> install_update(RecorderCore&, request::InstallUpdate r) override {
    if (r.reply) r.reply.send(tl::unexpected(std::string(updates_unbuilt_text)));
    co_return;
  }
  asio::awaitable<void> update_failed(RecorderCore&, request::UpdateFailed) override { co_return; }
  // Its answer names what happened; with nothing done, the reply goes
  // unanswered and the page hears "The recorder did not answer.".
  asio::awaitable<void> update_now(RecorderCore&, request::UpdateNow) override { co_return; }
};

class NoTranscript final : public TranscriptLines {
 public:
  asio::awaitable<void> on_final_line(RecorderCore&, std::string, live::LiveEvent) override { co_return; }
};

class NoScreenMoments final : public ScreenMoments {
 public:
  asio::awaitable<void> screen_moment(RecorderCore&) override { co_return; }
};

class NoReports final : public ReportNotifications {
 public:
  void report_ready(RecorderCore&, std::string, std::uint64_t) override {}
};

class NoWaitingCalls final : public WaitingCalls {
 public:
  // The waiting phase while a call waits, else idle; so a start that records
  // nothing never leaves its "starting" behind.
  void show_waiting(RecorderCore& core) override {
    const auto now = core.needs.clock.now();
    const auto& record = core.waiting.record;
    std::optional<app::WaitingInfo> view;
    if (record) {
      const auto left = record->retry_at > now
                            ? std::chrono::duration_cast<std::chrono::seconds>(record->retry_at - now).count()
                            : 0;
      view = app::WaitingInfo{record->code, record->message, static_cast<std::uint64_t>(left),
                              record->notetaker_session, record->lobby != nullptr};
    }
    core.shared.status.with([&](app::DesktopState& s) {
      s.phase = record ? app::RecorderPhase::waiting : app::RecorderPhase::idle;
      s.app = record ? std::optional(record->call.app) : std::nullopt;
      s.waiting = std::move(view);
      s.via.reset();
      s.title.reset();
      s.starts_in.reset();
    });
  }
  bool apply_notetaker_answer(RecorderCore&) override { return false; }
  void renew_waiting(WaitingRecord&) override {}
};

class NoCard final : public AfterCallCard {
 public:
  void reset_card(RecorderCore&) override {}
};

}  // namespace

struct UnbuiltRoutines::Impl {
  NoDetection detection;
  NoSessionStart start;
  NoSessionStop stop;
  NoStartByHand by_hand;
  NoNotetaker notetaker;
  NoUpdates updates;
  NoTranscript transcript;
  NoScreenMoments moments;
  NoReports reports;
  NoWaitingCalls waiting;
  NoCard card;
};

UnbuiltRoutines::UnbuiltRoutines() : impl_(std::make_unique<Impl>()) {}
UnbuiltRoutines::~UnbuiltRoutines() = default;

Routines UnbuiltRoutines::routines() {
  auto& i = *impl_;
  return Routines{i.detection, i.start,    i.stop,    i.by_hand, i.notetaker, i.updates,
                  i.transcript, i.moments, i.reports, i.waiting, i.card};
}

}  // namespace tessaril::recorder
