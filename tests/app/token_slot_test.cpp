// The sign-in token: the slot over a credential store double, the real
// Secret Service (when the test session has one), and a start on a machine
// without any.
#include "app/sign_in_generation.h"
#include "app/token_slot.h"
#include "runtime/result.h"
#include "support/io_fixture.h"
#include "support/log_capture.h"
#include "support/memory_credential_store.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tessaril::test {
namespace {

app::OpenCredential opens(const std::shared_ptr<MemoryCredential>& record) {
  return [record]() -> runtime::Result<std::shared_ptr<platform::CredentialEntry>> {
    return std::make_shared<MemoryCredentialEntry>(record);
  };
}

std::vector<CapturedLine> warnings(const LogCapture& logs) {
  std::vector<CapturedLine> out;
  for (const auto& l : logs.lines())
    if (l.level == "warning") out.push_back(l);
  return out;
}

TEST(TokenSlot, StartReadsTheCredentialAndBlankSecretsCountAsSignedOut) {
  LogCapture logs;
  auto record = std::make_shared<MemoryCredential>();
  EXPECT_EQ(app::stored_token(app::load_token(opens(record))), std::nullopt);  // no credential: silently signed out

  record->secret = "tok-1 ";
  EXPECT_EQ(app::stored_token(app::load_token(opens(record))), "tok-1 ");  // as stored, not trimmed

  record->secret = " \t\xE2\x80\x83 ";
  auto blank = app::load_token(opens(record));
  EXPECT_EQ(app::stored_token(blank), std::nullopt);
  EXPECT_EQ(record->secret, " \t\xE2\x80\x83 ");  // left untouched
  EXPECT_EQ(record->writes, 0);
  EXPECT_TRUE(warnings(logs).empty());
}

TEST(TokenSlot, ChangesAreMirroredToTheStoreOnlyWhenTheTokenChanges) {
  LogCapture logs;
  auto record = std::make_shared<MemoryCredential>();
  auto slot = app::load_token(opens(record));

  EXPECT_FALSE(app::set_token(slot, std::string("   ")));  // blank while signed out: nothing happens
  EXPECT_FALSE(app::set_token(slot, std::nullopt));
  EXPECT_EQ(record->writes, 0);

  EXPECT_TRUE(app::set_token(slot, std::string("tok-A")));
  EXPECT_EQ(record->secret, "tok-A");
  EXPECT_FALSE(app::set_token(slot, std::string("tok-A")));  // the same token: no store write
  EXPECT_EQ(record->writes, 1);

  EXPECT_TRUE(app::set_token(slot, std::string("tok-B")));
  EXPECT_EQ(record->secret, "tok-B");
  EXPECT_TRUE(app::set_token(slot, std::string(" \n")));  // blank: signs out and deletes
  EXPECT_EQ(app::stored_token(slot), std::nullopt);
  EXPECT_EQ(record->secret, std::nullopt);

  record->secret.reset();
  EXPECT_TRUE(app::set_token(slot, std::string("tok-C")));
  record->secret.reset();  // gone from the store behind our back
  EXPECT_TRUE(app::set_token(slot, std::nullopt));  // deleting a missing credential is no failure
  EXPECT_TRUE(warnings(logs).empty());
}

TEST(TokenSlot, StoreFailuresAreWarningsAndMemoryKeepsTheNewToken) {
  LogCapture logs;
  auto record = std::make_shared<MemoryCredential>();
  record->secret = "old";
  record->fail_read = "the collection is locked";
  auto slot = app::load_token(opens(record));
  EXPECT_EQ(app::stored_token(slot), std::nullopt);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::auth", "warning",
                            "token not read from the credential store: the collection is locked"));

  record->fail_write = "the collection is locked";
  EXPECT_TRUE(app::set_token(slot, std::string("new")));
  EXPECT_EQ(app::stored_token(slot), "new");
  EXPECT_EQ(record->secret, "old");
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::auth", "warning",
                            "token not written to the credential store: the collection is locked"));

  record->fail_write.reset();
  EXPECT_TRUE(app::set_token(slot, std::string("newer")));  // later changes are still written
  EXPECT_EQ(record->secret, "newer");

  app::TokenSlot moved(std::move(slot));  // as into the application state: the entry goes along
  EXPECT_TRUE(app::set_token(moved, std::string("newest")));
  EXPECT_EQ(record->secret, "newest");
}

TEST(TokenSlot, WithoutAStoreTheTokenLivesInMemoryAfterOneWarning) {
  LogCapture logs;
  auto slot = app::load_token([]() -> runtime::Result<std::shared_ptr<platform::CredentialEntry>> {
    return tl::unexpected(std::string("Cannot autolaunch D-Bus without X11 $DISPLAY"));
  });
  EXPECT_FALSE(slot.has_entry());
  EXPECT_TRUE(app::set_token(slot, std::string("tok")));
  EXPECT_EQ(app::stored_token(slot), "tok");
  auto w = warnings(logs);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].text,
            "credential store unavailable, the sign-in will not outlive this run: Cannot autolaunch D-Bus without X11 $DISPLAY");
}

TEST(TokenSlot, ConcurrentChangesLeaveTheStoreWithTheTokenInMemory) {
  auto record = std::make_shared<MemoryCredential>();
  auto slot = app::load_token(opens(record));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i)
        app::set_token(slot, (i + t) % 5 == 0 ? std::nullopt : std::optional<std::string>("tok-" + std::to_string(t * 1000 + i)));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(record->secret, app::stored_token(slot));
}

TEST(TokenSlot, ABlankTokenCountsAsSignedOut) {
  EXPECT_EQ(app::TokenSlot(std::string("   ")).stored(), std::nullopt);
  EXPECT_EQ(app::TokenSlot(std::string("")).stored(), std::nullopt);

  app::TokenSlot slot;
  EXPECT_FALSE(slot.replace(std::string(" \t ")));  // none held, none given: no change
  EXPECT_FALSE(slot.has_token());
  EXPECT_TRUE(slot.replace(std::string("tok ")));
  EXPECT_TRUE(slot.has_token());
  EXPECT_EQ(app::stored_token(slot), "tok ");      // kept as handed over
  EXPECT_FALSE(slot.replace(std::string("tok ")));  // the same token
  EXPECT_TRUE(slot.replace(std::string("tok")));
  EXPECT_TRUE(slot.replace(std::string("\xe2\x80\x83")));  // an em space signs out
  EXPECT_EQ(slot.stored(), std::nullopt);
  EXPECT_FALSE(slot.has_token());

  app::TokenSlot held(std::string("a"));
  app::TokenSlot moved(std::move(held));
  EXPECT_EQ(moved.stored(), "a");
}

TEST(TokenSlot, ClearIfSignsOutOnlyWhileTheCheckedTokenIsHeld) {
  auto credential = std::make_shared<MemoryCredential>();
  app::TokenSlot slot(std::string("old"), std::make_shared<MemoryCredentialEntry>(credential));
  ASSERT_TRUE(app::set_token(slot, std::string("new")));
  EXPECT_FALSE(app::clear_token_if(slot, "old"));
  EXPECT_EQ(slot.stored(), std::optional<std::string>("new"));
  {
    std::lock_guard lock(credential->mutex);
    EXPECT_EQ(credential->secret, std::optional<std::string>("new"));
  }
  EXPECT_TRUE(app::clear_token_if(slot, "new"));
  EXPECT_EQ(slot.stored(), std::nullopt);
  {
    std::lock_guard lock(credential->mutex);
    EXPECT_EQ(credential->secret, std::nullopt);
  }
  EXPECT_FALSE(app::clear_token_if(slot, "new")) << "nothing held: nothing to clear";
}

TEST(SignInGeneration, EachChangeRaisesItByOneAndWakesAWaitingReceiver) {
  app::SignInGeneration generation;
  EXPECT_EQ(generation.get(), 0u);
  test::IoFixture fx;
  std::optional<std::uint64_t> woken_at;
  fx.start([](runtime::WatchReceiver<std::uint64_t> rx, auto& out) -> boost::asio::awaitable<void> {
    if (co_await rx.changed()) out = rx.get();
  }(generation.subscribe(), woken_at));
  EXPECT_EQ(woken_at, std::nullopt);
  app::signal_sign_in_changed(generation);
  app::signal_sign_in_changed(generation);
  EXPECT_EQ(generation.get(), 2u);
  fx.settle();
  EXPECT_EQ(woken_at, 2u);
}

// The real Secret Service of the test session, under a user name of its own
// so that a real sign-in is never touched.
constexpr const char* test_user = "portal-token-test";

runtime::Result<std::shared_ptr<platform::CredentialEntry>> open_test_entry() {
  return platform::open_credential(app::credential_service, test_user);
}

bool has_session_bus() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus && *bus;
}

TEST(SecretServiceStore, StoreReadBackChangeBlankAndDelete) {
  if (!has_session_bus()) GTEST_SKIP() << "no session bus: the Secret Service is tested in the test session";
  LogCapture logs;
  auto entry = open_test_entry();
  ASSERT_TRUE(entry) << entry.error();
  ASSERT_TRUE((*entry)->remove());

  auto first = app::load_token(open_test_entry);
  ASSERT_TRUE(first.has_entry());
  EXPECT_EQ(app::stored_token(first), std::nullopt);

  EXPECT_TRUE(app::set_token(first, std::string("tok-\xC3\xA9-A")));
  EXPECT_EQ(app::stored_token(app::load_token(open_test_entry)), "tok-\xC3\xA9-A");  // a fresh slot, as at the next start

  EXPECT_TRUE(app::set_token(first, std::string("tok-B")));
  EXPECT_EQ(app::stored_token(app::load_token(open_test_entry)), "tok-B");

  EXPECT_TRUE(app::set_token(first, std::string("   ")));  // blank: signed out, credential deleted
  EXPECT_EQ(app::stored_token(app::load_token(open_test_entry)), std::nullopt);
  EXPECT_EQ((*entry)->read().value(), std::nullopt);

  ASSERT_TRUE((*entry)->write("  "));  // a blank secret found at start: signed out, left alone
  EXPECT_EQ(app::stored_token(app::load_token(open_test_entry)), std::nullopt);
  EXPECT_EQ((*entry)->read().value(), "  ");

  ASSERT_TRUE((*entry)->remove());
  ASSERT_TRUE((*entry)->remove());  // deleting what is not there is no failure
  EXPECT_TRUE(warnings(logs).empty());
}

// Runs in a child process that has no session bus and no display.
TEST(CredentialStoreUnavailable, InChild) {
  if (!std::getenv("TESSARIL_CREDENTIAL_CHILD")) GTEST_SKIP() << "runs only as the child of the test below";
  LogCapture logs;
  auto slot = app::load_token();
  EXPECT_FALSE(slot.has_entry());
  EXPECT_TRUE(app::set_token(slot, std::string("tok")));
  EXPECT_EQ(app::stored_token(slot), "tok");
  auto w = warnings(logs);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].target, "tessaril_desktop_lib::auth");
  EXPECT_TRUE(w[0].text.starts_with("credential store unavailable, the sign-in will not outlive this run: ")) << w[0].text;
}

TEST(CredentialStoreUnavailable, StartWithoutASecretServiceWarnsOnceAndGoesOn) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view var(*e);
    if (var.starts_with("DISPLAY=") || var.starts_with("WAYLAND_DISPLAY=") || var.starts_with("DBUS_SESSION_BUS_ADDRESS="))
      continue;
    env.emplace_back(var);
  }
  env.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tessaril-test-bus");
  env.emplace_back("TESSARIL_CREDENTIAL_CHILD=1");
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  char output_template[] = "/tmp/tessaril-credential-child.XXXXXX";
  int out_fd = ::mkstemp(output_template);
  ASSERT_GE(out_fd, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=CredentialStoreUnavailable.InChild";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_fd);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  std::ifstream in(output_template);
  std::stringstream text;
  text << in.rdbuf();
  ::unlink(output_template);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << text.str();
  EXPECT_NE(text.str().find("[  PASSED  ] 1 test"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace tessaril::test
