#pragma once
// open_update: the offered version's download page, opened in the browser
// when it is one of the public website's pages. Answered in place.
#include "bridge/dispatcher.h"

namespace tessaril::platform {
class Opener;
}

namespace tessaril::bridge {

// null once the page is handed to the browser; "No new version is known."
// without an offer; the download page's refusal or the opener's error text.
CommandResult open_update(const app::AppState& state, platform::Opener& opener);

void register_update_commands(Dispatcher& dispatcher, platform::Opener& opener);

}  // namespace tessaril::bridge
