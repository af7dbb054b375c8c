// The request sender against the fake service: retries of refused
// connections, time-outs, status mapping, refusals, and where the token goes.
#include "client_fixture.h"
#include "runtime/json.h"

#include <variant>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using api::ApiError;
using fake::Answer;

class ApiSend : public ClientTest {};

class ApiSendRefused : public ClientTest {
 protected:
  ApiSendRefused() : ClientTest(fake::Options{.listening = false}) {}
};

TEST_F(ApiSendRefused, FiveRefusedConnectionsWaitFourTimesThenGiveUnreachable) {
  auto a = api();
  auto result = run(api::send(a, api::request("GET", a.origin + "/v1/users/me")));

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ApiError(api::Unreachable{"no connection to the server"}));
  EXPECT_EQ(api::describe_error(result.error()), "Tessaril could not be reached: no connection to the server");
  EXPECT_EQ(clock.waits(), (std::vector<std::chrono::milliseconds>{250ms, 600ms, 1200ms, 2500ms}));
  EXPECT_EQ(info_lines_with("no connection to the server (no connection to the server); trying again"), 4u);
}

TEST_F(ApiSendRefused, TwoRefusedConnectionsThenAnAnswerGiveItsBody) {
  service.on("POST", "/v1/echo", Answer::json(200, R"({"ok":true})"));
  clock.on_wait([&](std::size_t index, std::chrono::milliseconds) {
    if (index == 1) {
      ASSERT_TRUE(service.start_listening());
    }
  });
  auto a = api();
  auto result = run(api::send(a, api::with_json(api::request("POST", a.origin + "/v1/echo"), R"({"n":1})")));

  ASSERT_TRUE(result) << api::describe_error(result.error());
  EXPECT_EQ(*result, R"({"ok":true})");
  EXPECT_EQ(clock.waits(), (std::vector<std::chrono::milliseconds>{250ms, 600ms}));
  auto arrived = service.requests_to("POST", "/v1/echo");
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].body, R"({"n":1})");
}

TEST_F(ApiSend, AFailedTlsHandshakeIsAFailureToConnect) {
  // The fake speaks plain HTTP, so the handshake fails (as it would on a bad certificate).
  const std::string origin = "https://127.0.0.1:" + std::to_string(service.port());
  api::Api tls{origin, client_token, net::http_client(net, 5)};
  auto result = run(api::send(tls, api::request("GET", origin + "/v1/users/me")));
  EXPECT_EQ(result.error(), ApiError(api::Unreachable{"no connection to the server"}));
  EXPECT_EQ(clock.waits().size(), 4u);
}

TEST_F(ApiSend, TotalTimeOutIsNotRetried) {
  Answer slow = Answer::json(200, "{}");
  slow.delay = 2500ms;
  service.on("GET", "/v1/users/me", slow);
  auto a = api_with_timeout(1);
  auto result = run(api::send(a, api::request("GET", a.origin + "/v1/users/me")));

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ApiError(api::Unreachable{"the server did not answer in time"}));
  EXPECT_TRUE(clock.waits().empty());
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(ApiSend, AnswerHeadInTimeButBodyTooLateCountsAsEmptyBody) {
  Answer trickle = Answer::json(200, R"({"email":"a@b.cc"})");
  trickle.body_delay = 2500ms;
  service.on("GET", "/v1/users/me", trickle);
  auto a = api_with_timeout(1);
  auto result = run(api::send(a, api::request("GET", a.origin + "/v1/users/me")));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "");
}

TEST_F(ApiSend, ConnectionClosedWithoutAnswerIsUnreachableAndNotRetried) {
  service.on("GET", "/v1/users/me", Answer::close());
  auto a = api();
  auto result = run(api::send(a, api::request("GET", a.origin + "/v1/users/me")));
  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<api::Unreachable>(result.error()));
  EXPECT_NE(std::get<api::Unreachable>(result.error()).text, "no connection to the server");
  EXPECT_TRUE(clock.waits().empty());
}

struct Case {
  const char* name;
  unsigned status;
  std::string body;
  std::vector<fake::Header> headers;
  tl::expected<std::string, ApiError> expected;
};

api::Refused refused(std::uint16_t status, std::string message, std::optional<std::string> code = {},
                     std::optional<std::uint64_t> retry_after = {}, std::optional<std::string> session_id = {}) {
  return {status, std::move(message), std::move(code), retry_after, std::move(session_id)};
}

TEST_F(ApiSend, AnswersMapToBodyOrError) {
  const std::string fallback422 = "The server refused the request (HTTP 422).";
  const std::vector<Case> cases = {
      {"no content", 204, "", {}, std::string()},
      {"ok body", 200, R"({"a":1})", {}, std::string(R"({"a":1})")},
      {"body not UTF-8", 200, "caf\xE9", {}, std::string("caf\xEF\xBF\xBD")},
      {"401 with detail", 401, R"({"detail":"Token expired"})", {}, tl::unexpected(ApiError(api::SignedOut{}))},
      {"detail list", 422, R"({"detail":[{"msg":"A"},{"msg":"B"}]})", {}, tl::unexpected(ApiError(refused(422, "A; B")))},
      {"detail list with empty msg", 422, R"({"detail":[{"msg":""},{"loc":[1]},{"msg":"B"}]})", {},
       tl::unexpected(ApiError(refused(422, "; B")))},
      {"detail list without msg", 422, R"({"detail":[{"loc":1},{"type":"x"}]})", {},
       tl::unexpected(ApiError(refused(422, fallback422)))},
      {"html", 502, "<html>Bad gateway</html>", {},
       tl::unexpected(ApiError(refused(502, "The server refused the request (HTTP 502).")))},
      {"detail text", 400, R"({"detail":"  Meeting is over.  "})", {},
       tl::unexpected(ApiError(refused(400, "Meeting is over.")))},
      {"blank detail text", 400, R"({"detail":"   "})", {},
       tl::unexpected(ApiError(refused(400, "The server refused the request (HTTP 400).")))},
      {"detail object", 409, R"({"detail":{"message":" Already live ","code":" live_elsewhere ","session_id":" abc-123 "}})",
       {}, tl::unexpected(ApiError(refused(409, "Already live", "live_elsewhere", {}, "abc-123")))},
      {"detail object, id with underscore", 409, R"({"detail":{"message":"m","code":"c","session_id":"abc_123"}})", {},
       tl::unexpected(ApiError(refused(409, "m", "c")))},
      {"retry-after header wins", 429, R"({"detail":{"message":"Slow down","code":"rate","retry_after":99}})",
       {{"Retry-After", "30"}}, tl::unexpected(ApiError(refused(429, "Slow down", "rate", 30)))},
      {"retry-after as a date", 429, R"({"detail":{"message":"Slow down","code":"rate","retry_after":99}})",
       {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, tl::unexpected(ApiError(refused(429, "Slow down", "rate", 99)))},
      {"retry-after without code", 429, R"({"detail":{"message":"Slow down","retry_after":99}})",
       {{"Retry-After", "30"}}, tl::unexpected(ApiError(refused(429, "Slow down")))},
      {"retry-after with a plus", 429, R"({"detail":{"message":"m","code":"rate"}})", {{"Retry-After", "+5"}},
       tl::unexpected(ApiError(refused(429, "m", "rate", 5)))},
      {"retry-after with a minus", 429, R"({"detail":{"message":"m","code":"rate"}})", {{"Retry-After", "-5"}},
       tl::unexpected(ApiError(refused(429, "m", "rate")))},
      {"retry-after too large", 429, R"({"detail":{"message":"m","code":"rate"}})",
       {{"Retry-After", "18446744073709551616"}}, tl::unexpected(ApiError(refused(429, "m", "rate")))},
      {"blank code", 429, R"({"detail":{"message":"m","code":"  ","retry_after":9}})", {{"Retry-After", "30"}},
       tl::unexpected(ApiError(refused(429, "m")))},
      {"retry_after not whole", 503, R"({"detail":{"message":"m","code":"busy","retry_after":2.5}})", {},
       tl::unexpected(ApiError(refused(503, "m", "busy")))},
  };
  auto a = api();
  for (const auto& c : cases) {
    Answer answer;
    answer.status = c.status;
    answer.body = c.body;
    answer.headers = c.headers;
    service.on("GET", "/v1/case", answer);
    auto result = run(api::send(a, api::request("GET", a.origin + "/v1/case")));
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

TEST_F(ApiSend, TokenGoesAsBearerAuthorizationOnly) {
  service.on("GET", "/v1/users/me", Answer::json(200, "{}"));
  auto a = api();
  ASSERT_TRUE(run(api::send(a, api::request("GET", a.origin + "/v1/users/me?x=1"))));
  auto arrived = service.requests();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].header("Authorization"), "Bearer " + std::string(client_token));
  EXPECT_EQ(arrived[0].query, "x=1");
  EXPECT_EQ(arrived[0].header("User-Agent"), "TessarilDesktop/0.1.32");
}

TEST_F(ApiSend, RequestsForAnotherOriginOrInClearToAnotherComputerAreNotSent) {
  fake::FakeService elsewhere;
  auto a = api();
  auto to_other = run(api::send(a, api::request("GET", elsewhere.origin() + "/v1/users/me")));
  EXPECT_EQ(to_other.error(), ApiError(api::Unreachable{"the request is not for the Tessaril portal, so it was not sent"}));
  EXPECT_TRUE(elsewhere.requests().empty());

  api::Api plain{"http://portal.tessaril.example", client_token, net::http_client(net, 20)};
  auto in_clear = run(api::send(plain, api::request("GET", plain.origin + "/v1/users/me")));
  EXPECT_EQ(in_clear.error(), ApiError(api::Unreachable{"the sign-in is sent only over https or to this computer"}));
}

TEST_F(ApiSend, RedirectToAnotherPortArrivesWithoutAuthorization) {
  fake::FakeService other;
  other.on("POST", "/v1/moved", Answer::json(200, R"({"moved":true})"));
  Answer redirect;
  redirect.status = 307;
  redirect.headers = {{"Location", other.origin() + "/v1/moved"}};
  service.on("POST", "/v1/here", redirect);

  auto a = api();
  auto result = run(api::send(a, api::with_json(api::request("POST", a.origin + "/v1/here"), R"({"keep":1})")));
  ASSERT_TRUE(result) << api::describe_error(result.error());
  EXPECT_EQ(*result, R"({"moved":true})");
  auto first = service.requests();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].header("Authorization"));
  auto moved = other.requests();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_FALSE(moved[0].header("Authorization"));
  EXPECT_EQ(moved[0].body, R"({"keep":1})");  // 307 keeps the method and the body
}

TEST_F(ApiSend, RedirectWithinTheOriginKeepsAuthorizationAndSeeOtherTurnsIntoGet) {
  Answer see_other;
  see_other.status = 303;
  see_other.headers = {{"Location", "/v1/result"}};
  service.on("POST", "/v1/start", see_other);
  service.on("GET", "/v1/result", Answer::json(200, "done"));

  auto a = api();
  auto result = run(api::send(a, api::with_json(api::request("POST", a.origin + "/v1/start"), R"({"x":1})")));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "done");
  auto second = service.requests_to("GET", "/v1/result");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].header("Authorization"), "Bearer " + std::string(client_token));
  EXPECT_EQ(second[0].body, "");
  EXPECT_FALSE(second[0].header("Content-Type"));
}

TEST_F(ApiSend, MoreThanTenRedirectsFail) {
  Answer loop;
  loop.status = 302;
  loop.headers = {{"Location", "/v1/loop"}};
  service.on("GET", "/v1/loop", loop);
  auto a = api();
  auto result = run(api::send(a, api::request("GET", a.origin + "/v1/loop")));
  EXPECT_EQ(result.error(), ApiError(api::Unreachable{"too many redirects"}));
  EXPECT_EQ(service.requests().size(), 11u);
}

TEST_F(ApiSend, FailedRequestsAreUnreachableWithoutSending) {
  auto a = api();
  auto bad_url = run(api::send(a, api::request("GET", "not a url")));
  ASSERT_FALSE(bad_url);
  EXPECT_TRUE(std::get<api::Unreachable>(bad_url.error()).text.starts_with("builder error: "));

  auto bad_header = run(api::send(a, api::with_header(api::request("GET", a.origin + "/v1/x"), "X-Note", "a\r\nb")));
  EXPECT_EQ(bad_header.error(), ApiError(api::Unreachable{"builder error: the value of the header X-Note is not allowed"}));

  // A token that cannot be a header value fails the same way, and its text stays out of the error.
  api::Api broken{a.origin, std::string(client_token) + "\n", a.client};
  auto bad_token = run(api::send(broken, api::request("GET", a.origin + "/v1/x")));
  ASSERT_FALSE(bad_token);
  EXPECT_EQ(api::describe_error(bad_token.error()).find(client_token), std::string::npos);
  EXPECT_TRUE(service.requests().empty());
}

TEST(ApiIds, ValidIdsAndReportPaths) {
  const std::string sixty_four(64, 'a');
  struct Row {
    std::string text;
    bool valid;
  };
  for (const Row& row : std::vector<Row>{{"abc-123-XYZ", true},
                                         {sixty_four, true},
                                         {sixty_four + "b", false},
                                         {"", false},
                                         {" abc", false},
                                         {"abc ", false},
                                         {"ab_c", false},
                                         {"ab/c", false},
                                         {"caf\xC3\xA9", false}}) {
    EXPECT_EQ(api::is_valid_id(row.text), row.valid) << row.text;
    EXPECT_EQ(api::report_path(row.text), row.valid ? std::optional<std::string>("/post-meeting/" + row.text)
                                                    : std::nullopt)
        << row.text;
  }
  EXPECT_EQ(api::valid_id_text(std::string(" \t abc-1 \n")), "abc-1");
  EXPECT_EQ(api::valid_id_text(std::string("ab c")), std::nullopt);
  EXPECT_EQ(api::valid_id_text(std::nullopt), std::nullopt);
}

TEST(ApiTexts, ErrorDisplayAndTransportWords) {
  EXPECT_EQ(api::describe_error(api::SignedOut{}),
            "You're signed out of Tessaril. Open Tessaril, sign in, then try again.");
  EXPECT_EQ(api::describe_error(refused(500, "Busy.")), "Busy.");
  EXPECT_EQ(api::transport_error_text({net::FailureKind::timeout, true, "Operation timed out"}),
            "the server did not answer in time");
  EXPECT_EQ(api::transport_error_text({net::FailureKind::connect, true, "Connection timed out"}),
            "the server did not answer in time");
  EXPECT_EQ(api::transport_error_text({net::FailureKind::connect, false, "Connection refused"}),
            "no connection to the server");
  EXPECT_EQ(api::transport_error_text({net::FailureKind::other, false, "Empty reply from server"}),
            "Empty reply from server");
  EXPECT_EQ(api::form_encode("2024-05-01T10:00:00+02:00 a*b~"), "2024-05-01T10%3A00%3A00%2B02%3A00+a*b%7E");
}

}  // namespace
}  // namespace tessaril::test
