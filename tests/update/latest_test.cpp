// The manifest as the update check reads it, and the check against a fake
// website: its answers, its redirects and what it logs.
#include "update/latest.h"

#include "fake_service/fake_service.h"
#include "tls_website.h"
#include "runtime/runtime.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace tessaril;

namespace {

constexpr const char* site = "https://tessaril.example";
constexpr const char* latest_target = "tessaril_desktop_lib::update";

std::optional<update::UpdateOffer> offer_from(std::string_view body) {
  auto latest = update::read_latest(body);
  if (!latest) return std::nullopt;
  return update::offer_of(*latest, "0.1.32", site);
}

}  // namespace

TEST(Manifest, WhatItOffersARunningVersion) {
  using Offer = std::optional<update::UpdateOffer>;
  const std::string page = "https://tessaril.example/download";
  struct {
    const char* body;
    Offer offer;
  } rows[] = {
      {R"({"version":"0.1.32"})", std::nullopt},
      {R"({"version":"0.1.33"})", update::UpdateOffer{"0.1.33", page}},
      {R"({"version":"0.2.0","url":null})", update::UpdateOffer{"0.2.0", page}},
      {R"({"version":"1.0.0","url":"https://tessaril.example/get?v=1#x"})",
       update::UpdateOffer{"1.0.0", "https://tessaril.example/get?v=1#x"}},
      {R"({"version":" 0.1.33\n"})", update::UpdateOffer{"0.1.33", page}},
      {R"({"version":"00.01.033"})", update::UpdateOffer{"00.01.033", page}},
      {R"({"version":"0.2.0","url":"https://tessaril.example:443/get"})",
       update::UpdateOffer{"0.2.0", "https://tessaril.example:443/get"}},
      // A url off the website gives the website's own page.
      {R"({"version":"0.2.0","url":"https://elsewhere.example/get"})", update::UpdateOffer{"0.2.0", page}},
      {R"({"version":"0.2.0","url":"http://tessaril.example/get"})", update::UpdateOffer{"0.2.0", page}},
      {R"({"version":"0.2.0","url":"https://user@tessaril.example/get"})", update::UpdateOffer{"0.2.0", page}},
      {R"({"version":"0.2.0","url":"https://tessaril.example:8443/get"})", update::UpdateOffer{"0.2.0", page}},
      {R"({"version":"0.2.0","url":"not an address"})", update::UpdateOffer{"0.2.0", page}},
      // Not read at all.
      {R"({})", std::nullopt},
      {R"({"url":"https://tessaril.example/get"})", std::nullopt},
      {R"({"version":0.2})", std::nullopt},
      {R"({"version":"0.2.0","url":7})", std::nullopt},
      {R"({"version":"0.2.0","version":"0.3.0"})", std::nullopt},
      {R"({"version":"0.2.0"} {})", std::nullopt},
      {R"({"version":"0.2.0"}x)", std::nullopt},
      {R"(["0.2.0"])", std::nullopt},
      // Not versions.
      {R"({"version":"0.2"})", std::nullopt},
      {R"({"version":"v0.2.0"})", std::nullopt},
      {R"({"version":"0.2.0-beta"})", std::nullopt},
      {R"({"version":"0.2.0","url":"https://tessaril.example/get","platforms":{}})", update::UpdateOffer{"0.2.0", "https://tessaril.example/get"}},
  };
  for (const auto& row : rows) EXPECT_EQ(offer_from(row.body), row.offer) << row.body;
  EXPECT_TRUE(update::read_latest(R"({"version":"0.2.0"}  )"));
}

TEST(Manifest, TheUpdaterReadsThisPlatformsBundle) {
  const auto read = [](std::string_view body) { return update::read_release(body, "0.1.32"); };
  using Found = runtime::Result<std::optional<update::Release>>;
  EXPECT_EQ(read(R"({"version":"0.1.33","platforms":{"linux-x86_64":{"url":"https://x/b.tar.gz"}}})"),
            Found(update::Release{"0.1.33", "https://x/b.tar.gz"}));
  EXPECT_EQ(read(R"({"version":"0.1.32","platforms":{}})"), Found(std::nullopt)) << "the running version is no release";
  EXPECT_TRUE(read(R"({"version":"0.1.31","platforms":{"linux-x86_64":{"url":"u"}}})").value())
      << "a lower one is, by the updater's own rule";
  EXPECT_EQ(read(R"({"version":"0.1.33","platforms":{"windows-x86_64":{"url":"u"}}})"),
            tl::unexpected(std::string("latest.json offers no bundle for linux-x86_64")));
  EXPECT_EQ(read(R"({"version":"0.1.33"})"), tl::unexpected(std::string("latest.json offers no bundle for linux-x86_64")));
  EXPECT_EQ(read(R"({"platforms":{}})"), tl::unexpected(std::string("latest.json names no version")));
  EXPECT_EQ(read(R"({"version":"0.1.33","version":"0.1.34"})"), tl::unexpected(std::string("latest.json is not a JSON object")));
}

namespace {

struct Website : test::TlsWebsite {
  runtime::Runtime rt{1, 2};
  runtime::SystemClock clock{rt.executor()};
  update::WebsiteLink site = link(net::NetContext{rt.blocking(), &clock});

  std::optional<update::UpdateOffer> check(const std::string& path = "/desktop/latest.json") {
    return test::run_task(rt.executor(), update::fetch_latest(site, origin + path, "0.1.32"));
  }
  fake::Answer redirect_to(const std::string& where) {
    fake::Answer a;
    a.status = 302;
    a.headers.push_back({"Location", where});
    return a;
  }
};

}  // namespace

TEST(UpdateCheck, AnOfferFromTheWebsiteAndWhatItLogsWhenThereIsNone) {
  Website w;
  w.service.on("GET", "/desktop/latest.json", fake::Answer::json(200, R"({"version":"0.1.33","url":null})"));
  EXPECT_EQ(w.check(), (update::UpdateOffer{"0.1.33", w.origin + "/download"}));
  const auto agent = w.service.requests().back().header("User-Agent");
  EXPECT_EQ(agent, std::optional<std::string>("TessarilDesktop/0.1.32"));

  test::LogCapture log;
  w.service.on("GET", "/desktop/latest.json", fake::Answer::json(404, "{}"));
  EXPECT_EQ(w.check(), std::nullopt);
  EXPECT_TRUE(log.contains(latest_target, "info", "the update check was answered 404"));

  w.service.on("GET", "/desktop/latest.json", fake::Answer::close());
  EXPECT_EQ(w.check(), std::nullopt);
  EXPECT_TRUE(log.any_contains("the update check did not get an answer: "));

  const auto lines = log.lines().size();
  w.service.on("GET", "/desktop/latest.json", fake::Answer::json(200, R"({"version":"0.1.33"} trailing)"));
  EXPECT_EQ(w.check(), std::nullopt);
  w.service.on("GET", "/desktop/latest.json", fake::Answer::json(200, R"({"version":"0.1.32"})"));
  EXPECT_EQ(w.check(), std::nullopt);
  EXPECT_EQ(log.lines().size(), lines) << "an unreadable manifest and no newer version log nothing";
}

TEST(UpdateCheck, RedirectsStayOnTheWebsiteAndAreAtMostThree) {
  Website w;
  w.service.on("GET", "/desktop/latest.json", fake::Answer::json(200, R"({"version":"0.1.33"})"));
  w.service.on("GET", "/r1", w.redirect_to(w.origin + "/r2"));
  w.service.on("GET", "/r2", w.redirect_to("/r3"));
  w.service.on("GET", "/r3", w.redirect_to(w.origin + "/desktop/latest.json"));
  w.service.on("GET", "/r0", w.redirect_to(w.origin + "/r1"));
  w.service.on("GET", "/away", w.redirect_to("https://127.0.0.1:" + std::to_string(w.service.port()) + "/desktop/latest.json"));

  EXPECT_TRUE(w.check("/r1")) << "three redirects on the website";
  test::LogCapture log;
  w.service.clear_requests();
  EXPECT_FALSE(w.check("/r0")) << "a fourth";
  EXPECT_EQ(w.service.requests().size(), 4u) << "the fourth redirect is not followed";
  EXPECT_TRUE(log.contains(latest_target, "info",
                           "the update check did not get an answer: a redirect away from " + w.origin + ", or too many"));
  w.service.clear_requests();
  EXPECT_FALSE(w.check("/away"));
  EXPECT_EQ(w.service.requests().size(), 1u) << "another host is refused at once";
}
