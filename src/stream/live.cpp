#include "stream/live.h"

#include "runtime/log.h"
#include "runtime/text.h"
#include "service/api/transcript.h"
#include "stream/reconnect_delay.h"
#include "runtime/json.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

namespace tessaril::live {

namespace asio = boost::asio;
using net::SocketItem;

namespace {

std::string speaker_of(const json::Json& data) {
  auto it = data.find("speaker");
  if (it == data.end() || !it->is_string()) return {};
  return std::string(text::trim_whitespace(it->get_ref<const std::string&>()));
}

const json::Json* text_member(const json::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &*it;
}

enum class Next { read, reconnect, end };

}  // namespace

std::optional<LiveLine> chunk_line(const json::Json& data, std::string_view content) {
  if (content.empty()) return std::nullopt;
  return LiveLine{speaker_of(data), std::string(content)};
}

std::optional<LiveLine> interim_line(const json::Json& data, std::string_view text) {
  if (text.empty()) return std::nullopt;
  return LiveLine{speaker_of(data), std::string(text)};
}

std::optional<LiveEvent> read_live_message(std::string_view message) {
  auto parsed = json::parse_strict(message);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Json& object = *parsed;
  const json::Json* event = text_member(object, "event");
  if (!event) return std::nullopt;
  static const json::Json null_data;
  auto data_it = object.find("data");
  const json::Json& data = data_it == object.end() ? null_data : *data_it;
  const auto& name = event->get_ref<const std::string&>();
  if (name == "chunk_received") {
    if (!data.is_object()) return std::nullopt;
    // A chunk type that is a text must be "transcript"; one of another kind does not filter.
    if (const json::Json* type = text_member(data, "chunk_type"); type && *type != "transcript") return std::nullopt;
    const json::Json* content = text_member(data, "content");
    if (!content) return std::nullopt;
    auto line = chunk_line(data, text::trim_whitespace(content->get_ref<const std::string&>()));
    if (!line) return std::nullopt;
    return LiveEvent(live_event::Line{std::move(*line)});
  }
  if (name == "transcript_interim") {
    if (!data.is_object()) return std::nullopt;
    const json::Json* said = text_member(data, "text");
    if (!said) return std::nullopt;
    return LiveEvent(live_event::Interim{interim_line(data, text::trim_whitespace(said->get_ref<const std::string&>()))});
  }
  if (name == "transcript_final") return LiveEvent(live_event::Interim{std::nullopt});
  return std::nullopt;
}

namespace {

// What the live socket's reading gives next: an item, or the stop signal's change.
struct Raced {
  std::optional<SocketItem> item;  // none: the item channel ended
  bool got_item = false;
  std::optional<bool> stop_changed;  // true: it changed; false: its owner is gone
};

asio::awaitable<Raced> next_of(net::Socket& socket, runtime::WatchReceiver<bool>& stop) {
  auto ex = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, socket.items().receive(), asio::deferred),
                                                       asio::co_spawn(ex, stop.changed(), asio::deferred));
  auto [order, item_error, item, stop_error, changed] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::deferred);
  Raced out;
  // A branch that lost the race was cancelled and took nothing, unless it had already completed.
  // A lost receive took nothing: only the winner's none means the channel ended.
  if (!item_error && (item || order[0] == 0)) {
    out.got_item = true;
    out.item = std::move(item);
  }
  if (!stop_error) out.stop_changed = changed;
  co_return out;
}

// Waits the delay, or less when the stop signal changes; false: end the task.
asio::awaitable<bool> wait_between(runtime::Clock& clock, runtime::WatchReceiver<bool>& stop,
                                   std::chrono::milliseconds delay) {
  auto ex = co_await asio::this_coro::executor;
  auto passes = [](runtime::Clock* clock, runtime::MonoTime deadline) -> asio::awaitable<void> {
    co_await clock->async_wait_until(deadline, asio::use_awaitable);
  };
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, passes(&clock, clock.now() + delay), asio::deferred),
                                                       asio::co_spawn(ex, stop.changed(), asio::deferred));
  auto [order, timer_error, stop_error, changed] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::deferred);
  (void)order;
  (void)timer_error;  // the delay passing is told by the stop signal not having changed
  if (!stop_error) {
    if (!changed) co_return false;  // nobody can raise the signal any more: end as if raised
    if (stop.get()) co_return false;
  }
  co_return true;
}

}  // namespace

asio::awaitable<void> run(LiveTask task, LiveDeps deps) {
  auto log = log::get("live");
  std::uint32_t attempts = 0;
  for (;;) {
    if (task.stop.get()) co_return;
    auto connecting = deps.connect(task.url, task.token);  // named: see the co_await rule in runtime/runtime.h
    auto opened = co_await std::move(connecting);
    if (!opened) {
      log->info("live transcript socket did not open: {}", opened.error().text);
    } else {
      net::Socket socket = std::move(*opened);
      attempts = 0;
      auto catching_up = api::transcript_so_far(task.api, task.session_id);
      auto so_far = co_await std::move(catching_up);
      if (!so_far) {
        log->info("live transcript so far not read: {}", api::describe_error(so_far.error()));
      } else if (!so_far->complete) {
        // Only the oldest rows were read: they must not replace newer lines on screen.
        log->info("live transcript so far holds more than {} rows; the lines shown stay",
                  api::chunk_page_size * api::chunk_pages_at_most);
      } else if (!task.events.send(live_event::SoFar{std::move(so_far->lines)})) {
        co_return;
      }
      // A stop raised while connecting or catching up counts before anything is read.
      if (task.stop.has_changed() && task.stop.get_and_update()) co_return;

      Next next = Next::read;
      while (next == Next::read) {
        auto racing = next_of(socket, task.stop);
        Raced raced = co_await std::move(racing);
        if (raced.stop_changed) {
          if (!*raced.stop_changed || task.stop.get()) co_return;
        }
        if (!raced.got_item) continue;
        if (!raced.item) {
          next = Next::reconnect;  // the item channel ended
          break;
        }
        const SocketItem& item = *raced.item;
        switch (item.kind) {
          case SocketItem::Kind::text:
            if (auto event = read_live_message(item.data)) {
              if (!task.events.send(std::move(*event))) co_return;
            }
            break;
          case SocketItem::Kind::binary: break;
          case SocketItem::Kind::close:
            if (item.code == 4001 || item.code == 4003) {
              log->warn("the live transcript was refused ({})", *item.code);
              co_return;
            }
            next = Next::reconnect;
            break;
          case SocketItem::Kind::error:
            log->info("live transcript socket: {}", item.data);
            next = Next::reconnect;
            break;
          case SocketItem::Kind::end: next = Next::reconnect; break;
        }
      }
    }
    const auto delay = stream::reconnect_delay(attempts);
    ++attempts;
    auto waiting = wait_between(*deps.clock, task.stop, delay);
    if (!co_await std::move(waiting)) co_return;
  }
}

}  // namespace tessaril::live
