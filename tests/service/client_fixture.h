#pragma once
// What the client tests share: a runtime, a clock whose waits end at once, a
// fake service, captured log lines, and the recognisable token that must
// never show up in any log or output.
#include "fake_service/fake_service.h"
#include "runtime/runtime.h"
#include "service/api/api.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/stepping_clock.h"

#include <gtest/gtest.h>

#ifndef TESSARIL_TEST_TOKEN
#define TESSARIL_TEST_TOKEN "tessaril-test-token"
#endif

namespace tessaril::test {

inline constexpr const char* client_token = TESSARIL_TEST_TOKEN;

class ClientTest : public ::testing::Test {
 protected:
  explicit ClientTest(fake::Options options = {}) : service(options) {}

  api::Api api() { return api::new_client(net, service.origin(), client_token); }
  api::Api api_with_timeout(std::uint64_t seconds) {
    return api::Api{service.origin(), client_token, net::http_client(net, seconds)};
  }
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return run_task(runtime.executor(), std::move(task));
  }
  std::size_t info_lines_with(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& line : logs.lines())
      if (line.level == "info" && line.text == text) ++n;
    return n;
  }

  runtime::Runtime runtime{2, 4};
  SteppingClock clock;
  net::NetContext net{runtime.blocking(), &clock};
  fake::FakeService service;
  LogCapture logs;
};

}  // namespace tessaril::test
