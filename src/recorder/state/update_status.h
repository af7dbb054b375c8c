#pragma once
// The update's fields of the status snapshot, as the recorder's update
// handling changes and reads them. Each takes the status mutex for its own
// change only and never publishes; the caller publishes.
#include "app/app_state.h"
#include "app/update_records.h"

#include <optional>
#include <string>

namespace tessaril::recorder {

// `update` = the offer, replacing any.
void set_update_offer(app::AppState& shared, update::UpdateOffer offer);
// Whether `update` already holds this very offer.
bool same_update_offer(const app::AppState& shared, const update::UpdateOffer& offer);
// `download` = the state; whether that changed what the pages show: none and
// checking never change, downloading by its percent, website by `opened`,
// the others by their text.
bool set_download_state(app::AppState& shared, update::UpdateDownload state);
void set_download_checking(app::AppState& shared);
void set_download_failed(app::AppState& shared, std::string reason);
void clear_download_state(app::AppState& shared);
// The version of `download` while it is installing.
std::optional<std::string> installing_version(const app::AppState& shared);
// A copy of `update.url`; none without an offer.
std::optional<std::string> offered_update_url(const app::AppState& shared);

// The version a download state carries (ready, after_call, installing), else none.
std::optional<std::string> download_version(const update::UpdateDownload& state);

}  // namespace tessaril::recorder
