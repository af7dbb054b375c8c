// The updater as the recorder reaches it: the download page opens only on the
// website, and an install takes the download out and runs on the blocking pool.
#include "program/recorder_updates.h"

#include "build_config.h"

#include "support/recording_opener.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tessaril::test {
namespace {

TEST(ProgramUpdates, TheDownloadPageOpensOnlyOnTheWebsiteAndAnInstallNeedsTheDownload) {
  RecordingOpener opener;
  update::DownloadRecords records;
  update::DownloadNeeds download;
  download.view = [] { return std::optional<update::DownloadView>(); };  // no offer yet: nothing downloads
  download.records = &records;
  download.updater.site.origin = build::website_origin;
  std::vector<std::function<void()>> pool;
  update::InstallNeeds install;
  install.records = &records;
  install.blocking = [&pool](std::function<void()> work) { pool.push_back(std::move(work)); };
  program::ProgramUpdates updates(download, install, opener);

  EXPECT_TRUE(updates.offer_download(true));
  const std::string page = fmt::format("{}/download", build::website_origin);
  EXPECT_TRUE(updates.open_download_page(page));
  EXPECT_FALSE(updates.open_download_page("https://elsewhere.example/download"));
  EXPECT_EQ(opener.opened(), std::vector<std::string>{page});

  EXPECT_EQ(updates.install_downloaded("1.2.0", true),
            tl::unexpected(std::string("the download is no longer here. Download it again")));
  records.setup = update::DownloadedSetup{"1.2.0", "https://x/b", "sig", "bytes"};
  EXPECT_TRUE(updates.install_downloaded("1.2.0", true));
  EXPECT_EQ(pool.size(), 1u) << "the install runs on the blocking pool";
  EXPECT_FALSE(records.setup);
}

}  // namespace
}  // namespace tessaril::test
