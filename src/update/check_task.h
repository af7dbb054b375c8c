#pragma once
// The long-lived update check: 60 s after the start, then 4 hours after the
// end of each check or sooner when the main window wakes it, it reads the
// website's manifest and hands every offer it finds to the recorder.
#include "app/app_state.h"
#include "app/update_records.h"
#include "runtime/clock.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>

namespace tessaril::update {

inline constexpr std::chrono::seconds first_check_after{60};
inline constexpr std::chrono::seconds check_every{14'400};

struct CheckNeeds {
  app::AppState* state = nullptr;  // its wake-up signal and the time of the last check
  runtime::Clock* clock = nullptr;
  // One check of the manifest (update::fetch_latest with its address and the running version).
  std::function<boost::asio::awaitable<std::optional<UpdateOffer>>()> fetch;
  // Tells the recorder, waiting while its channel is full; false once it is closed.
  std::function<boost::asio::awaitable<bool>(UpdateOffer)> send_offer;
};

// Sets the time the last check began to now.
void note_check_start(app::AppState& state, const runtime::Clock& clock);

// Runs until the recorder's channel is closed.
boost::asio::awaitable<void> run(CheckNeeds needs);

}  // namespace tessaril::update
