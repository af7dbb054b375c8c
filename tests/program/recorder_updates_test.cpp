// The updater as the recorder reaches it in this version: the download page
// opens only on the website, and an install is refused, never reported done.
#include "program/recorder_updates.h"

#include "build_config.h"

#include "support/recording_opener.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

TEST(ProgramUpdates, TheDownloadPageOpensOnlyOnTheWebsiteAndAnInstallIsRefused) {
  RecordingOpener opener;
  update::DownloadNeeds download;
  download.view = [] { return std::optional<update::DownloadView>(); };  // no offer yet: nothing downloads
  program::ProgramUpdates updates(download, opener);

  EXPECT_TRUE(updates.offer_download(true));
  const std::string page = std::string(build::website_origin) + "/download";
  EXPECT_TRUE(updates.open_download_page(page));
  EXPECT_FALSE(updates.open_download_page("https://elsewhere.example/download"));
  EXPECT_EQ(opener.opened(), std::vector<std::string>{page});

  const auto installed = updates.install_downloaded("1.2", true);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), program::no_installer_text);
}

}  // namespace
}  // namespace tessaril::test
