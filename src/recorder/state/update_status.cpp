#include "recorder/state/update_status.h"

#include <variant>

namespace tessaril::recorder {

namespace dl = update::download;

void set_update_offer(app::AppState& shared, update::UpdateOffer offer) {
  shared.status.with([&](app::DesktopState& s) { s.update = std::move(offer); });
}

bool same_update_offer(const app::AppState& shared, const update::UpdateOffer& offer) {
  return shared.status.with([&](const app::DesktopState& s) { return s.update == offer; });
}

bool set_download_state(app::AppState& shared, update::UpdateDownload state) {
  return shared.status.with([&](app::DesktopState& s) {
    // None and checking carry nothing; every other kind compares its one field.
    const bool changed = s.download != state;
    s.download = std::move(state);
    return changed;
  });
}

void set_download_checking(app::AppState& shared) {
  shared.status.with([](app::DesktopState& s) { s.download = dl::Checking{}; });
}

void set_download_failed(app::AppState& shared, std::string reason) {
  shared.status.with([&](app::DesktopState& s) { s.download = dl::Failed{std::move(reason)}; });
}

void clear_download_state(app::AppState& shared) {
  shared.status.with([](app::DesktopState& s) { s.download = dl::None{}; });
}

std::optional<std::string> installing_version(const app::AppState& shared) {
  return shared.status.with([](const app::DesktopState& s) -> std::optional<std::string> {
    if (const auto* i = std::get_if<dl::Installing>(&s.download)) return i->version;
    return std::nullopt;
  });
}

std::optional<std::string> offered_update_url(const app::AppState& shared) {
  return shared.status.with([](const app::DesktopState& s) -> std::optional<std::string> {
    if (!s.update) return std::nullopt;
    return s.update->url;
  });
}

std::optional<std::string> download_version(const update::UpdateDownload& state) {
  if (const auto* r = std::get_if<dl::Ready>(&state)) return r->version;
  if (const auto* a = std::get_if<dl::AfterCall>(&state)) return a->version;
  if (const auto* i = std::get_if<dl::Installing>(&state)) return i->version;
  return std::nullopt;
}

}  // namespace tessaril::recorder
