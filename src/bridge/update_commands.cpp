#include "bridge/update_commands.h"

#include "app/app_state.h"
#include "update/download_page.h"

namespace tessaril::bridge {

CommandResult open_update(const app::AppState& state, platform::Opener& opener) {
  auto address = state.status.with([](const app::DesktopState& s) -> std::optional<std::string> {
    if (!s.update) return std::nullopt;
    return s.update->url;
  });
  if (!address) return tl::unexpected(std::string("No new version is known."));
  auto opened = update::open_download_page(opener, *address);
  if (!opened) return tl::unexpected(opened.error());
  return json::Json(nullptr);
}

void register_update_commands(Dispatcher& dispatcher, platform::Opener& opener) {
  dispatcher.add_in_place("open_update", [&dispatcher, &opener](const platform::PageCall&) -> CommandResult {
    auto state = dispatcher.state_arg("open_update");
    if (!state) return tl::unexpected(state.error());
    return open_update(**state, opener);
  });
}

}  // namespace tessaril::bridge
