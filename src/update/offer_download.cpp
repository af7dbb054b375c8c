#include "update/offer_download.h"

#include "build_config.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/spawn.h"
#include "update/download_page.h"

#include <chrono>

namespace tessaril::update {

namespace {

using boost::asio::awaitable;

// How a download attempt failed: before the download of the setup began
// (stage 0) or after it (stage 1).
struct Failure {
  int stage = 0;
  std::string text;
};

// One attempt at the setup. The self-updater that would check the manifest,
// fetch the setup and verify its signature is not part of this build, so the
// attempt ends at once, before anything is fetched.
Failure attempt() { return {0, "the updater did not start with the app"}; }

// A press is answered by the download page opening at once only while the
// person who pressed is still looking: soon after the press, and with no call on.
constexpr auto answer_in_time = std::chrono::seconds(10);

awaitable<void> download_task(DownloadNeeds needs, UpdateOffer offer, bool pressed, runtime::MonoTime pressed_at) {
  struct Running {
    std::atomic<bool>& flag;
    ~Running() { flag.store(false); }
  } running{needs.records->running};
  auto logger = log::get("update");
  const Failure failed = attempt();

  if (!pressed) {
    logger->info("the update did not download by itself ({}); Download is still offered", failed.text);
    if (failed.stage == 0) {
      std::lock_guard lock(needs.records->mutex);
      needs.records->auto_failed_version = offer.version;
    }
    auto sending = needs.send_state(download::None{});
    co_await std::move(sending);
    co_return;
  }

  const auto view = needs.view();
  const char* reason = nullptr;
  if (failed.stage == 1)
    reason = "it stopped after the download began, not as the answer to the press";
  else if (needs.clock->now() - pressed_at > answer_in_time)
    reason = "the answer came too long after the press";
  else if (view && view->call_on)
    reason = "a call is on";
  if (reason) {
    logger->info("the update did not download inside the app ({}); {}, so the download page is only offered",
                 failed.text, reason);
    auto sending = needs.send_state(download::Website{false});
    co_await std::move(sending);
    co_return;
  }
  logger->info("the update did not download inside the app ({}); opening the download page", failed.text);
  const std::string page = is_website_url(offer.url) ? offer.url : default_download_page();
  auto opened = open_download_page(*needs.opener, page);
  if (!opened) logger->warn("the download page did not open: {}", opened.error());
  auto sending = needs.send_state(download::Website{opened.has_value()});
  co_await std::move(sending);
}

}  // namespace

std::string default_download_page() {
  std::string origin = build::website_origin;
  while (origin.ends_with('/')) origin.pop_back();
  return origin + "/download";
}

void offer_download(const DownloadNeeds& needs, bool pressed) {
  const auto view = needs.view();
  if (!view || !view->offer) return;
  if (!pressed) {
    std::lock_guard lock(needs.records->mutex);
    if (needs.records->auto_failed_version == view->offer->version) return;
  }
  if (view->recording) {
    log::get("update")->info("Download pressed while recording; it is offered again after the call");
    return;
  }
  if (std::holds_alternative<download::AfterCall>(view->download) ||
      std::holds_alternative<download::Installing>(view->download))
    return;
  // No setup is ever held here (nothing downloads in this build), so there is
  // no ready setup to hand the recorder instead of a new attempt.
  if (needs.records->running.exchange(true)) return;
  runtime::spawn(needs.executor, download_task(needs, *view->offer, pressed, needs.clock->now()));
}

}  // namespace tessaril::update
