#include "recorder/update_checks.h"

namespace tessaril::recorder {

bool is_downloaded_version(app::ProcessWide& process, const std::string& version) {
  return process.download.downloaded_version() == version;
}

OfferCheck offered_not_downloaded(RecorderCore& core) {
  return core.shared.status.with([&](const app::DesktopState& s) {
    OfferCheck out;
    out.download = s.download;
    if (s.update) {
      out.version = s.update->version;
      out.offer_pending = !is_downloaded_version(core.needs.process, s.update->version);
    }
    return out;
  });
}

bool download_offered(RecorderCore& core, const app::Settings& settings) {
  if (!settings.auto_update) return false;
  const auto check = offered_not_downloaded(core);
  if (std::holds_alternative<update::download::Ready>(check.download)) return true;
  if (!check.offer_pending) return false;
  if (!std::holds_alternative<update::download::None>(check.download) &&
      !std::holds_alternative<update::download::Website>(check.download))
    return false;
  const auto& last = core.updates.last_auto_download_at;
  return !last || core.needs.clock.now() - *last >= auto_download_interval;
}

}  // namespace tessaril::recorder
