// The sign-in check against the loopback fake of the service.
#include "fake_service/fake_service.h"
#include "program/service_sign_in.h"
#include "runtime/runtime.h"
#include "support/log_capture.h"
#include "support/memory_credential_store.h"
#include "support/recorder_harness.h"
#include "support/stepping_clock.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr const char* token = "tessaril-test-token";

// A recorder whose sign-in check talks to the fake service; the check's own
// timers read the harness's manual clock, the client's retries a clock whose
// waits end at once.
struct ServiceSignInFixture {
  ServiceSignInFixture() : credential(std::make_shared<MemoryCredential>()) {
    credential->secret = token;
    RecorderHarnessOptions options;
    options.token = token;
    options.credential = std::make_shared<MemoryCredentialEntry>(credential);
    harness = std::make_unique<RecorderHarness>(std::move(options));
    harness->set_settings([&](app::Settings& s) { s.app_origin = service.origin(); });
    sign_in = std::make_unique<program::ServiceSignIn>(net::NetContext{runtime.blocking(), &net_clock},
                                                        harness->state->token);
    harness->sign_in_service = sign_in.get();
  }

  void check() {
    bool done = false;
    asio::co_spawn(harness->io, RecorderHarness::mark_done(recorder::check_sign_in(harness->core()), &done),
                   asio::detached);
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!done && std::chrono::steady_clock::now() < limit) {
      harness->io.restart();
      harness->io.run_for(5ms);
    }
    ASSERT_TRUE(done) << "the check did not end";
  }

  runtime::Runtime runtime{1, 2};
  SteppingClock net_clock;
  fake::FakeService service;
  std::shared_ptr<MemoryCredential> credential;
  std::unique_ptr<RecorderHarness> harness;
  std::unique_ptr<program::ServiceSignIn> sign_in;
};

TEST(RecorderSignInService, AnAcceptedTokenSignsInWithTheAccount) {
  ServiceSignInFixture f;
  f.service.on("GET", "/v1/users/me",
               fake::Answer::json(200, R"({"email":"ada@example.com","full_name":"Ada","transcription_language":"de"})"));
  f.check();
  const auto requests = f.service.requests_to("GET", "/v1/users/me");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), std::optional<std::string>(std::string("Bearer ") + token));
  const auto s = f.harness->status();
  EXPECT_TRUE(s.signed_in);
  EXPECT_EQ(s.email, std::optional<std::string>("ada@example.com"));
  EXPECT_EQ(s.account_language, std::optional<std::string>("de"));
  EXPECT_EQ(f.harness->core().sign_in.generation->get(), 0u);
}

TEST(RecorderSignInService, ARefusedTokenIsClearedAndTheSignInGenerationRaised) {
  ServiceSignInFixture f;
  LogCapture logs;
  f.service.on("GET", "/v1/users/me", fake::Answer::json(401, R"({"detail":"Not authenticated"})"));
  f.harness->core().reports.postponed.push_back({"m-1", 0});
  f.check();
  EXPECT_FALSE(app::stored_token(f.harness->state->token));
  {
    std::lock_guard lock(f.credential->mutex);
    EXPECT_FALSE(f.credential->secret) << "the credential is removed too";
  }
  EXPECT_EQ(f.harness->core().sign_in.generation->get(), 1u);
  EXPECT_TRUE(f.harness->core().reports.postponed.empty());
  EXPECT_FALSE(f.harness->status().signed_in);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::recorder", "info",
                            "the stored token is no longer accepted; signed out"));
  EXPECT_FALSE(logs.any_contains(token)) << "the token is never logged";
}

TEST(RecorderSignInService, AnUnreachableServiceIsAskedAgainThirtySecondsLater) {
  ServiceSignInFixture f;
  LogCapture logs;
  f.service.stop_listening();
  f.check();
  EXPECT_TRUE(f.harness->status().signed_in);
  EXPECT_TRUE(app::stored_token(f.harness->state->token));
  EXPECT_EQ(f.harness->core().sign_in.recheck_at,
            std::optional<runtime::MonoTime>(f.harness->clock.now() + 30s));
  bool warned = false;
  for (const auto& line : logs.lines())
    warned |= line.level == "warning" && line.text.starts_with("who am I: Tessaril could not be reached: ");
  EXPECT_TRUE(warned);

  // The next check, once the service is back, signs in and clears the recheck.
  ASSERT_TRUE(f.service.start_listening());
  f.service.on("GET", "/v1/users/me", fake::Answer::json(200, R"({"email":"ada@example.com"})"));
  f.harness->clock.advance(30s);
  f.check();
  EXPECT_FALSE(f.harness->core().sign_in.recheck_at);
  EXPECT_EQ(f.harness->status().email, std::optional<std::string>("ada@example.com"));
  EXPECT_FALSE(f.harness->status().account_language);
}

}  // namespace
}  // namespace tessaril::test
