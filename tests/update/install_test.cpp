// The install as the update code runs it, with the installer as a double:
// the note in state.json, the signature checked once more, the restart, and
// what a failure leaves.
#include "update/install.h"

#include "app/local_state.h"
#include "fake_service/website_updates.h"
#include "support/app_state_fixture.h"
#include "support/log_capture.h"
#include "support/update_bundles.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

using namespace tessaril;

namespace {

class FakeInstaller final : public platform::Installer {
 public:
  runtime::Result<> check_installed() const override { return {}; }
  std::filesystem::path launch_path() const override { return "/install/current/bin/tessaril-desktop"; }
  runtime::Result<std::filesystem::path> install(std::string_view bundle, const std::string& version) override {
    installed.emplace_back(bundle, version);
    // What state.json says while the install runs.
    during = app::local_state::snapshot(*store).update_from;
    if (failure) return tl::unexpected(*failure);
    return std::filesystem::path("/install/" + version + "/bin/tessaril-desktop");
  }
  runtime::Result<std::filesystem::path> roll_back(const std::string&) override {
    return tl::unexpected(std::string("not here"));
  }
  std::vector<std::pair<std::string, std::string>> installed;
  std::optional<std::string> failure;
  std::optional<app::UpdateFrom> during;
  app::LocalStateStore* store = nullptr;
};

struct Install {
  boost::asio::io_context io;
  test::AppStateFixture app{io.get_executor()};
  test::TestSigner signer{app.dir / "keys"};
  update::DownloadRecords records;
  FakeInstaller installer;
  std::vector<std::function<void()>> pool;  // the blocking pool's work, run when the test says
  std::vector<std::string> failures;
  std::vector<std::filesystem::path> restarts;
  std::string bundle = test::program_bundle("0.1.33");

  Install() {
    installer.store = &app.state->local_state;
    records.setup = update::DownloadedSetup{"0.1.33", "https://x/download/linux/" + fake::bundle_name("0.1.33"),
                                            signer.sign_version(bundle, "0.1.33"), bundle};
  }
  update::InstallNeeds needs() {
    update::InstallNeeds n;
    n.state = app.state.get();
    n.records = &records;
    n.installer = &installer;
    n.public_key = signer.public_key();
    n.running = "0.1.32";
    n.blocking = [this](std::function<void()> work) { pool.push_back(std::move(work)); };
    n.report_failed = [this](std::string reason) { failures.push_back(std::move(reason)); };
    n.restart = [this](std::filesystem::path program) { restarts.push_back(std::move(program)); };
    return n;
  }
  void run_pool() {
    auto work = std::move(pool);
    pool.clear();
    for (auto& w : work) w();
  }
  std::optional<app::UpdateFrom> noted() { return app::local_state::snapshot(app.state->local_state).update_from; }
};

}  // namespace

TEST(Install, TheCheckedBundleIsInstalledAndTheNewVersionStarts) {
  Install t;
  test::LogCapture log;
  ASSERT_TRUE(update::install_downloaded(t.needs(), "0.1.33", true));
  EXPECT_FALSE(t.records.setup) << "taken out";
  EXPECT_TRUE(t.installer.installed.empty()) << "not on the caller's thread";
  t.run_pool();
  ASSERT_EQ(t.installer.installed.size(), 1u);
  EXPECT_EQ(t.installer.installed[0].first, t.bundle);
  EXPECT_EQ(t.installer.installed[0].second, "0.1.33");
  EXPECT_EQ(t.installer.during, (app::UpdateFrom{"0.1.32", "0.1.33", true})) << "noted before the install";
  EXPECT_EQ(t.noted(), (app::UpdateFrom{"0.1.32", "0.1.33", true})) << "kept for the next start";
  EXPECT_EQ(t.restarts, std::vector<std::filesystem::path>{"/install/0.1.33/bin/tessaril-desktop"});
  EXPECT_TRUE(t.failures.empty());
  EXPECT_TRUE(log.contains("tessaril_desktop_lib::update", "info",
                           "installing Tessaril 0.1.33: the app closes and starts again in the tray"));
}

TEST(Install, AFailureLeavesNoNoteAndTellsTheRecorderWhy) {
  struct Case {
    const char* name;
    std::function<void(Install&)> given;
    std::string reason;
    bool reaches_installer;
  };
  const std::vector<Case> cases{
      {"the installer refuses", [](Install& t) { t.installer.failure = "the bundle holds a path outside its folder: ../x"; },
       "the bundle holds a path outside its folder: ../x", true},
      {"bytes changed since the download",
       [](Install& t) { t.records.setup->bytes[10] ^= 1; }, "the signature does not verify", false},
      {"a signature of another version",
       [](Install& t) { t.records.setup->signature = t.signer.sign_version(t.bundle, "0.1.34"); },
       "the signature names Tessaril 0.1.34, not 0.1.33", false},
      {"a signature of another processor's bundle",
       [](Install& t) {
         t.records.setup->signature = t.signer.sign(t.bundle, "version:0.1.33 file:tessaril-desktop-0.1.33-linux-riscv64.tar.gz");
       },
       "the signature is for tessaril-desktop-0.1.33-linux-riscv64.tar.gz, not for " + fake::bundle_name("0.1.33"), false},
      {"no installer", [](Install&) {}, "the updater did not start with the app", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install t;
    c.given(t);
    auto needs = t.needs();
    if (std::string(c.name) == "no installer") needs.installer = nullptr;
    test::LogCapture log;
    ASSERT_TRUE(update::install_downloaded(needs, "0.1.33", false));
    t.run_pool();
    EXPECT_EQ(t.installer.installed.size(), c.reaches_installer ? 1u : 0u);
    EXPECT_EQ(t.failures, std::vector<std::string>{c.reason});
    EXPECT_EQ(t.noted(), std::nullopt) << "state.json announces no update";
    EXPECT_TRUE(t.restarts.empty());
    EXPECT_TRUE(log.contains("tessaril_desktop_lib::update", "warning", "the update did not install: " + c.reason));
  }
}

TEST(Install, WithoutTheDownloadNothingIsInstalled) {
  Install t;
  t.records.setup.reset();
  EXPECT_EQ(update::install_downloaded(t.needs(), "0.1.33", false),
            tl::unexpected(std::string("the download is no longer here. Download it again")));
  Install other;
  EXPECT_EQ(update::install_downloaded(other.needs(), "0.1.34", false),
            tl::unexpected(std::string("the download is Tessaril 0.1.33, not 0.1.34. Download it again")));
  EXPECT_TRUE(t.pool.empty());
  EXPECT_TRUE(other.pool.empty());
}
