#include "update/download_page.h"

#include "support/recording_opener.h"

#include <gtest/gtest.h>

using namespace tessaril;

TEST(WebsiteRule, OnlyThePublicWebsitesOwnAddresses) {
  struct {
    const char* address;
    bool website;
  } rows[] = {
      {"https://tessaril.example/download", true},
      {"https://TESSARIL.example/download?v=2#x", true},
      {"https://tessaril.example:443/download", true},
      {"https://tessaril.example", true},
      {"http://tessaril.example/download", false},
      {"https://tessaril.example:8443/download", false},
      {"https://www.tessaril.example/download", false},
      {"https://tessaril.example.evil.example/download", false},
      {"https://evil.example/tessaril.example", false},
      {"https://user@tessaril.example/download", false},
      {"https://@tessaril.example/download", false},
      {"https://user:pw@tessaril.example/download", false},
      {"https://tessaril.example\\@evil.example/", false},
      {"tessaril.example/download", false},
      {"", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(update::is_website_url(row.address, "https://tessaril.example"), row.website) << row.address;
}

TEST(DownloadPage, OpensOnlyTheWebsitesPagesAndSaysWhyNot) {
  test::RecordingOpener opener;
  EXPECT_TRUE(update::open_download_page(opener, "https://tessaril.example/download"));
  for (const char* other : {"http://tessaril.example/download", "https://tessaril.example:8443/download",
                            "https://other.example/download", ""}) {
    EXPECT_EQ(update::open_download_page(opener, other), tl::unexpected(std::string("That is not a Tessaril download page.")))
        << other;
  }
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://tessaril.example/download"}));
  opener.fail_with("no browser");
  EXPECT_EQ(update::open_download_page(opener, "https://tessaril.example/d"), tl::unexpected(std::string("no browser")));
}
