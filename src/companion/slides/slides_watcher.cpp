#include "companion/slides/slides_watcher.h"

#include "platform/on_main.h"
#include "runtime/json.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "service/api/endpoints.h"

#include <algorithm>
#include <exception>
#include <variant>

namespace tessaril::slides {
namespace {

namespace asio = boost::asio;


constexpr const char* not_watched = "slides: not watched in this meeting (switched off, or the server did not say)";

std::int64_t wall_ms(const runtime::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
}

// Only a JSON object whose "auto_slides" is the value true switches watching on.
bool says_auto_slides(const std::string& body) {
  const auto parsed = json::parse_strict(body);
  if (!parsed || !parsed->is_object()) return false;
  const auto it = parsed->find("auto_slides");
  return it != parsed->end() && it->is_boolean() && it->get<bool>();
}

// Whether the service wants slides watched in this meeting; asks again only
// while it cannot be reached. False also when the stop came first.
asio::awaitable<bool> switched_on(const SlidesWatcher& watcher, runtime::Clock& clock, const SendFn& send) {
  for (const auto wait : switch_on_waits) {
    if (wait.count() > 0) {
      auto sleeping = runtime::sleep_for(clock, wait);
      co_await std::move(sleeping);
    }
    if (watcher.stop.get()) co_return false;
    auto request = api::request("GET", watcher.api.origin + "/v1/auth/me");
    auto asking = send(watcher.api, std::move(request));
    const auto answer = co_await std::move(asking);  // named: the co_await rule
    if (answer) co_return says_auto_slides(*answer);
    if (!std::holds_alternative<api::Unreachable>(answer.error())) co_return false;
  }
  co_return false;
}

bool stops_for_good(const api::ApiError& error) {
  if (std::holds_alternative<api::SignedOut>(error)) return true;
  if (const auto* refused = std::get_if<api::Refused>(&error))
    return refused->status >= 400 && refused->status <= 499 && refused->status != 408 && refused->status != 429;
  return false;
}

bool is_blank(const std::vector<std::uint8_t>& thumb) {
  if (thumb.empty()) return true;
  const auto [low, high] = std::minmax_element(thumb.begin(), thumb.end());
  return *high - *low < blank_range;
}

}  // namespace

std::vector<std::uint8_t> frame_change_mask(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::abs(int{a[i]} - int{b[i]}) > changed_above ? 1 : 0;
  return out;
}

bool Detector::step(const std::vector<std::uint8_t>& thumb, std::int64_t at_ms) {
  auto before = std::exchange(previous, thumb);
  if (!before) {
    still = 0;
    return false;
  }
  if (before->size() != thumb.size()) {
    masks.clear();
    still = 0;
    return false;
  }
  masks.push_back(frame_change_mask(*before, thumb));
  if (masks.size() > mask_ring_size) masks.erase(masks.begin());
  const std::size_t n = thumb.size();
  std::vector<bool> moving(n, false);
  std::size_t moving_count = 0, fresh = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t hits = 0;
    for (const auto& mask : masks)
      if (i < mask.size() && mask[i]) ++hits;
    moving[i] = hits >= moving_in_masks;
    if (moving[i]) ++moving_count;
    else if (i < masks.back().size() && masks.back()[i]) ++fresh;
  }
  // moving / n ≥ 0.4 or fresh / n > 0.01, in integers
  if (moving_count * 10 >= n * 4 || fresh * 100 > n) {
    still = 0;
    return false;
  }
  ++still;
  if (still < 2) return false;
  bool new_slide = !reference;
  if (reference) {
    const auto against = frame_change_mask(*reference, thumb);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < against.size(); ++i)
      if (against[i] && !moving[i]) ++changed;
    new_slide = changed * 100 >= n * 6;  // 0.06 of the cells or more
  }
  return new_slide && (!last_post || at_ms >= *last_post + post_gap_ms);
}

asio::awaitable<tl::expected<capture::Offered, api::ApiError>> post_moment(api::Api api, std::string session_id,
                                                                         MomentKind kind, std::int64_t captured_at_ms,
                                                                         std::string png, runtime::Clock& clock,
                                                                         SendFn send) {
  const capture::AutoMomentForm form{captured_at_ms, kind};
  const auto seed = capture::boundary_seed(captured_at_ms, clock.wall_now());
  const std::string boundary = capture::pick_boundary({png}, seed);
  auto body = capture::multipart_body(boundary, form.fields(), png);
  auto request = api::post_screen_moment(api, session_id, boundary, std::move(body));
  if (!send) send = api::send;
  auto sending = send(std::move(api), std::move(request));
  auto answer = co_await std::move(sending);
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  co_return capture::read_offered(*answer);
}

asio::awaitable<void> watch(SlidesWatcher watcher, WatchLinks links) {
  if (!links.clock || !links.looks) co_return;
  auto& clock = *links.clock;
  const SendFn send = links.send ? links.send : SendFn(api::send);
  const EncodeFn encode = links.encode ? links.encode : EncodeFn([](const platform::ScreenPicture& picture) {
    return capture::encode_moment(picture, capture::Sel{0, 0, 1, 1});
  });
  auto log = log::get("slides");

  auto checking = switched_on(watcher, clock, send);
  const bool on = co_await std::move(checking);  // named: the co_await rule
  if (!on) {
    log->info(not_watched);
    co_return;
  }
  log->info("slides: watching the {} window", detect::call_app_key(watcher.app));
  // Kept until the watch ends, whichever way it ends.
  const LookFn look = links.looks();

  Detector detector;
  std::optional<std::int64_t> last_cue;
  std::int64_t busy_until = 0;
  std::uint32_t unreadable_run = 0;
  const auto take_cue = [&] { return watcher.cue && watcher.cue->exchange(false); };

  for (;;) {
    if (watcher.stop.get()) break;
    auto sleeping = runtime::sleep_for(clock, look_interval);
    co_await std::move(sleeping);
    if (watcher.stop.get()) break;
    const auto state = watcher.probe ? watcher.probe() : recorder::WatchedRecording::over;
    if (state == recorder::WatchedRecording::over) break;
    if (state == recorder::WatchedRecording::paused) {
      take_cue();  // a cue said while paused is dropped
      continue;
    }

    std::optional<SlideSample> sample;
    try {
      auto looking = look(watcher.app, watcher.meet_code);
      sample = co_await std::move(looking);
    } catch (const std::exception&) {
      sample.reset();  // a failed look is no look
    }
    if (!sample) {
      take_cue();
      continue;
    }
    const std::int64_t at = wall_ms(clock);
    bool heard = false;
    if (take_cue() && (!last_cue || at >= *last_cue + cue_gap_ms)) {
      last_cue = at;
      heard = true;
    }
    if (is_blank(sample->thumbnail)) continue;
    const bool due = detector.step(sample->thumbnail, at);

    MomentKind kind = MomentKind::slide;
    if (heard) kind = MomentKind::heard;
    else if (due && at >= busy_until) kind = MomentKind::slide;
    else continue;

    std::optional<capture::MomentPng> png;
    try {
      // The sample's picture may still be in the grabber's shared segment: it is copied out here, on the
      // blocking pool beside its encoding, and only for a moment that is posted.
      auto job = [encode, picture = std::move(sample->picture)] { return encode(picture.copy()); };
      auto encoding = runtime::run_blocking(links.blocking, std::move(job));
      auto encoded = co_await std::move(encoding);
      if (encoded) png = std::move(*encoded);
    } catch (const std::exception&) {
      png.reset();
    }
    if (!png) continue;
    if (watcher.stop.get()) break;
    detector.reference = sample->thumbnail;
    detector.last_post = at;
    detector.still = 0;

    auto posting = post_moment(watcher.api, watcher.session_id, kind, at, std::move(png->png), clock, send);
    const auto answer = co_await std::move(posting);
    if (answer) {
      if (kind == MomentKind::slide) unreadable_run = answer->reason == "cannot_read" ? unreadable_run + 1 : 0;
      if (unreadable_run >= unreadable_limit) {
        log->info("slides: the server said to stop ({})", answer->reason.value_or(""));
        break;
      }
      if (!answer->kept && answer->reason == "full") {
        log->info("slides: the server said to stop ({})", "full");
        break;
      }
      if (!answer->kept && answer->reason == "busy") busy_until = wall_ms(clock) + busy_wait_ms;
      continue;
    }
    if (stops_for_good(answer.error())) {
      log->info("slides: refused, not offered again in this meeting: {}", api::describe_error(answer.error()));
      break;
    }
    log->info("slides: not offered ({}); the watching goes on", api::describe_error(answer.error()));
  }
  log->info("slides: no longer watching");
}

LooksFn program_looks(platform::Shell& shell, asio::any_io_executor blocking, platform::ForegroundWindows& windows,
                      platform::ScreenGrabber& grabber) {
  return [&shell, blocking, &windows, &grabber]() -> LookFn {
    // The watch's hold on the meeting window. A look under way on the pool holds it too, so it ends
    // (and lets the window go) with the last of the watch and its looks.
    std::shared_ptr<platform::WindowHold> hold = grabber.hold_windows();
    return [&shell, blocking, &windows, &grabber, hold](
               detect::CallApp app, std::optional<std::string> meet_code) -> asio::awaitable<std::optional<SlideSample>> {
      auto reading = platform::on_main(shell, [&shell] { return shell.monitors(); });
      auto monitors = co_await std::move(reading);  // named: the co_await rule
      if (!monitors || monitors->empty()) co_return std::nullopt;
      auto job = [app, meet_code = std::move(meet_code), &windows, &grabber, hold, monitors = std::move(*monitors)] {
        return find_meeting_window(app, meet_code, SamplerNeeds{windows, grabber, monitors, hold.get()});
      };
      auto sampling = runtime::run_blocking(blocking, std::move(job));
      auto sample = co_await std::move(sampling);  // named: the co_await rule
      co_return sample;
    };
  };
}

}  // namespace tessaril::slides
