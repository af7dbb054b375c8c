#include "recorder/unbuilt.h"

#include "app/app_state.h"

#include "recorder/publish.h"

namespace tessaril::recorder {
namespace {

namespace asio = boost::asio;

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
  asio::awaitable<void> notetaker_answer_after_call(RecorderCore&, request::NotetakerAnswerAfterCall) override {
    co_return;
  }
  asio::awaitable<void> end_notetaker(RecorderCore&, request::EndNotetaker r) override {
    if (r.reply) r.reply.send(tl::unexpected(std::string(recording_unbuilt_text)));
    co_return;
  }
  asio::awaitable<void> report_link_moved(RecorderCore&, request::ReportLinkMoved) override { co_return; }
};

}  // namespace

struct UnbuiltRoutines::Impl {
  NoSessionStart start;
  NoSessionStop stop;
  NoStartByHand by_hand;
  NoNotetaker notetaker;
};

UnbuiltRoutines::UnbuiltRoutines() : impl_(std::make_unique<Impl>()) {}
UnbuiltRoutines::~UnbuiltRoutines() = default;

Routines UnbuiltRoutines::routines(DetectionTick& detection, WaitingCalls& waiting, UpdateRequests& updates,
                                   ScreenMoments& moments, ReportNotifications& reports, AfterCallCard& card) {
  auto& i = *impl_;
  return Routines{detection, i.start, i.stop,  i.by_hand, i.notetaker,
                  updates,   moments, reports, waiting,   card};
}

}  // namespace tessaril::recorder
