#include "update/website.h"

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
      {"https://:@tessaril.example/download", false},
      {"https://tessaril.example\\@evil.example/", false},
      {"https://tessaril.example\t/download", false},
      {"https://tessaril%2Eexample/download", true},  // the same host, read as a browser reads it
      {"https://127.0.0.1/download", false},
      {"tessaril.example/download", false},
      {"", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(update::is_website_url(row.address, "https://tessaril.example"), row.website) << row.address;
  // A stand-in website on this computer: its scheme, host and port exactly.
  EXPECT_TRUE(update::is_website_url("http://127.0.0.1:8080/x", "http://127.0.0.1:8080"));
  EXPECT_FALSE(update::is_website_url("http://127.0.0.1:8081/x", "http://127.0.0.1:8080"));
  EXPECT_FALSE(update::is_website_url("http://localhost:8080/x", "http://127.0.0.1:8080"));
}

TEST(WebsiteRule, RedirectsOnlyToTheWebsiteAndAtMostThree) {
  const std::string refused = "a redirect away from https://tessaril.example, or too many";
  const auto follow = [](const char* target, int requested) {
    return update::website_redirect_policy(target, requested, "https://tessaril.example");
  };
  EXPECT_TRUE(follow("https://tessaril.example/a", 1));
  EXPECT_TRUE(follow("https://tessaril.example/a", 3)) << "the third redirect";
  EXPECT_EQ(follow("https://tessaril.example/a", 4), tl::unexpected(refused)) << "a fourth";
  EXPECT_EQ(follow("https://cdn.example/a", 1), tl::unexpected(refused));
  EXPECT_EQ(follow("http://tessaril.example/a", 1), tl::unexpected(refused));
}

TEST(WebsiteRule, TheAddressesOnTheWebsite) {
  EXPECT_EQ(update::manifest_address("https://tessaril.example"), "https://tessaril.example/desktop/latest.json");
  EXPECT_EQ(update::default_download_page("https://tessaril.example/"), "https://tessaril.example/download");
}

TEST(WebsiteRule, OnlyAStandInOnThisComputerReplacesTheWebsite) {
  const auto with = [](std::optional<std::string> value) {
    return update::choose_website("https://tessaril.example", [value](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "TESSARIL_UPDATE_WEBSITE") return value;
      return std::nullopt;
    });
  };
  EXPECT_EQ(with(std::nullopt).origin, "https://tessaril.example");
  EXPECT_FALSE(with(std::nullopt).note);
  for (const char* local : {"http://127.0.0.1:4000", "https://localhost:4000/", "http://[::1]:4000"}) {
    const auto choice = with(local);
    EXPECT_FALSE(choice.refused) << local;
    EXPECT_EQ(choice.origin, std::string(local).substr(0, std::string(local).find_last_not_of('/') + 1));
    EXPECT_EQ(choice.note, "updates come from " + choice.origin + " (TESSARIL_UPDATE_WEBSITE)");
  }
  for (const char* other : {"https://evil.example", "http://127.0.0.1.evil.example:80", "http://127.0.0.1:4000/path",
                            "http://user@127.0.0.1:4000", "ftp://127.0.0.1", "127.0.0.1:4000"}) {
    const auto choice = with(other);
    EXPECT_TRUE(choice.refused) << other;
    EXPECT_EQ(choice.origin, "https://tessaril.example") << other;
  }
}

TEST(DownloadPage, OpensOnlyTheWebsitesPagesAndSaysWhyNot) {
  test::RecordingOpener opener;
  const char* site = "https://tessaril.example";
  EXPECT_TRUE(update::open_download_page(opener, "https://tessaril.example/download", site));
  for (const char* other : {"http://tessaril.example/download", "https://tessaril.example:8443/download",
                            "https://other.example/download", ""}) {
    EXPECT_EQ(update::open_download_page(opener, other, site),
              tl::unexpected(std::string("That is not a Tessaril download page.")))
        << other;
  }
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://tessaril.example/download"}));
  opener.fail_with("no browser");
  EXPECT_EQ(update::open_download_page(opener, "https://tessaril.example/d", site),
            tl::unexpected(std::string("no browser")));
}
