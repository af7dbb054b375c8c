#include "stream/stream.h"

#include "runtime/json.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "stream/reconnect_delay.h"
#include "service/api/api.h"
#include "service/api/endpoints.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessaril::stream {

namespace asio = boost::asio;
using net::SocketItem;
using namespace stream_event;

namespace {

constexpr std::size_t held_ms_per_block = 250;  // what "&held_ms=" counts for each block held

constexpr const char* notetaker_message =
    "Your notetaker joined, so it records the rest of this meeting. You can join the two afterwards.";

std::string_view trimmed(std::string_view s) { return text::trim_whitespace(s); }

const json::Json* member(const json::Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string as_bytes(const audio::AudioBlock& block) {
  return std::string(reinterpret_cast<const char*>(block.bytes.data()), block.bytes.size());
}

using Connected = tl::expected<net::Socket, net::SocketError>;

// A connection attempt that runs beside the task and hands its result over a
// channel, so waiting for it can be raced against other things and the
// attempt abandoned.
struct AttemptState {
  asio::cancellation_signal signal;
  bool done = false;  // set where the attempt completes; a signal after that would reach nothing
};

struct Attempt {
  runtime::UnboundedReceiver<Connected> result;
  std::shared_ptr<AttemptState> state;
  void abandon() const {
    if (!state->done) state->signal.emit(asio::cancellation_type::all);
  }
};

asio::awaitable<Connected> attempt_body(net::SocketConnector connect, std::string address, std::string token) {
  auto connecting = connect(std::move(address), std::move(token));  // named: see runtime/runtime.h
  co_return co_await std::move(connecting);
}

Attempt start_attempt(asio::any_io_executor ex, net::SocketConnector connect, std::string address, std::string token) {
  auto [tx, rx] = runtime::make_unbounded_channel<Connected>();
  auto state = std::make_shared<AttemptState>();
  auto body = attempt_body(std::move(connect), std::move(address), std::move(token));
  asio::co_spawn(ex, std::move(body),
                 asio::bind_cancellation_slot(state->signal.slot(), [tx = std::move(tx), state](std::exception_ptr error,
                                                                                              Connected connected) {
                   state->done = true;
                   if (!error) tx.send(std::move(connected));
                 }));
  return Attempt{std::move(rx), std::move(state)};
}

// Stand-ins for a source that a wait leaves out: only a cancellation ends
// them, and it ends them quietly (a race is run four times a second while a
// recording streams: no wait that loses it ends by exception).
template <typename T>
asio::awaitable<T> never_ready() {
  auto [tx, rx] = runtime::make_unbounded_channel<char>();
  auto waiting = rx.async_receive(asio::as_tuple(asio::use_awaitable));  // tx outlives the wait
  (void)co_await std::move(waiting);
  co_return T{};
}

asio::awaitable<std::optional<SocketItem>> next_item(net::Socket* socket) { co_return co_await socket->items().receive(); }
// A lost race gives none (false is "nobody can change it any more").
asio::awaitable<std::optional<bool>> stop_changed(runtime::WatchReceiver<bool>* stop) {
  auto waiting = stop->changed_unless_cancelled();  // named: the co_await rule
  co_return co_await std::move(waiting);
}
// Whether the deadline passed; false when the wait lost its race.
asio::awaitable<bool> clock_passes(runtime::Clock* clock, runtime::MonoTime deadline) {
  auto [ec] = co_await clock->async_wait_until(deadline, asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

// One wait of the streaming and waiting steps: whichever of the sources is
// ready first. A source that lost was cancelled and took nothing, unless it
// had completed already; what it brought is then kept too.
struct Round {
  std::optional<audio::AudioBlock> block;
  bool blocks_closed = false;
  std::optional<SocketItem> item;
  bool items_ended = false;
  std::optional<bool> stop_changed;  // true: changed; false: nobody can change it any more
  bool timer_passed = false;
};

struct Sources {
  runtime::Receiver<audio::AudioBlock>* blocks = nullptr;
  net::Socket* socket = nullptr;
  runtime::WatchReceiver<bool>* stop = nullptr;
  runtime::Clock* clock = nullptr;
  runtime::MonoTime deadline{};
};

asio::awaitable<Round> next_round(Sources s) {
  auto ex = co_await asio::this_coro::executor;
  Round out;
  // Every round has the block channel; the other sources join when given.
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(ex, s.blocks->receive(), asio::deferred),
      asio::co_spawn(ex, s.socket ? next_item(s.socket) : never_ready<std::optional<SocketItem>>(), asio::deferred),
      asio::co_spawn(ex, s.stop ? stop_changed(s.stop) : never_ready<std::optional<bool>>(), asio::deferred),
      asio::co_spawn(ex, s.clock ? clock_passes(s.clock, s.deadline) : never_ready<bool>(), asio::deferred));
  auto [order, block_error, block, item_error, item, stop_error, changed, timer_error, passed] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::deferred);
  const std::size_t winner = order[0];
  if (!block_error) {
    if (block) out.block = std::move(block);
    else if (winner == 0) out.blocks_closed = true;  // a lost receive gives none too: only the winner's none is the end
  }
  if (!item_error) {
    if (item) out.item = std::move(item);
    else if (winner == 1) out.items_ended = true;
  }
  if (!stop_error && changed) out.stop_changed = *changed;
  if (!timer_error && passed) out.timer_passed = true;
  co_return out;
}

}  // namespace

void backlog_push(AudioBacklog& backlog, audio::AudioBlock block, std::size_t cap) {
  backlog.push_back(std::move(block));
  while (backlog.size() > cap) backlog.pop_front();
}

std::optional<StreamEvent> read_server_text(std::string_view message) {
  auto parsed = json::parse_strict(message);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Json& object = *parsed;
  const json::Json* event = member(object, "event");
  if (!event || !event->is_string()) return std::nullopt;
  const auto& name = event->get_ref<const std::string&>();
  if (name == "transcript_final") {
    const json::Json* said = member(object, "text");
    if (!said || !said->is_string()) return std::nullopt;
    auto t = trimmed(said->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return StreamEvent(TranscriptFinal{std::string(t)});
  }
  if (name == "notetaker_took_over") {
    NotetakerTookOver took{notetaker_message, std::nullopt, true};
    if (const json::Json* m = member(object, "message"); m && m->is_string()) {
      if (auto t = trimmed(m->get_ref<const std::string&>()); !t.empty()) took.message = std::string(t);
    }
    if (const json::Json* id = member(object, "notetaker_session_id"); id && id->is_string())
      took.session_id = id->get<std::string>();
    took.kept = api::read_end_outcome(message) == api::EndOutcome::Kept;
    return StreamEvent(std::move(took));
  }
  if (name == "transcript_after_call") return StreamEvent(TranscriptAfterCall{});
  if (name == "cloud_minutes_used_up") return StreamEvent(MinutesUsedUp{});
  if (name == "error") {
    const json::Json* m = member(object, "message");
    if (!m || !m->is_string()) return std::nullopt;
    return StreamEvent(ServerError{m->get<std::string>()});
  }
  if (name == "live_text") {
    std::uint64_t seconds = 0;
    if (const json::Json* r = member(object, "remaining_seconds")) {
      if (auto n = json::as_count(*r)) seconds = *n;
    }
    return StreamEvent(LiveText{seconds});
  }
  return std::nullopt;
}

ServerVerdict read_close(const std::optional<std::uint16_t>& code, std::string_view reason_text,
                         const runtime::UnboundedSender<StreamEvent>& events) {
  if (!code) return ServerVerdict::reconnect;
  const auto reason = trimmed(reason_text);
  switch (*code) {
    case 4001:
      events.send(Closed{4001, "The server rejected the audio connection: please sign in to Tessaril again."});
      return ServerVerdict::end;
    case 4003:
      events.send(Closed{4003, reason == "meeting_deleted" ? "This meeting was deleted, so the recording stopped."
                                                           : "This meeting belongs to another account."});
      return ServerVerdict::end;
    case 4009:
      if (reason == "notetaker_took_over") events.send(NotetakerTookOver{notetaker_message, std::nullopt, true});
      else events.send(Closed{4009, "This meeting has already ended. Start a new recording to capture another call."});
      return ServerVerdict::end;
    case 4402:
      events.send(Closed{4402, "Recording stopped: this month's free hours of meetings are used up."});
      return ServerVerdict::end;
    default: return ServerVerdict::reconnect;
  }
}

ServerVerdict read_server_message(const SocketItem& item, const runtime::UnboundedSender<StreamEvent>& events) {
  switch (item.kind) {
    case SocketItem::Kind::text:
      if (auto event = read_server_text(item.data)) events.send(std::move(*event));
      return ServerVerdict::go_on;
    case SocketItem::Kind::binary: return ServerVerdict::go_on;
    case SocketItem::Kind::close: return read_close(item.code, item.reason, events);
    case SocketItem::Kind::error:
      log::get("stream")->warn("audio socket error: {}", item.data);
      return ServerVerdict::reconnect;
    case SocketItem::Kind::end: return ServerVerdict::reconnect;
  }
  return ServerVerdict::reconnect;
}

asio::awaitable<void> stop_and_close(net::Socket& socket) {
  auto stopping = socket.send_text(R"({"type":"stop"})");  // named: see the co_await rule in runtime/runtime.h
  (void)co_await std::move(stopping);                      // a failure changes nothing: the socket closes anyway
  auto closing = socket.close();
  co_await std::move(closing);
}

std::optional<std::string> audio_socket_address(std::string_view ws_origin, std::string_view session_id,
                                                std::string_view language, bool live) {
  if (!api::is_valid_id(session_id)) return std::nullopt;
  std::string out = std::string(ws_origin) + "/ws/" + std::string(session_id) + "/audio-stream?channels=2";
  if (auto lang = trimmed(language); !lang.empty()) out += "&language=" + api::form_encode(lang);
  if (live) out += "&live=1";
  return out;
}

std::optional<std::string> live_socket_address(std::string_view ws_origin, std::string_view session_id) {
  if (!api::is_valid_id(session_id)) return std::nullopt;
  return std::string(ws_origin) + "/ws/meeting/" + std::string(session_id);
}

asio::awaitable<void> run(StreamTask t, StreamDeps d) {
  auto log = log::get("stream");
  auto ex = co_await asio::this_coro::executor;
  AudioBacklog backlog = std::move(t.held);
  std::size_t cap = backlog.size() + backlog_cap;  // the first backlog may be larger than 120
  bool held = !backlog.empty();
  std::uint32_t attempts = 0;
  bool stopping = false;
  bool last_attempt_made = false;
  bool stop_gone = false;  // the stop flag's owner is gone: it can never rise
  auto tell = [&](StreamEvent e) { t.events.send(std::move(e)); };
  auto take_waiting_blocks = [&] {
    while (auto b = t.blocks.try_receive()) backlog_push(backlog, std::move(*b), cap);
  };
  auto count_sent = [&] {
    if (t.sent) t.sent->fetch_add(1);
  };

  tell(State{SocketState::connecting});
  for (;;) {
    // A connection attempt.
    if (!stop_gone && t.stop.get()) stopping = true;
    if (stopping) {
      take_waiting_blocks();
      if (backlog.empty()) co_return;
      if (last_attempt_made) {
        log->warn("{}: audio frames could not be sent before the recording ended", backlog.size());
        co_return;
      }
      last_attempt_made = true;
      log->info("the recording ended with {} audio frames held; one last connection ships them", backlog.size());
    }
    std::string address = t.address;
    if (held) {
      // The blocks waiting in the channel count as held: they join the backlog first.
      take_waiting_blocks();
      if (!backlog.empty()) address += "&held_ms=" + std::to_string(backlog.size() * held_ms_per_block);
    }

    std::optional<net::Socket> socket;
    {
      Attempt attempt = start_attempt(ex, d.connect, address, t.token);
      const auto deadline = d.clock->now() + last_attempt_limit;
      const bool watch_stop = !stopping;
      std::optional<Connected> result;
      bool abandoned_for_stop = false;
      while (!result) {
        // The ordinary attempt watches the stop flag; the last one has its limit instead.
        auto group = asio::experimental::make_parallel_group(
            asio::co_spawn(ex, attempt.result.receive(), asio::deferred),
            asio::co_spawn(ex, watch_stop && !stop_gone ? stop_changed(&t.stop) : never_ready<std::optional<bool>>(),
                           asio::deferred),
            asio::co_spawn(ex, stopping ? clock_passes(d.clock, deadline) : never_ready<bool>(), asio::deferred));
        auto [order, result_error, connected, stop_error, changed, timer_error, passed] =
            co_await group.async_wait(asio::experimental::wait_for_one(), asio::deferred);
        if (!result_error && (connected || order[0] == 0)) {
          result = connected ? std::move(*connected) : Connected(tl::unexpected(net::SocketError{"the attempt ended"}));
          break;
        }
        if (order[0] == 2 && !timer_error && passed) {
          attempt.abandon();
          result = Connected(tl::unexpected(net::SocketError{"no answer in time"}));
          break;
        }
        if (!stop_error && changed) {
          if (!*changed) stop_gone = true;
          else if (t.stop.get()) {
            // The recording ends: this attempt is given up and the last one begins at once.
            attempt.abandon();
            abandoned_for_stop = true;
            break;
          }
        }
      }
      if (abandoned_for_stop) {
        stopping = true;
        continue;
      }
      if (!*result) {
        log->warn("audio socket connect failed: {}", result->error().text);
      } else {
        socket.emplace(std::move(**result));
      }
    }

    if (socket) {
      attempts = 0;
      tell(State{SocketState::live});
      bool lost = false;
      // The backlog first; what the service says meanwhile is read without waiting.
      while (!backlog.empty() && !lost) {
        audio::AudioBlock block = std::move(backlog.front());
        backlog.pop_front();
        auto sending = socket->send_binary(as_bytes(block));  // named: see runtime/runtime.h
        auto sent = co_await std::move(sending);
        if (!sent) {
          backlog.push_front(std::move(block));
          lost = true;
          break;
        }
        count_sent();
        take_waiting_blocks();
        while (auto item = socket->items().try_receive()) {
          const auto verdict = read_server_message(*item, t.events);
          if (verdict == ServerVerdict::end) co_return;
          if (verdict == ServerVerdict::reconnect) {
            lost = true;
            break;
          }
        }
      }
      if (!lost) {
        held = false;
        cap = backlog_cap;
        if (stopping) {
          co_await stop_and_close(*socket);
          co_return;
        }
        // Streaming.
        while (!lost) {
          Sources sources{&t.blocks, &*socket, stop_gone ? nullptr : &t.stop, nullptr, {}};
          auto racing = next_round(sources);
          Round round = co_await std::move(racing);
          if (round.block) {
            auto sending = socket->send_binary(as_bytes(*round.block));
            auto sent = co_await std::move(sending);
            if (sent) {
              count_sent();
            } else {
              backlog_push(backlog, std::move(*round.block), cap);
              lost = true;
              break;
            }
          }
          if (round.item) {
            const auto verdict = read_server_message(*round.item, t.events);
            if (verdict == ServerVerdict::end) co_return;
            if (verdict == ServerVerdict::reconnect) {
              lost = true;
              break;
            }
          }
          if (round.items_ended) {
            lost = true;
            break;
          }
          if (round.blocks_closed) {
            co_await stop_and_close(*socket);
            co_return;
          }
          if (round.stop_changed) {
            if (!*round.stop_changed) {
              stop_gone = true;
            } else if (t.stop.get()) {
              // The rest goes out, one block at a time, without waiting for more.
              bool failed = false;
              while (auto b = t.blocks.try_receive()) {
                if (!failed) {
                  auto sending = socket->send_binary(as_bytes(*b));
                  auto sent = co_await std::move(sending);
                  if (sent) {
                    count_sent();
                    continue;
                  }
                  failed = true;
                }
                backlog_push(backlog, std::move(*b), cap);
              }
              if (!failed) {
                co_await stop_and_close(*socket);
                co_return;
              }
              stopping = true;
              lost = true;
            }
          }
        }
      }
      socket.reset();  // the connection is lost: let it go without a close frame
    }

    // Between attempts.
    if (stopping) continue;
    tell(State{SocketState::reconnecting});
    const auto deadline = d.clock->now() + reconnect_delay(attempts);
    ++attempts;
    for (;;) {
      Sources sources{&t.blocks, nullptr, stop_gone ? nullptr : &t.stop, d.clock, deadline};
      auto racing = next_round(sources);
      Round round = co_await std::move(racing);
      if (round.block) backlog_push(backlog, std::move(*round.block), cap);
      bool again = true;
      if (round.blocks_closed) {
        stopping = true;
        again = false;
      }
      if (round.stop_changed) {
        if (!*round.stop_changed) stop_gone = true;
        else if (t.stop.get()) {
          stopping = true;
          again = false;
        }
      }
      if (round.timer_passed) again = false;
      if (!again) break;
    }
  }
}

}  // namespace tessaril::stream
