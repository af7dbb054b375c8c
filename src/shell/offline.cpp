#include "shell/offline.h"

#include "runtime/clock.h"
#include "runtime/log.h"
#include "service/net/http_client.h"
#include "shell/labels.h"
#include "shell/layout.h"
#include "shell/tasks.h"
#include "url/url.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <limits>
#include <optional>
#include <variant>

namespace tessaril::shell {

using platform::WebErrorStatus;

namespace {

constexpr platform::Rgba offline_white{255, 255, 255, 255};

// What wakes the recovery task: a press on "Try again", the network's
// return, the end of the wait it is in (numbered, so an earlier wait's end
// is passed over), or the end of the episode.
struct Wake {
  enum class Kind { press, online, waited, ended } kind = Kind::ended;
  std::uint64_t wait = 0;  // which wait ended
};

// The Try-again channel and the recovery task's timer in one queue: first in,
// first out, never full; one task takes from it. Nothing is ever cancelled,
// so nothing can be lost to a cancellation.
class WakeQueue {
 public:
  explicit WakeQueue(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // False once the queue is closed.
  bool push(Wake wake) {
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    queue_.push_back(wake);
    hand_over(lock);
    return true;
  }
  // What was pushed before is still taken; then every take gives `ended`.
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    hand_over(lock);
  }
  boost::asio::awaitable<Wake> next() {
    auto token = boost::asio::use_awaitable;
    co_return co_await boost::asio::async_initiate<decltype(token), void(Wake)>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          waiter_.emplace(std::move(handler));
          hand_over(lock);
        },
        token);
  }

 private:
  void hand_over(std::unique_lock<std::mutex>& lock) {
    if (!waiter_ || (queue_.empty() && !closed_)) return;
    Wake wake;
    if (!queue_.empty()) {
      wake = queue_.front();
      queue_.pop_front();
    }
    auto handler = std::move(*waiter_);
    waiter_.reset();
    lock.unlock();
    boost::asio::post(executor_, [h = std::move(handler), wake]() mutable { std::move(h)(wake); });
  }

  boost::asio::any_io_executor executor_;
  std::mutex mutex_;
  std::deque<Wake> queue_;
  bool closed_ = false;
  std::optional<boost::asio::any_completion_handler<void(Wake)>> waiter_;
};

// The sending end of the Try-again channel; when it goes, the queue closes and
// the episode's recovery task ends.
class TryAgainSender {
 public:
  explicit TryAgainSender(std::shared_ptr<WakeQueue> queue) : queue_(std::move(queue)) {}
  TryAgainSender(const TryAgainSender&) = delete;
  TryAgainSender& operator=(const TryAgainSender&) = delete;
  ~TryAgainSender() { queue_->close(); }
  bool send(bool by_hand) const {
    return queue_->push({by_hand ? Wake::Kind::press : Wake::Kind::online, 0});
  }

 private:
  std::shared_ptr<WakeQueue> queue_;
};

// Ends wait number `wait` at `due`, unless the queue is gone by then.
boost::asio::awaitable<void> end_wait(AppHandle& app, std::weak_ptr<WakeQueue> queue, std::uint64_t wait,
                                      runtime::MonoTime due) {
  co_await runtime::sleep_until(app.clock(), due);
  if (auto q = queue.lock()) q->push({Wake::Kind::waited, wait});
}

int number_of(WebErrorStatus status) { return static_cast<int>(status); }

bool still_current(AppHandle& app, std::uint64_t generation) {
  return app.records().layout.offline_page.load() && app.records().offline.generation.load() == generation;
}

// With the portal-hidden flag set the layout hides the portal, so the
// engine's error page is not seen while the page loads again. Window work
// is posted to the main thread, never run by a worker that would wait for it.
void reload_at_once(AppHandle& app, std::string address) {
  app.shell().post([&app, address = std::move(address)] {
    offline::show_page(app);
    reload_portal(app, address);
  });
}

boost::asio::awaitable<void> watchdog(AppHandle& app, std::uint64_t number, runtime::MonoTime due) {
  co_await runtime::sleep_until(app.clock(), due);
  auto& records = app.records();
  {
    std::lock_guard lock(records.offline.mutex);
    if (!records.layout.portal_hidden.load() || records.offline.reload_number.load() != number) co_return;
    records.layout.portal_hidden.store(false);
  }
  log::get("offline")->warn("the page loading again at once had not finished after {} seconds, so the portal shows again",
                            offline::watchdog_wait.count());
  offline::refresh_window(app);
}

// The origin's root of an http or https address; none for any other.
std::optional<std::string> probe_address(const std::string& address) {
  auto url = url::parse_url(address);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) return std::nullopt;
  const bool default_port = (url->scheme == "http" && url->port == 80) || (url->scheme == "https" && url->port == 443);
  auto root = url->scheme + "://" + url->host;
  if (!default_port && url->port >= 0) root += ":" + std::to_string(url->port);
  return root + "/";
}

// Looks for the portal while the offline page of `generation` is up: after
// each wait of the table, or at once when woken through the Try-again
// channel; loads it again once it answers (or at once on a press). It never
// lowers the page: the load that completes does.
boost::asio::awaitable<void> recover(AppHandle& app, std::shared_ptr<WakeQueue> wake, std::uint64_t generation) {
  PortalProbe probe;
  if (const auto& maker = app.portal_probe()) probe = maker();
  auto log = log::get("offline");
  std::size_t i = 0;
  std::uint64_t wait = 0;
  const std::size_t last = std::size(offline::recovery_waits) - 1;
  for (;;) {
    ++wait;
    spawn(app, end_wait(app, wake, wait, app.clock().now() + offline::recovery_waits[std::min(i, last)]));
    Wake woke;
    do {
      auto next = wake->next();
      woke = co_await std::move(next);
    } while (woke.kind == Wake::Kind::waited && woke.wait != wait);
    if (woke.kind == Wake::Kind::ended) co_return;
    const bool by_hand = woke.kind == Wake::Kind::press;
    if (!still_current(app, generation)) co_return;
    if (i < std::numeric_limits<std::size_t>::max()) ++i;
    auto address = last_portal_address(app);
    if (!address) continue;
    bool reload = by_hand;
    if (!reload) {
      if (auto root = probe_address(*address); root && probe) {
        auto asked = probe(*root);
        reload = co_await std::move(asked);
      }
    }
    if (!still_current(app, generation)) co_return;
    if (!reload) continue;
    log->info("{}, so the portal loads again", by_hand ? "Try again" : "the portal answers");
    app.shell().post([&app, address = *address] { reload_portal(app, address); });
  }
}

}  // namespace

void reset_offline_state(AppHandle& app) {
  auto& records = app.records();
  std::function<bool(bool)> dropped;
  {
    std::lock_guard lock(records.offline.mutex);
    records.layout.offline_page.store(false);
    ++records.offline.generation;
    records.offline.reload_count.store(0);
    records.layout.portal_hidden.store(false);
    records.navigation.refused.store(false);
    dropped = std::exchange(records.offline.try_again, nullptr);
  }
}

std::optional<std::string> last_portal_address(AppHandle& app) { return app.records().portal.last_own(); }

void reload_portal(AppHandle& app, const std::string& address) {
  auto& shell = app.shell();
  if (!shell.has_webview(labels::portal)) return;
  if (auto loaded = shell.load_url(labels::portal, address); !loaded)
    log::get("shell")->warn("the portal could not be loaded again: {}", loaded.error());
}

namespace offline {

bool is_connectivity(WebErrorStatus status) {
  switch (status) {
    case WebErrorStatus::server_unreachable:
    case WebErrorStatus::timeout:
    case WebErrorStatus::connection_reset:
    case WebErrorStatus::disconnected:
    case WebErrorStatus::cannot_connect:
    case WebErrorStatus::host_name_not_resolved: return true;
    default: return false;
  }
}

Classification classify(const std::optional<platform::LoadFailure>& failure, bool foreign) {
  if (!failure) return {loading::Reason::page_loaded, Action::lower};
  if (is_connectivity(failure->status))
    return {loading::Reason::unreachable, foreign ? Action::lower : Action::raise};
  if (failure->status == WebErrorStatus::operation_canceled) return {loading::Reason::cancelled, Action::keep};
  return {loading::Reason::did_not_load, Action::lower};
}

void install_hook(AppHandle& app) {
  auto asked = app.shell().evaluate_script_for_result(
      labels::portal, "location.href", [&app](platform::Result<std::string> result) { check_first_page(app, result); });
  if (!asked) {
    log::get("offline")->warn("the portal's page loads cannot be heard, so WebKit's own offline page stays: {}",
                              asked.error());
    loading::cannot_hear_loads(app);
  }
}

void check_first_page(AppHandle& app, const platform::Result<std::string>& result_json) {
  if (result_json) {
    const auto value = nlohmann::json::parse(*result_json, nullptr, false);
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      for (const char* start : {"https://", "http://", "about:"})
        if (text.starts_with(start)) return;
    }
  }
  log::get("offline")->info("the portal's first page ended before it could be heard, so it loads again");
  if (auto address = last_portal_address(app))
    app.shell().post([&app, address = *address] { reload_portal(app, address); });
}

void on_navigation_completed(AppHandle& app, const NavigationReport& report) {
  auto& records = app.records();
  auto& state = records.offline;
  auto& flags = records.layout;
  const bool failed = report.failure.has_value();
  const auto status = failed ? report.failure->status : WebErrorStatus::unknown;

  const bool foreign = records.portal.foreign_page.load();
  const bool hidden_at_entry = flags.portal_hidden.load();
  const auto address = last_portal_address(app);
  const bool offline_up = flags.offline_page.load();

  std::unique_lock lock(state.mutex);
  const bool refused = records.navigation.refused.exchange(false);

  // A cancel heard while a reload at once is under way: the reload goes on
  // under a fresh watchdog; the loading screen is not told.
  if (failed && !refused && status == WebErrorStatus::operation_canceled && flags.portal_hidden.load()) {
    const auto number = ++state.reload_number;
    lock.unlock();
    start_watchdog(app, number);
    return;
  }

  // A connection cut on the portal: load it again at once, behind a hidden portal.
  if (failed && status == WebErrorStatus::connection_reset && !foreign && address && !offline_up &&
      state.reload_count.load() < max_reloads_at_once) {
    ++state.reload_count;
    flags.portal_hidden.store(true);
    const auto number = ++state.reload_number;
    lock.unlock();
    log::get("offline")->info("the connection to the portal was cut (WebKit error {}), so the page loads again at once",
                              number_of(status));
    reload_at_once(app, *address);
    start_watchdog(app, number);
    return;
  }

  state.reload_count.store(0);
  flags.portal_hidden.store(false);
  lock.unlock();

  const auto classification = classify(report.failure, foreign);
  if (!failed) loading::note_first_load(app);
  if (failed && is_connectivity(status) && foreign)
    log::get("offline")->info("another site's page could not be reached (WebKit error {}), so WebKit's own page says so",
                              number_of(status));
  const auto told = loading::advance(app, false, 0, classification.reason);
  if (told.verdict == loading::Verdict::first_screen_wait) loading::start_first_screen_timer(app, told.generation);
  const bool take_down = told.verdict == loading::Verdict::take_down;

  lock.lock();
  if (classification.action == Action::lower && flags.offline_page.load()) {
    flags.offline_page.store(false);
    ++state.generation;
    auto dropped = std::exchange(state.try_again, nullptr);
    lock.unlock();
    dropped = nullptr;
    log::get("offline")->info("the portal loaded again, so the offline page is down");
    refresh_window(app);
    return;
  }
  if (classification.action == Action::raise && !flags.offline_page.load()) {
    flags.offline_page.store(true);
    const auto generation = ++state.generation;
    auto queue = std::make_shared<WakeQueue>(app.tasks().tasks);
    auto sender = std::make_shared<const TryAgainSender>(queue);
    auto dropped = std::exchange(state.try_again, [sender](bool by_hand) { return sender->send(by_hand); });
    lock.unlock();
    dropped = nullptr;
    log::get("offline")->warn("the portal could not be reached (WebKit error {}), so the offline page is up",
                              number_of(status));
    spawn(app, recover(app, std::move(queue), generation));
    refresh_window(app);
    return;
  }
  lock.unlock();
  if (hidden_at_entry) {
    refresh_window(app);
  } else if (take_down) {
    loading::take_down(app);
  }
}

void refresh_window(AppHandle& app) {
  app.shell().post([&app] { show_page(app); });
}

void show_page(AppHandle& app) {
  auto& shell = app.shell();
  {
    std::lock_guard show(app.records().offline.show_mutex);
    if (app.records().layout.offline_page.load() && !shell.has_webview(labels::offline)) {
      if (!shell.has_window(labels::main) || !shell.has_webview(labels::portal)) return;
      auto bounds = shell.webview_bounds(labels::portal);
      if (!bounds) return;
      platform::WebViewOptions page;
      page.label = labels::offline;
      page.url = local_page_url("offline.html");
      page.background = offline_white;
      page.bounds = *bounds;
      if (auto added = shell.add_webview(labels::main, page); !added)
        log::get("shell")->warn("the offline page could not open, so WebKit's own stays: {}", added.error());
    }
  }
  layout_main_window(app);
}

void start_watchdog(AppHandle& app, std::uint64_t number) {
  spawn(app, watchdog(app, number, app.clock().now() + watchdog_wait));
}

void retry(AppHandle& app, bool by_hand) {
  auto& state = app.records().offline;
  std::lock_guard lock(state.mutex);
  // false: a try already waits in the channel, or the episode has ended; nothing more to do.
  if (state.try_again) (void)state.try_again(by_hand);
}

PortalProbeMaker http_probe(const net::NetContext& net) {
  return [net]() -> PortalProbe {
    auto client = std::make_shared<net::HttpClient>(net::http_client(net, probe_timeout_seconds));
    return [client](std::string url) -> boost::asio::awaitable<bool> {
      net::HttpRequest request;
      request.method = "HEAD";
      request.url = std::move(url);
      auto sent = client->send(std::move(request));
      auto answer = co_await std::move(sent);
      co_return answer.has_value();
    };
  };
}

}  // namespace offline
}  // namespace tessaril::shell
