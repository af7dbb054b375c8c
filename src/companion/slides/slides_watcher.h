#pragma once
// The slides watcher: while a Zoom or Google Meet call records, it looks at
// the meeting window every 2 seconds and posts a picture of it to the meeting
// as an automatic screen moment when a new slide has settled there, or when
// somebody in the call has just said a screen cue. The service says per
// account whether it wants this ("auto_slides" of /v1/auth/me) and answers
// each moment; the watcher obeys (stop, come back later, refused). Every wait
// is on the injectable clock; at most one look or moment is under way at a
// time. Log lines: tessaril_desktop_lib::slides.
//
//   runtime::spawn_with_handle(executor, slides::watch(std::move(start), links));
#include "companion/capture/moment_form.h"
#include "companion/capture/moment_picture.h"
#include "companion/slides/meeting_window.h"
#include "recorder/recorder.h"
#include "runtime/clock.h"
#include "runtime/result.h"
#include "service/api/api.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::slides {

// What the watcher is given by the recorder: the session's service client,
// the session, the call, the stop and cue flags and the recording's probe.
using SlidesWatcher = recorder::SlidesStart;
using MomentKind = capture::AutoMomentForm::Kind;

using SendFn = std::function<boost::asio::awaitable<tl::expected<std::string, api::ApiError>>(api::Api, api::Request)>;
// One look at the meeting window (the program's: the monitors from the main
// thread, then `find_meeting_window` on the blocking pool).
using LookFn =
    std::function<boost::asio::awaitable<std::optional<SlideSample>>(detect::CallApp, std::optional<std::string>)>;
// The looks of one watch: made when the watching begins and dropped when it
// ends, which lets go of what they held (the program's: its hold on the
// meeting window).
using LooksFn = std::function<LookFn()>;
// The moment's PNG of a whole picture; blocks (run on `blocking`).
using EncodeFn = std::function<runtime::Result<capture::MomentPng>(const platform::ScreenPicture&)>;

struct WatchLinks {
  runtime::Clock* clock = nullptr;
  boost::asio::any_io_executor blocking;  // where the encoding runs
  LooksFn looks;
  EncodeFn encode;  // none: `capture::encode_moment` of the whole picture
  SendFn send;      // none: `api::send`
};

// The fixed waits and limits.
inline constexpr std::chrono::seconds switch_on_waits[] = {std::chrono::seconds{0}, std::chrono::seconds{30},
                                                           std::chrono::seconds{60}, std::chrono::seconds{120}};
inline constexpr std::chrono::seconds look_interval{2};
inline constexpr std::int64_t cue_gap_ms = 20'000;
inline constexpr std::int64_t post_gap_ms = 8'000;
inline constexpr std::int64_t busy_wait_ms = 30'000;
inline constexpr std::uint32_t unreadable_limit = 3;
inline constexpr std::size_t mask_ring_size = 5;
inline constexpr std::uint32_t moving_in_masks = 3;
inline constexpr int changed_above = 24;
inline constexpr int blank_range = 5;

// 1 where the two bytes differ by more than 24, else 0, over the shorter length.
std::vector<std::uint8_t> frame_change_mask(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// The detection state of one watch, and one sample's step through it: true
// when a new slide is due to be posted at `at_ms`.
struct Detector {
  std::optional<std::vector<std::uint8_t>> previous;
  std::vector<std::vector<std::uint8_t>> masks;  // the newest last
  std::uint32_t still = 0;
  std::optional<std::vector<std::uint8_t>> reference;
  std::optional<std::int64_t> last_post;
  bool step(const std::vector<std::uint8_t>& thumb, std::int64_t at_ms);
};

// Posts an automatic moment to the session: the form with its boundary, sent
// with `send` (none: `api::send`); the service's answer, or the failure.
boost::asio::awaitable<tl::expected<capture::Offered, api::ApiError>> post_moment(
    api::Api api, std::string session_id, MomentKind kind, std::int64_t captured_at_ms, std::string png,
    runtime::Clock& clock, SendFn send = {});

// The watcher's task: it ends by itself (stop flag, the recording over, the
// service's stop or refusal, or switched off).
boost::asio::awaitable<void> watch(SlidesWatcher watcher, WatchLinks links);

// The program's looks at the meeting window: each watch's have a hold of
// their own on the meeting window, whose own contents they copy; each look
// reads the monitors on the main thread, then runs the sampler on `blocking`;
// a failed run is no sample.
LooksFn program_looks(platform::Shell& shell, boost::asio::any_io_executor blocking,
                      platform::ForegroundWindows& windows, platform::ScreenGrabber& grabber);

}  // namespace tessaril::slides
