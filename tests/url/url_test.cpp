#include "url/url.h"

#include <gtest/gtest.h>

using namespace tessaril;

TEST(Url, SchemeHostAndPortAsTheWindowCodeComparesThem) {
  struct {
    const char* text;
    std::optional<std::tuple<std::string, std::string, int, std::string>> want;  // scheme, host, port, text
  } rows[] = {
      {"https://app.tessaril.example/x?y#z", std::tuple{"https", "app.tessaril.example", 443, "https://app.tessaril.example/x?y#z"}},
      {"HTTP://App.Tessaril.Example:80/A", std::tuple{"http", "app.tessaril.example", 80, "http://app.tessaril.example/A"}},
      {"http://127.0.0.1:8080", std::tuple{"http", "127.0.0.1", 8080, "http://127.0.0.1:8080/"}},
      {"http://[::1]:9000/p", std::tuple{"http", "[::1]", 9000, "http://[::1]:9000/p"}},
      {"https://user:secret@app.tessaril.example/", std::tuple{"https", "app.tessaril.example", 443, "https://user:secret@app.tessaril.example/"}},
      {"mailto:someone@example.com", std::tuple{"mailto", "", -1, "mailto:someone@example.com"}},
      {"about:blank", std::tuple{"about", "", -1, "about:blank"}},
      {"/relative/path", std::nullopt},
      {"not an address", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    auto url = url::parse_url(row.text);
    ASSERT_EQ(url.has_value(), row.want.has_value()) << row.text;
    if (!url) continue;
    const auto& [scheme, host, port, text] = *row.want;
    EXPECT_EQ(url->scheme, scheme) << row.text;
    EXPECT_EQ(url->host, host) << row.text;
    EXPECT_EQ(url->port, port) << row.text;
    EXPECT_EQ(url->text, text) << row.text;
  }
}

TEST(Url, PathsAsWritten) {
  EXPECT_EQ(url::parse_url("https://a.example/meetings/7/?x#y")->path, "/meetings/7/");
  EXPECT_EQ(url::parse_url("https://a.example")->path, "/");  // an http address always has one
  EXPECT_EQ(url::parse_url("TESSARIL://connect/finish?provider=google#t=x")->path, "/finish");
  EXPECT_EQ(url::parse_url("TESSARIL://connect/finish?provider=google#t=x")->text, "tessaril://connect/finish?provider=google#t=x");
}

TEST(Url, OriginsAreEqualOnlyInSchemeHostAndPortOfTheWeb) {
  auto same = [](const char* a, const char* b) { return url::parse_url(a)->same_origin(*url::parse_url(b)); };
  EXPECT_TRUE(same("https://a.example/x", "https://A.example:443/y"));
  EXPECT_FALSE(same("https://a.example/", "http://a.example/"));
  EXPECT_FALSE(same("https://a.example/", "https://a.example:8443/"));
  EXPECT_FALSE(same("https://a.example/", "https://b.example/"));
  EXPECT_FALSE(same("data:text/plain,a", "data:text/plain,a"));
}

TEST(Url, ReferencesResolveAsALinkOnThePageWould) {
  const auto base = *url::parse_url("https://app.tessaril.example/meetings/42");
  struct {
    const char* reference;
    const char* want;
  } rows[] = {
      {"/history", "https://app.tessaril.example/history"},
      {"report", "https://app.tessaril.example/meetings/report"},
      {"../a/./b", "https://app.tessaril.example/a/b"},
      {"?tab=2", "https://app.tessaril.example/meetings/42?tab=2"},
      {"//other-host/x", "https://other-host/x"},
      {"https://elsewhere.example/", "https://elsewhere.example/"},
  };
  for (const auto& row : rows) {
    auto got = url::resolve_url(base, row.reference);
    ASSERT_TRUE(got) << row.reference;
    EXPECT_EQ(got->text, row.want) << row.reference;
  }
}
