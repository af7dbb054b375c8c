#include "update/install.h"

#include "app/local_state.h"
#include "runtime/log.h"
#include "update/minisign.h"
#include "update/self_updater.h"
#include "update/website.h"

#include <memory>
#include <mutex>

namespace tessaril::update {
namespace {

// The signature once more, on the very bytes about to be unpacked.
runtime::Result<> check_again(const InstallNeeds& needs, const DownloadedSetup& setup) {
  auto key = read_public_key(needs.public_key);
  if (!key) return tl::unexpected(key.error());
  auto signature = read_signature(setup.signature);
  if (!signature) return tl::unexpected(signature.error());
  if (auto verified = verify(setup.bytes, *signature, *key); !verified) return verified;
  return check_signed_release(*signature, setup.version, setup.address);
}

// On the disk before the install goes on: the next start reads it (this runs on the blocking pool).
void note_update(const InstallNeeds& needs, std::optional<app::UpdateFrom> from) {
  app::local_state::change_and_save(needs.state->local_state,
                                    [&](app::LocalState& r) { r.update_from = std::move(from); });
  needs.state->local_state.flush();
}

}  // namespace

runtime::Result<> install_downloaded(const InstallNeeds& needs, const std::string& version, bool after_call) {
  std::optional<DownloadedSetup> setup;
  {
    std::lock_guard lock(needs.records->mutex);
    setup.swap(needs.records->setup);
  }
  if (!setup) return tl::unexpected(std::string(download_gone_text));
  if (setup->version != version)
    return tl::unexpected("the download is Tessaril " + setup->version + ", not " + version + ". Download it again");
  auto held = std::make_shared<DownloadedSetup>(std::move(*setup));
  needs.blocking([needs, held, after_call] { install_task(needs, *held, after_call); });
  return {};
}

void install_task(const InstallNeeds& needs, const DownloadedSetup& setup, bool after_call) {
  auto logger = log::get("update");
  logger->info("installing Tessaril {}: the app closes and starts again {}", setup.version,
               after_call ? "in the tray" : "with its window");
  note_update(needs, app::UpdateFrom{needs.running, setup.version, after_call});

  auto installed = [&]() -> runtime::Result<std::filesystem::path> {
    if (!needs.installer) return tl::unexpected(std::string("the updater did not start with the app"));
    if (auto checked = check_again(needs, setup); !checked) return tl::unexpected(checked.error());
    return needs.installer->install(setup.bytes, setup.version);
  }();
  if (installed) {
    logger->info("Tessaril {} is installed in {}; starting it", setup.version, installed->parent_path().parent_path().string());
    needs.restart(*installed);
    return;
  }
  note_update(needs, std::nullopt);
  logger->warn("the update did not install: {}", installed.error());
  needs.report_failed(installed.error());
}

void show_failed_start(app::AppState& state, DownloadRecords& records, const app::UpdateFrom& from,
                       std::string_view website_origin) {
  log::get("update")->warn("the update did not install: Tessaril {} did not start, so {} started again", from.to,
                           from.version);
  state.status.with([&](app::DesktopState& s) {
    s.update = UpdateOffer{from.to, default_download_page(website_origin)};
    s.download = download::Failed{did_not_start_text};
  });
  std::lock_guard lock(records.mutex);
  records.auto_failed_version = from.to;
}

}  // namespace tessaril::update
