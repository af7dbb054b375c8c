// The download of a new version against a fake website over TLS: the checks
// that hold before the bundle is fetched, the limits while it comes, its
// progress, and a bundle kept only when everything holds.
#include "update/offer_download.h"

#include "fake_service/fake_service.h"
#include "fake_service/website_models.h"
#include "fake_service/website_updates.h"
#include "tls_website.h"
#include "runtime/runtime.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"
#include "support/update_bundles.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace tessaril;
using namespace std::chrono_literals;
namespace dl = update::download;

namespace {

constexpr const char* download_target = "tessaril_desktop_lib::update";

struct Site : test::TlsWebsite {
  test::TempDir dir{"update-download"};
  test::TestSigner signer{dir / "ours"};
  runtime::Runtime rt{2, 2};
  runtime::SystemClock system_clock{rt.executor()};
  runtime::Clock* clock = &system_clock;
  update::DownloadRecords records;
  test::RecordingOpener opener;
  update::DownloadLimits limits;

  std::mutex mutex;
  update::DownloadView view{update::UpdateOffer{"0.1.33", origin + "/download"}, dl::None{}};
  std::vector<update::UpdateDownload> told;  // every state, progress included, in order

  fake::WebsiteRelease release{"0.1.33", test::program_bundle("0.1.33"), {}, origin};

  Site() {
    records.updater_started = true;
    release.signature = signer.sign_version(release.bundle, "0.1.33");
  }
  void serve(const fake::WebsiteReleaseOptions& options = {}) { fake::serve_website_release(service, release, options); }

  update::DownloadNeeds needs() {
    update::DownloadNeeds n;
    n.view = [this] {
      std::lock_guard lock(mutex);
      return std::optional<update::DownloadView>(view);
    };
    n.send_state = [this](update::UpdateDownload state) -> boost::asio::awaitable<void> {
      note(std::move(state));
      co_return;
    };
    n.report = [this](update::UpdateDownload state) { note(std::move(state)); };
    n.executor = rt.executor();
    n.opener = &opener;
    n.clock = clock;
    n.records = &records;
    n.updater.site = link(net::NetContext{rt.blocking(), &system_clock});
    n.updater.public_key = signer.public_key();
    n.updater.running = "0.1.32";
    n.updater.limits = limits;
    return n;
  }
  void note(update::UpdateDownload state) {
    std::lock_guard lock(mutex);
    told.push_back(std::move(state));
  }
  std::vector<update::UpdateDownload> states() {
    std::lock_guard lock(mutex);
    return told;
  }
  // Offers the download and waits for its task to end.
  std::vector<update::UpdateDownload> download(bool pressed) {
    update::offer_download(needs(), pressed);
    EXPECT_TRUE(test::eventually([&] { return !records.running.load(); }, 30s)) << "the download did not end";
    return states();
  }
  std::optional<std::string> kept() { return records.downloaded_version(); }
};

// The name another processor's bundle of 0.1.33 is signed with.
std::string other_processors_bundle() {
  const bool arm = fake::platform() == "linux-aarch64";
  return "tessaril-desktop-0.1.33-linux-" + std::string(arm ? "x86_64" : "aarch64") + ".tar.gz";
}

bool is_progress(const update::UpdateDownload& s) { return std::holds_alternative<dl::Downloading>(s); }

}  // namespace

TEST(UpdateDownload, AVerifiedBundleIsKeptWithItsProgressToldOnTheWay) {
  Site s;
  s.release.bundle = test::make_bundle({test::file_entry("bin/tessaril-desktop", fake::random_bytes(1'000'000, 7), 0755)});
  s.release.signature = s.signer.sign_version(s.release.bundle, "0.1.33");
  s.serve({100'000, 60ms});
  test::LogCapture log;
  const auto told = s.download(true);

  ASSERT_GE(told.size(), 4u);
  EXPECT_EQ(told.front(), update::UpdateDownload(dl::Checking{}));
  EXPECT_EQ(told[1], update::UpdateDownload(dl::Downloading{std::nullopt}));
  EXPECT_EQ(told.back(), update::UpdateDownload(dl::Ready{"0.1.33"}));
  EXPECT_EQ(told[told.size() - 2], update::UpdateDownload(dl::Downloading{100})) << "the last piece is always told";
  std::vector<int> percents;
  for (std::size_t i = 2; i + 1 < told.size(); ++i) {
    ASSERT_TRUE(is_progress(told[i]));
    percents.push_back(*std::get<dl::Downloading>(told[i]).percent);
  }
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  // About 1.2 s of pieces: at most one report every 250 ms, the first and the last besides.
  EXPECT_LE(percents.size(), 8u);
  EXPECT_GE(percents.size(), 3u);

  EXPECT_EQ(s.kept(), std::optional<std::string>("0.1.33"));
  {
    std::lock_guard lock(s.records.mutex);
    EXPECT_EQ(s.records.setup->bytes, s.release.bundle);
    EXPECT_EQ(s.records.setup->signature, s.release.signature);
  }
  EXPECT_TRUE(log.contains(download_target, "info",
                           "downloading Tessaril 0.1.33 from " + s.origin +
                               "/download/linux/tessaril-desktop-0.1.33-linux-x86_64.tar.gz"));
  EXPECT_TRUE(log.contains(download_target, "info",
                           "Tessaril 0.1.33 downloaded and its signature checked (" +
                               std::to_string(s.release.bundle.size()) + " bytes)"));
  EXPECT_TRUE(s.opener.opened().empty());

  // Pressed again: the download is here, so it is ready again at once.
  s.told.clear();
  s.service.clear_requests();
  update::offer_download(s.needs(), true);
  EXPECT_EQ(s.states(), (std::vector<update::UpdateDownload>{dl::Ready{"0.1.33"}}));
  EXPECT_TRUE(s.service.requests().empty());
}

TEST(UpdateDownload, WithoutAnAnnouncedLengthEveryReportHasNoPercent) {
  Site s;
  fake::Answer bundle = fake::Answer::bytes(200, s.release.bundle);
  bundle.announce_length = false;
  bundle.piece_bytes = 200;
  bundle.piece_delay = 100ms;
  s.serve();
  s.service.on("GET", "/download/linux/" + fake::bundle_name("0.1.33"), bundle);
  const auto told = s.download(false);
  EXPECT_EQ(told.back(), update::UpdateDownload(dl::Ready{"0.1.33"}));
  for (const auto& state : told) {
    if (is_progress(state)) {
      EXPECT_EQ(std::get<dl::Downloading>(state).percent, std::nullopt);
    }
  }
}

TEST(UpdateDownload, EveryCheckRefusesWithItsTextAndNothingIsKept) {
  struct Case {
    const char* name;
    std::function<void(Site&)> given;
    std::string text;  // with {origin} for the website's origin
    int stage;
  };
  const auto manifest = [](Site& s, const std::string& body) {
    s.service.on("GET", "/desktop/latest.json", fake::Answer::json(200, body));
  };
  const std::vector<Case> cases{
      {"the updater did not start", [](Site& s) { s.records.updater_started = false; },
       "the updater did not start with the app", 0},
      {"no manifest", [](Site& s) { s.service.on("GET", "/desktop/latest.json", fake::Answer::json(404, "{}")); },
       "latest.json was answered 404", 0},
      {"nothing newer", [&](Site& s) { manifest(s, R"({"version":"0.1.32"})"); },
       "latest.json offers nothing newer to the updater", 0},
      {"another folder of the website",
       [&](Site& s) {
         manifest(s, R"({"version":"0.1.33","platforms":{"linux-x86_64":{"url":")" + s.origin +
                         R"(/download/mac/t.tar.gz"}}})");
       },
       "latest.json names a setup outside our installer folder: {origin}/download/mac/t.tar.gz", 0},
      {"a way out of our folder",
       [&](Site& s) {
         manifest(s, R"({"version":"0.1.33","platforms":{"linux-x86_64":{"url":")" + s.origin +
                         R"(/download/linux/../mac/t.tar.gz"}}})");
       },
       "latest.json names a setup outside our installer folder: {origin}/download/linux/../mac/t.tar.gz", 0},
      {"another host",
       [&](Site& s) {
         manifest(s, R"({"version":"0.1.33","platforms":{"linux-x86_64":{"url":"https://elsewhere.example/download/linux/t.tar.gz"}}})");
       },
       "latest.json names a setup outside our installer folder: https://elsewhere.example/download/linux/t.tar.gz", 0},
      {"another version than offered",
       [&](Site& s) {
         s.release.version = "0.1.34";
         s.release.signature = s.signer.sign_version(s.release.bundle, "0.1.34");
         s.serve();
       },
       "latest.json offers Tessaril 0.1.34, not the offered 0.1.33", 0},
      {"an older version",
       [&](Site& s) {
         s.view.offer = update::UpdateOffer{"0.1.31", s.origin + "/download"};
         s.release.version = "0.1.31";
         s.release.signature = s.signer.sign_version(s.release.bundle, "0.1.31");
         s.serve();
       },
       "latest.json offers Tessaril 0.1.31, which is not newer than 0.1.32", 0},
      {"no signature",
       [](Site& s) {
         s.service.on("GET", "/download/linux/" + fake::bundle_name("0.1.33") + ".minisig", fake::Answer::json(404, "{}"));
       },
       "the signature was answered 404", 0},
      {"a signature by another key",
       [](Site& s) {
         test::TestSigner other(s.dir / "other");
         s.release.signature = other.sign_version(s.release.bundle, "0.1.33");
         s.serve();
       },
       "the signature was made with another key", 0},
      {"a trusted comment naming another version",
       [](Site& s) {
         s.release.signature = s.signer.sign_version(s.release.bundle, "0.1.34");
         s.serve();
       },
       "the signature names Tessaril 0.1.34, not 0.1.33", 0},
      {"a signature naming no bundle file",
       [](Site& s) {
         s.release.signature = s.signer.sign(s.release.bundle, "version:0.1.33");
         s.serve();
       },
       "the signature names no bundle file", 0},
      {"a signature of another processor's bundle",
       [](Site& s) {
         s.release.signature = s.signer.sign(s.release.bundle, "version:0.1.33 file:" + other_processors_bundle());
         s.serve();
       },
       "the signature is for " + other_processors_bundle() + ", not for " + fake::bundle_name("0.1.33"), 0},
      {"this processor's entry pointing at another processor's signed bundle",
       [&](Site& s) {
         const std::string path = "/download/linux/" + other_processors_bundle();
         manifest(s, R"({"version":"0.1.33","platforms":{")" + fake::platform() + R"(":{"url":")" + s.origin + path +
                         R"("}}})");
         s.service.on("GET", path, fake::Answer::bytes(200, s.release.bundle));
         s.service.on("GET", path + ".minisig",
                      fake::Answer::bytes(200, s.signer.sign(s.release.bundle, "version:0.1.33 file:" + other_processors_bundle())));
       },
       "the signature is for " + other_processors_bundle() + ", not for this computer's " + fake::bundle_name("0.1.33"), 0},
      {"a signature of other bytes",
       [](Site& s) {
         s.release.signature = s.signer.sign_version(s.release.bundle + "x", "0.1.33");
         s.serve();
       },
       "the signature does not verify", 1},
      {"a bundle over the limit",
       [](Site& s) {
         s.limits.max_bytes = s.release.bundle.size() - 1;
         s.serve({100, 0ms});
       },
       "the setup is larger than 0 MB", 1},
      {"a redirect off the website",
       [](Site& s) {
         fake::Answer away;
         away.status = 302;
         away.headers.push_back({"Location", "https://127.0.0.1:" + std::to_string(s.service.port()) + "/b.tar.gz"});
         s.service.on("GET", "/download/linux/" + fake::bundle_name("0.1.33"), away);
       },
       "the setup did not come: a redirect away from {origin}, or too many", 1},
      {"a bundle that breaks off",
       [](Site& s) {
         fake::Answer cut = fake::Answer::bytes(200, s.release.bundle);
         cut.break_off_after = 100;
         s.service.on("GET", "/download/linux/" + fake::bundle_name("0.1.33"), cut);
       },
       "the setup broke off: ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site s;
    s.serve();
    c.given(s);
    test::LogCapture log;
    const auto told = s.download(false);
    std::string text = c.text;
    if (auto at = text.find("{origin}"); at != std::string::npos) text.replace(at, 8, s.origin);
    EXPECT_TRUE(log.any_contains("the update did not download by itself (" + text))
        << (log.lines().empty() ? "" : log.lines().back().text);
    EXPECT_EQ(told.back(), update::UpdateDownload(dl::None{}));
    EXPECT_FALSE(s.kept()) << "nothing is kept";
    std::lock_guard lock(s.records.mutex);
    EXPECT_EQ(s.records.auto_failed_version.has_value(), c.stage == 0) << "only an early failure marks the version";
  }
}

TEST(UpdateDownload, ABundleOfExactlyTheLimitComes) {
  Site s;
  s.limits.max_bytes = s.release.bundle.size();
  s.serve({100, 0ms});
  EXPECT_EQ(s.download(false).back(), update::UpdateDownload(dl::Ready{"0.1.33"}));
  s.records.setup.reset();
  s.told.clear();
  s.limits.max_bytes = s.release.bundle.size() - 1;
  fake::Answer unannounced = fake::Answer::bytes(200, s.release.bundle);
  unannounced.announce_length = false;
  unannounced.piece_bytes = 100;
  s.service.on("GET", "/download/linux/" + fake::bundle_name("0.1.33"), unannounced);
  test::LogCapture log;
  EXPECT_EQ(s.download(false).back(), update::UpdateDownload(dl::None{}));
  EXPECT_TRUE(log.any_contains("(the setup is larger than 0 MB)")) << "refused at the piece that crosses the limit";
}

TEST(UpdateDownload, AStalledWebsiteAndAVeryLongDownloadAreGivenUp) {
  {
    Site s;
    s.limits.read = 1s;  // the real limit is 30 s: a short real one here
    s.serve();
    fake::Answer stalls = fake::Answer::bytes(200, s.release.bundle);
    stalls.body_delay = 20s;  // the head, then nothing
    s.service.on("GET", "/download/linux/" + fake::bundle_name("0.1.33"), stalls);
    test::LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.download(false).back(), update::UpdateDownload(dl::None{}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(log.any_contains("(the setup broke off: ")) << "after a second without a byte";
    EXPECT_FALSE(s.kept());
  }
  {
    // Thirty minutes on the program's clock while the pieces come.
    Site s;
    runtime::ManualClock manual;
    s.clock = &manual;
    s.serve({500, 200ms});
    test::LogCapture log;
    update::offer_download(s.needs(), true);
    ASSERT_TRUE(test::eventually([&] {
      for (const auto& state : s.states())
        if (is_progress(state) && std::get<dl::Downloading>(state).percent) return true;
      return false;
    }, 20s));
    manual.advance(1800s);
    ASSERT_TRUE(test::eventually([&] { return !s.records.running.load(); }, 20s));
    EXPECT_TRUE(log.contains(download_target, "info",
                             "the update did not download inside the app (the download took longer than 30 minutes); "
                             "it stopped after the download began, not as the answer to the press, so the download "
                             "page is only offered"));
    EXPECT_EQ(s.states().back(), update::UpdateDownload(dl::Website{false}));
    EXPECT_FALSE(s.kept());
  }
}

TEST(UpdateDownload, APressThatFailsEarlyOpensTheDownloadPageOnTheWebsite) {
  Site s;
  s.service.on("GET", "/desktop/latest.json", fake::Answer::json(200, R"({"version":"0.1.32"})"));
  test::LogCapture log;
  EXPECT_EQ(s.download(true).back(), update::UpdateDownload(dl::Website{true}));
  EXPECT_EQ(s.opener.opened(), std::vector<std::string>{s.origin + "/download"});
  EXPECT_TRUE(log.contains(download_target, "info",
                           "the update did not download inside the app (latest.json offers nothing newer to the "
                           "updater); opening the download page"));
}
