#include "update/offer_download.h"

#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/spawn.h"
#include "update/website.h"

#include <chrono>
#include <mutex>

namespace tessaril::update {

namespace {

using boost::asio::awaitable;

// How a download attempt failed: before the download of the setup began
// (stage 0) or after it (stage 1).
struct Failure {
  int stage = 0;
  std::string text;
};

// A press is answered by the download page opening at once only while the
// person who pressed is still looking: soon after the press, and with no call on.
constexpr auto answer_in_time = std::chrono::seconds(10);

// The progress of one download, told at most every 250 ms on the program's
// clock, and always when the announced length is reached.
class Progress {
 public:
  Progress(const DownloadNeeds& needs) : report_(needs.report), clock_(*needs.clock) {}

  void chunk(std::uint64_t received, std::optional<std::uint64_t> announced) {
    const auto now = clock_.now();
    const bool complete = announced && received >= *announced;
    if (last_ && !complete && now - *last_ < progress_every) return;
    last_ = now;
    std::optional<std::uint8_t> percent;
    if (announced && *announced > 0)
      percent = static_cast<std::uint8_t>(std::min(received, *announced) * 100 / *announced);
    if (report_) report_(download::Downloading{percent});
  }

 private:
  std::function<void(UpdateDownload)> report_;
  runtime::Clock& clock_;
  std::optional<runtime::MonoTime> last_;
};

// One attempt: the manifest, the checks that hold over it, the signature, then
// the bundle. Success keeps the bundle for the install.
awaitable<std::optional<Failure>> attempt(const DownloadNeeds& needs, const UpdateOffer& offer) {
  auto logger = log::get("update");
  if (!needs.records->updater_started.load()) co_return Failure{0, "the updater did not start with the app"};
  auto checking = needs.send_state(download::Checking{});
  co_await std::move(checking);

  auto updater = SelfUpdater::make(needs.updater);
  if (!updater) co_return Failure{0, updater.error()};
  auto looking = updater->check();
  auto found = co_await std::move(looking);
  if (!found) co_return Failure{0, found.error()};
  if (!*found) co_return Failure{0, "latest.json offers nothing newer to the updater"};
  const Release release = **found;
  if (auto fits = check_release(release, offer.version, needs.updater); !fits) co_return Failure{0, fits.error()};
  auto signing = updater->fetch_signature(release);
  auto signature = co_await std::move(signing);
  if (!signature) co_return Failure{0, signature.error()};

  logger->info("downloading Tessaril {} from {}", release.version, release.address);
  auto started = needs.send_state(download::Downloading{std::nullopt});
  co_await std::move(started);
  auto progress = std::make_shared<Progress>(needs);
  auto downloading = updater->download(release, signature->signature, *needs.clock,
                                       [progress](std::uint64_t received, std::optional<std::uint64_t> announced) {
                                         progress->chunk(received, announced);
                                       });
  auto bundle = co_await std::move(downloading);
  if (!bundle) co_return Failure{1, bundle.error().text};

  logger->info("Tessaril {} downloaded and its signature checked ({} bytes)", release.version, bundle->size());
  {
    std::lock_guard lock(needs.records->mutex);
    needs.records->setup = DownloadedSetup{release.version, release.address, std::move(signature->text),
                                           std::move(*bundle)};
  }
  auto ready = needs.send_state(download::Ready{release.version});
  co_await std::move(ready);
  co_return std::nullopt;
}

awaitable<void> download_task(DownloadNeeds needs, UpdateOffer offer, bool pressed, runtime::MonoTime pressed_at) {
  struct Running {
    std::atomic<bool>& flag;
    ~Running() { flag.store(false); }
  } running{needs.records->running};
  auto logger = log::get("update");
  auto trying = attempt(needs, offer);
  const auto outcome = co_await std::move(trying);
  if (!outcome) co_return;
  const Failure& failed = *outcome;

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
  const auto& site = needs.updater.site.origin;
  const std::string page = is_website_url(offer.url, site) ? offer.url : default_download_page(site);
  auto opened = open_download_page(*needs.opener, page, site);
  if (!opened) logger->warn("the download page did not open: {}", opened.error());
  auto sending = needs.send_state(download::Website{opened.has_value()});
  co_await std::move(sending);
}

}  // namespace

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
  if (auto ready = needs.records->downloaded_version()) {
    if (needs.report) needs.report(download::Ready{*ready});
    return;
  }
  if (needs.records->running.exchange(true)) return;
  runtime::spawn(needs.executor, download_task(needs, *view->offer, pressed, needs.clock->now()));
}

}  // namespace tessaril::update
