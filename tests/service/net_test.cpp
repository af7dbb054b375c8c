// The shared HTTP client: address order, loopback hosts, time-outs and the
// resolver path, against the fake service.
#include "client_fixture.h"
#include "service/net/resolve.h"
#include "service/net/net_context.h"
#include "service/net/url_parts.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using net::Family;
using net::ResolvedAddress;

TEST(NetOrder, IPv4AddressesComeFirstAndEachFamilyKeepsItsOrder) {
  const ResolvedAddress v6a{Family::v6, "2001:db8::a"}, v6b{Family::v6, "2001:db8::b"};
  const ResolvedAddress v4a{Family::v4, "192.0.2.1"}, v4b{Family::v4, "192.0.2.2"};
  struct Row {
    std::vector<ResolvedAddress> given, tried;
  };
  for (const auto& row : std::vector<Row>{{{v6a, v4a, v6b, v4b}, {v4a, v4b, v6a, v6b}},
                                          {{v6b, v6a}, {v6b, v6a}},
                                          {{v4b, v4a}, {v4b, v4a}},
                                          {{}, {}}})
    EXPECT_EQ(net::order_ipv4_first(row.given), row.tried);
}

TEST(NetUrl, OriginPartsAndLoopbackHosts) {
  EXPECT_EQ(net::parse_url("https://App.Example:443/x?y"), (net::UrlParts{"https", "app.example", 443}));
  EXPECT_EQ(net::parse_url("http://app.example/x"), (net::UrlParts{"http", "app.example", 80}));
  EXPECT_EQ(net::parse_url("http://[::1]:8080/"), (net::UrlParts{"http", "[::1]", 8080}));
  EXPECT_FALSE(net::parse_url("//app.example/x"));
  EXPECT_FALSE(net::parse_url("not a url"));
  EXPECT_EQ(net::join_url("http://a.example/v1/x?q", "/v1/y"), "http://a.example/v1/y");
  EXPECT_EQ(net::join_url("http://a.example/v1/x", "http://b.example:81/z"), "http://b.example:81/z");

  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "[::1]"})
    EXPECT_TRUE(net::is_loopback_host(host)) << host;
  for (const char* host : {"localhost.example", "10.0.0.1", "128.0.0.1", "[::2]", "app.tessaril.example", ""})
    EXPECT_FALSE(net::is_loopback_host(host)) << host;
}

class NetClient : public ClientTest {};

TEST_F(NetClient, BodyStillArrivingAtTheTimeOutFailsAsATimeOut) {
  fake::Answer trickle = fake::Answer::json(200, "{\"late\":true}");
  trickle.body_delay = 2500ms;
  service.on("GET", "/slow", trickle);
  auto client = net::http_client(net, 1);
  auto answer = run(client.send(net::HttpRequest{"GET", service.origin() + "/slow", {}, nullptr}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  ASSERT_TRUE(answer->body_failure);
  EXPECT_EQ(answer->body_failure->kind, net::FailureKind::timeout);
}

TEST_F(NetClient, NamesGoThroughTheResolverAndIPv6AddressesWork) {
  fake::FakeService both(fake::Options{.ipv4 = true, .ipv6 = true});
  both.on("GET", "/here", fake::Answer::json(200, "{}"));
  auto client = net::http_client(net, 5);

  auto by_name = run(client.send({"GET", "http://localhost:" + std::to_string(both.port()) + "/here", {}, nullptr}));
  ASSERT_TRUE(by_name) << by_name.error().text;
  auto by_v6 = run(client.send({"GET", both.origin_v6() + "/here", {}, nullptr}));
  ASSERT_TRUE(by_v6) << by_v6.error().text;

  auto arrived = both.requests();
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_FALSE(arrived[0].over_ipv6);  // localhost: the IPv4 address is tried first
  EXPECT_TRUE(arrived[1].over_ipv6);
}

// Keeps what a streamed transfer hands over; stops after `stop_after` bytes.
struct RecordingSink final : net::BodySink {
  bool take_body = true;
  std::size_t stop_after = SIZE_MAX;
  std::vector<unsigned> heads;
  std::string body;
  std::size_t chunks = 0;

  bool accept(const net::HttpResponse& head) override {
    heads.push_back(head.status);
    return take_body;
  }
  bool write(std::string_view chunk) override {
    body.append(chunk);
    ++chunks;
    return body.size() <= stop_after;
  }
};

TEST_F(NetClient, StreamedBodiesGoToTheSinkPieceByPieceAfterRedirects) {
  std::string big(3'000'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  fake::Answer moved = fake::Answer::bytes(302, "moved");
  moved.headers = {{"Location", "/file"}};
  service.on("GET", "/old", moved);
  service.on("GET", "/file", fake::Answer::bytes(200, big));
  auto client = net::http_client(net, 30);

  RecordingSink sink;
  auto answer = run(client.send(net::HttpRequest{"GET", service.origin() + "/old", {}, nullptr}, sink));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200u);
  EXPECT_TRUE(answer->body.empty());
  EXPECT_FALSE(answer->body_failure);
  EXPECT_FALSE(answer->body_stopped);
  EXPECT_EQ(sink.heads, std::vector<unsigned>{200});  // the redirect's head never reaches the sink
  EXPECT_EQ(sink.body, big);
  EXPECT_GT(sink.chunks, 1u);
}

TEST_F(NetClient, TheSinkCanDeclineTheBodyOrStopTheTransfer) {
  service.on("GET", "/denied", fake::Answer::bytes(403, std::string(100'000, 'x')));
  service.on("GET", "/long", fake::Answer::bytes(200, std::string(5'000'000, 'y')));
  auto client = net::http_client(net, 30);

  RecordingSink declining;
  declining.take_body = false;
  auto denied = run(client.send(net::HttpRequest{"GET", service.origin() + "/denied", {}, nullptr}, declining));
  ASSERT_TRUE(denied) << denied.error().text;
  EXPECT_EQ(denied->status, 403u);
  EXPECT_TRUE(denied->body_stopped);
  EXPECT_FALSE(denied->body_failure);
  EXPECT_EQ(declining.chunks, 0u);

  RecordingSink stopping;
  stopping.stop_after = 100'000;
  auto cut = run(client.send(net::HttpRequest{"GET", service.origin() + "/long", {}, nullptr}, stopping));
  ASSERT_TRUE(cut) << cut.error().text;
  EXPECT_TRUE(cut->body_stopped);
  EXPECT_FALSE(cut->body_failure);
  EXPECT_LT(stopping.body.size(), 5'000'000u);
  EXPECT_GT(stopping.body.size(), 100'000u);
}

TEST_F(NetClient, ABodyKeptInMemoryHasALimitAndOneGivenToASinkNone) {
  constexpr std::uint64_t limit = net::memory_body_limit;
  struct Row {
    std::optional<std::uint64_t> client_limit;  // none: the client's default
    std::uint64_t bytes;
    bool announced;  // the head tells the length
    std::optional<std::string> failure;
  };
  const std::vector<Row> rows = {
      {std::nullopt, limit, true, std::nullopt},
      {std::nullopt, limit + 1, true, "the answer was larger than 16 MiB"},
      {std::nullopt, limit + 1, false, "the answer was larger than 16 MiB"},
      {1000, 1000, true, std::nullopt},
      {1000, 1001, true, "the answer was larger than 1000 bytes"},
      {1000, 50'000, false, "the answer was larger than 1000 bytes"},
      {4096, 4097, true, "the answer was larger than 4 KiB"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.bytes) + (row.announced ? " announced" : " not announced"));
    auto answer = fake::Answer::bytes(200, std::string(row.bytes, 'b'));
    answer.announce_length = row.announced;
    service.on("GET", "/body", answer);
    net::ClientSettings settings;
    if (row.client_limit) settings.body_limit = *row.client_limit;
    auto client = net::http_client(net, settings);
    auto got = run(client.send(net::HttpRequest{"GET", service.origin() + "/body", {}, nullptr}));
    if (!row.failure) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->body.size(), row.bytes);
      EXPECT_FALSE(got->body_failure);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, *row.failure);
    EXPECT_EQ(got.error().kind, net::FailureKind::other);

    // The same body through a sink (a download to a file) is taken whole.
    RecordingSink sink;
    auto streamed = run(client.send(net::HttpRequest{"GET", service.origin() + "/body", {}, nullptr}, sink));
    ASSERT_TRUE(streamed) << streamed.error().text;
    EXPECT_FALSE(streamed->body_failure);
    EXPECT_EQ(sink.body.size(), row.bytes);
  }

  // A service answer past the limit is a clear error, not an empty body.
  service.on("GET", "/v1/users/me", fake::Answer::json(200, std::string(limit + 1, ' ')));
  auto me = run(api::send(api(), api::request("GET", service.origin() + "/v1/users/me")));
  ASSERT_FALSE(me);
  EXPECT_EQ(api::describe_error(me.error()), "Tessaril could not be reached: the answer was larger than 16 MiB");
}

TEST_F(NetClient, DescribeHidesSensitiveValues) {
  net::HttpRequest r{"GET", "http://127.0.0.1:1/x", {{"Authorization", "Bearer secret", true}, {"Accept", "text/plain"}}, nullptr};
  EXPECT_EQ(net::describe(r), "GET http://127.0.0.1:1/x (Authorization: [hidden], Accept: text/plain)");
}

// Takes the head, then holds the transfer's thread in its first piece until let go.
struct HeldSink final : net::BodySink {
  std::promise<void> entered;
  std::shared_future<void> let_go;
  bool accept(const net::HttpResponse&) override { return true; }
  bool write(std::string_view) override {
    if (let_go.valid()) {
      entered.set_value();
      let_go.wait();
      let_go = {};
    }
    return true;
  }
};

// A transfer may hold its thread for an hour (a model download): the
// program's clients transfer on a pool of their own, so even with every
// blocking thread free but one and that transfer stuck, a quick blocking job
// runs at once.
TEST(NetTransferPool, ATransferThatHoldsItsThreadKeepsNoQuickBlockingJobWaiting) {
  runtime::Runtime rt(1, 1, 1);
  SteppingClock clock;
  fake::FakeService service;
  service.on("GET", "/model", fake::Answer::bytes(200, std::string(100'000, 'm')));
  const auto context = net::transfer_context(rt, clock);
  auto client = net::http_client(context, 60);

  std::promise<void> release;
  HeldSink sink;
  sink.let_go = release.get_future().share();
  auto entered = sink.entered.get_future();
  auto transfer = boost::asio::co_spawn(
      rt.executor(), client.send(net::HttpRequest{"GET", service.origin() + "/model", {}, nullptr}, sink),
      boost::asio::use_future);
  ASSERT_EQ(entered.wait_for(30s), std::future_status::ready);

  auto quick = boost::asio::co_spawn(rt.executor(), runtime::run_blocking(rt.blocking(), [] { return 7; }),
                                     boost::asio::use_future);
  const bool ran = quick.wait_for(10s) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(ran) << "the quick job waited behind the transfer";
  ASSERT_EQ(transfer.wait_for(30s), std::future_status::ready);
  auto answer = transfer.get();
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200u);
  if (ran) {
    EXPECT_EQ(quick.get(), 7);
  }
}

}  // namespace
}  // namespace tessaril::test
