#include "support/recorder_doubles.h"

#include <algorithm>
#include <stdexcept>

namespace tessaril::test {

namespace asio = boost::asio;

void FakeBar::make_window(FakeShell& shell) {
  shell.run_on_main([&shell] {
    platform::WindowOptions options;
    options.label = "bar";
    (void)shell.create_window(options);
  });
}

void FakeBar::open_bar() {
  calls.push_back("open");
  make_window(shell_);
}

void FakeBar::close_bar() {
  calls.push_back("close");
  shell_.destroy_window("bar");
}

void FakeBar::show_bar(bool show) {
  calls.push_back(show ? "show" : "hide");
  shell_.set_visible("bar", show);
}

recorder::Route FakeAudio::read_route(const std::string& choice, std::optional<detect::CallApp> app) {
  route_reads.push_back({choice, app});
  if (route_for) return route_for(choice, app);
  recorder::Route route;
  if (!choice.empty()) route.input = choice;
  return route;
}

std::unique_ptr<recorder::AudioEngine> FakeAudio::make_engine(std::optional<std::string> microphone) {
  last_slot = std::make_shared<std::optional<std::string>>();
  return std::make_unique<FakeEngine>(last_slot, dropped, on_drop, microphone ? std::move(microphone) : default_microphone);
}

runtime::Result<std::unique_ptr<recorder::AudioEngine>> FakeAudio::start(
    const recorder::Route& route, std::shared_ptr<audio::SampleRings> given) {
  starts.push_back(route);
  rings.push_back(std::move(given));
  if (start_throws) throw std::runtime_error("the audio task was cancelled");
  auto& queue = failures[route.input.value_or("")];
  if (!queue.empty()) {
    auto error = std::move(queue.front());
    queue.pop_front();
    return tl::unexpected(std::move(error));
  }
  return make_engine(route.input);
}

asio::awaitable<recorder::WhoAmIAnswer> FakeSignIn::who_am_i(std::string origin, std::string token) {
  asked.emplace_back(std::move(origin), std::move(token));
  if (clock && delay.count() > 0) co_await runtime::sleep_for(*clock, delay);
  auto answer = answers.front();
  if (answers.size() > 1) answers.pop_front();
  co_return answer;
}

bool FakeSignIn::clear_token_if(const std::string& checked) {
  tokens_cleared.push_back(checked);
  return app::clear_token_if(slot_, checked);
}

recorder::Routines FakeRoutines::routines() {
  return recorder::Routines{*this, *this, *this, *this, *this, *this, *this, *this, *this, *this};
}

asio::awaitable<void> FakeRoutines::tick(recorder::RecorderCore& core) {
  calls.push_back("tick");
  if (on_tick) on_tick(core);
  co_return;
}

asio::awaitable<std::optional<std::string>> FakeRoutines::start_session(recorder::RecorderCore& core,
                                                                       std::optional<recorder::CallToRecord> call,
                                                                       std::optional<std::string>,
                                                                       recorder::StartOrigin) {
  calls.push_back("start_session");
  started_calls.push_back(call);
  if (on_session_start) co_return on_session_start(core, call);
  co_return std::nullopt;
}

asio::awaitable<void> FakeRoutines::stop_session(recorder::RecorderCore& core,
                                                 std::optional<recorder::EndNotice> notice) {
  calls.push_back("stop_session");
  stops.push_back(notice);
  if (on_stop) on_stop(core);
  core.session.reset();
  core.stop_arm.reset();
  core.shared.status.with([](app::DesktopState& s) {
    s.phase = app::RecorderPhase::idle;
    s.session_id.reset();
    s.started_at.reset();
    s.stop_armed.reset();
  });
  co_return;
}

asio::awaitable<runtime::Result<>> FakeRoutines::start_by_hand(recorder::RecorderCore& core,
                                                                   std::optional<std::string> title,
                                                                   recorder::StartOrigin origin) {
  calls.push_back("start_by_hand");
  starts.emplace_back(std::move(title), origin);
  if (on_start) on_start(core);
  if (start_wait) co_await start_wait();
  co_return start_result;
}

asio::awaitable<void> FakeRoutines::notetaker_took_over(recorder::RecorderCore&,
                                                        stream::stream_event::NotetakerTookOver) {
  calls.push_back("notetaker_took_over");
  co_return;
}
asio::awaitable<void> FakeRoutines::notetaker_answer_after_call(recorder::RecorderCore&,
                                                                recorder::request::NotetakerAnswerAfterCall r) {
  calls.push_back("notetaker_answer_after_call");
  payloads.push_back("notetaker_answer_after_call " + r.session_id + " " + std::to_string(r.generation) + " " +
                     std::to_string(r.card));
  co_return;
}
asio::awaitable<void> FakeRoutines::end_notetaker(recorder::RecorderCore&, recorder::request::EndNotetaker r) {
  calls.push_back("end_notetaker");
  payloads.push_back("end_notetaker " + r.session_id);
  r.reply.send(tl::unexpected(std::string("Nothing to stop: your notetaker is not recording here.")));
  co_return;
}
asio::awaitable<void> FakeRoutines::report_link_moved(recorder::RecorderCore&, recorder::request::ReportLinkMoved r) {
  calls.push_back("report_link_moved");
  payloads.push_back("report_link_moved " + r.old_link + " " + r.new_link);
  co_return;
}
asio::awaitable<void> FakeRoutines::update_offered(recorder::RecorderCore&, recorder::request::UpdateOffered) {
  calls.push_back("update_offered");
  co_return;
}
asio::awaitable<void> FakeRoutines::download_state(recorder::RecorderCore&, recorder::request::DownloadState) {
  calls.push_back("download_state");
  co_return;
}
asio::awaitable<void> FakeRoutines::install_update(recorder::RecorderCore&, recorder::request::InstallUpdate r) {
  calls.push_back("install_update");
  r.reply.send({});
  co_return;
}
asio::awaitable<void> FakeRoutines::update_failed(recorder::RecorderCore&, recorder::request::UpdateFailed r) {
  calls.push_back("update_failed");
  payloads.push_back("update_failed " + r.reason);
  co_return;
}
asio::awaitable<void> FakeRoutines::update_now(recorder::RecorderCore&, recorder::request::UpdateNow r) {
  calls.push_back("update_now");
  r.reply.send(recorder::UpdateNowAnswer::newest);
  co_return;
}
asio::awaitable<void> FakeRoutines::screen_moment(recorder::RecorderCore&) {
  calls.push_back("screen_moment");
  co_return;
}
void FakeRoutines::report_ready(recorder::RecorderCore&, std::string meeting_id, std::uint64_t generation) {
  calls.push_back("report_ready");
  payloads.push_back("report_ready " + meeting_id + " " + std::to_string(generation));
}
void FakeRoutines::renew_waiting(recorder::WaitingRecord& waiting) {
  calls.push_back("renew_waiting");
  waiting.notetaker_session.reset();
  waiting.handover.reset();
  waiting.lobby.reset();
  ++waiting.number;
}

std::size_t FakeRoutines::count(const std::string& call) const {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

}  // namespace tessaril::test
