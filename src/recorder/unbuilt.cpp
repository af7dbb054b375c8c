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

class NoScreenMoments final : public ScreenMoments {
 public:
  asio::awaitable<void> screen_moment(RecorderCore&) override { co_return; }
};

class NoReports final : public ReportNotifications {
 public:
  void report_ready(RecorderCore&, std::string, std::uint64_t) override {}
};

class NoCard final : public AfterCallCard {
 public:
  void reset_card(RecorderCore&) override {}
};

}  // namespace

struct UnbuiltRoutines::Impl {
  NoSessionStart start;
  NoSessionStop stop;
  NoStartByHand by_hand;
  NoUpdates updates;
  NoScreenMoments moments;
  NoReports reports;
  NoCard card;
};

UnbuiltRoutines::UnbuiltRoutines() : impl_(std::make_unique<Impl>()) {}
UnbuiltRoutines::~UnbuiltRoutines() = default;

Routines UnbuiltRoutines::routines(DetectionTick& detection, NotetakerRequests& notetaker, WaitingCalls& waiting) {
  auto& i = *impl_;
  return Routines{detection,   i.start,   i.stop,    i.by_hand, notetaker,
                  i.updates,   i.moments, i.reports, waiting,   i.card};
}

}  // namespace tessaril::recorder
