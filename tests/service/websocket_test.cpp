// WebSocket connections against the fake service: the opening handshake and
// the authentication frame as the service receives them, the order and the
// limits of the addresses tried, TLS against an authority made for the test,
// and what an open socket reads.
#include "client_fixture.h"
#include "fake_service/test_certificates.h"
#include "runtime/result.h"
#include "service/net/websocket.h"
#include "support/eventually.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using net::Family;
using net::ResolvedAddress;
using net::SocketItem;

const ResolvedAddress v4_loopback{Family::v4, "127.0.0.1"};
const ResolvedAddress v6_loopback{Family::v6, "::1"};

// A resolver that gives these addresses for every host and counts its calls.
net::Resolver fixed_resolver(std::vector<ResolvedAddress> addresses, std::shared_ptr<std::atomic<int>> calls = nullptr) {
  return [addresses, calls](std::string) -> boost::asio::awaitable<runtime::Result<std::vector<ResolvedAddress>>> {
    if (calls) ++*calls;
    co_return addresses;
  };
}

// A listener whose queue is full: the kernel drops every further connection
// attempt, so a connect to it never completes.
class SilentListener {
 public:
  explicit SilentListener(bool v6) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage at{};
    socklen_t length = 0;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&at);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&at);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *a;
    }
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&at), length), 0);
    EXPECT_EQ(::listen(fd_, 0), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&at)->sin6_port : reinterpret_cast<sockaddr_in*>(&at)->sin_port);
    for (int i = 0; i < 3; ++i) {  // fill the queue
      int c = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
      ::fcntl(c, F_SETFL, O_NONBLOCK);
      ::connect(c, reinterpret_cast<sockaddr*>(&at), length);
      fillers_.push_back(c);
    }
    std::this_thread::sleep_for(50ms);  // the first handshake completes into the queue
  }
  ~SilentListener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

std::vector<unsigned char> base64_decode(const std::string& text) {
  std::vector<unsigned char> out(text.size());
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

class WebSocket : public ClientTest {
 protected:
  net::SocketSettings settings(std::vector<ResolvedAddress> addresses = {v4_loopback}) {
    auto s = net::socket_settings(net);
    s.resolve = fixed_resolver(std::move(addresses));
    return s;
  }
  tl::expected<net::Socket, net::SocketError> connect(std::string url, std::string token, net::SocketSettings s) {
    return run(net::connect_socket(std::move(url), std::move(token), std::move(s)));
  }
  std::string fail_text(std::string url, net::SocketSettings s) {
    auto r = connect(std::move(url), client_token, std::move(s));
    return r ? std::string("(it connected)") : r.error().text;
  }
  // The n-th connection once its first frame arrived.
  fake::WsConnection first_frame_of(fake::FakeService& on, std::size_t n) {
    EXPECT_TRUE(on.wait_for_websockets(
        [n](const auto& all) { return all.size() > n && !all[n].frames.empty(); }, 10s));
    return on.websockets().at(n);
  }
  std::optional<SocketItem> next_item(net::Socket& socket) { return run(socket.items().receive()); }
};

TEST_F(WebSocket, TheHandshakeHoldsFiveHeadersInOrderAndTheFirstFrameAuthenticates) {
  service.on_websocket("/ws/*", fake::WsPlan{});
  struct Row {
    std::string token;
    std::string frame;
  };
  const std::vector<Row> rows{
      {client_token, std::string(R"({"token":")") + client_token + R"(","type":"auth"})"},
      {"a\"b", R"({"token":"a\"b","type":"auth"})"},
      {"", R"({"token":"","type":"auth"})"},
      {"back\\slash\ttab \xC3\xA9", "{\"token\":\"back\\\\slash\\ttab \xC3\xA9\",\"type\":\"auth\"}"},
  };
  const std::string port = std::to_string(service.port());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto socket = connect(service.ws_origin() + "/ws/s-1/audio-stream?channels=2&live=1", rows[i].token, settings());
    ASSERT_TRUE(socket) << socket.error().text;
    auto c = first_frame_of(service, i);
    EXPECT_EQ(c.upgrade.method, "GET");
    EXPECT_EQ(c.upgrade.path, "/ws/s-1/audio-stream");
    EXPECT_EQ(c.upgrade.query, "channels=2&live=1");
    std::vector<std::string> names;
    for (const auto& h : c.upgrade.headers) names.push_back(h.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Connection", "Upgrade", "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
    EXPECT_EQ(c.upgrade.header("Host"), "127.0.0.1:" + port);
    EXPECT_EQ(c.upgrade.header("Connection"), "Upgrade");
    EXPECT_EQ(c.upgrade.header("Upgrade"), "websocket");
    EXPECT_EQ(c.upgrade.header("Sec-WebSocket-Version"), "13");
    const auto key = c.upgrade.header("Sec-WebSocket-Key").value_or("");
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(base64_decode(key).size(), 16u);
    ASSERT_FALSE(c.frames.empty());
    EXPECT_EQ(c.frames[0].kind, fake::WsFrame::Kind::text);
    EXPECT_TRUE(c.frames[0].masked);
    EXPECT_TRUE(c.frames[0].payload == rows[i].frame) << "token row " << i;  // no token in a failure message
  }
  // A new key for every connection.
  auto all = service.websockets();
  EXPECT_NE(all[0].upgrade.header("Sec-WebSocket-Key"), all[1].upgrade.header("Sec-WebSocket-Key"));
}

TEST_F(WebSocket, TheHostHeaderIsTheAuthorityAsWrittenWithoutUserInformation) {
  service.on_websocket("/ws/*", fake::WsPlan{});
  const std::string port = std::to_string(service.port());
  const std::pair<std::string, std::string> rows[] = {
      {"ws://localhost:" + port + "/ws/a", "localhost:" + port},
      {"ws://sam:secret@127.0.0.1:" + port + "/ws/b", "127.0.0.1:" + port},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    auto socket = connect(rows[i].first, "t", settings());
    ASSERT_TRUE(socket) << socket.error().text;
    EXPECT_EQ(first_frame_of(service, i).upgrade.header("Host"), rows[i].second);
  }

  fake::FakeService v6(fake::Options{.ipv4 = false, .ipv6 = true});
  v6.on_websocket("/ws/*", fake::WsPlan{});
  const std::string v6_port = std::to_string(v6.port());
  auto socket = connect("ws://[::1]:" + v6_port + "/ws/c", "t", settings({v6_loopback}));
  ASSERT_TRUE(socket) << socket.error().text;
  auto c = first_frame_of(v6, 0);
  EXPECT_EQ(c.upgrade.header("Host"), "[::1]:" + v6_port);
  EXPECT_TRUE(c.upgrade.over_ipv6);
}

TEST_F(WebSocket, WithoutAPortTheSchemesOwnIsUsedAndTheHostHeaderHasNone) {
  // Port 80 may be taken or need privileges: then only the port choice is shown.
  std::optional<fake::FakeService> on80;
  try {
    on80.emplace(fake::Options{.port = 80});
  } catch (const std::exception&) {
  }
  if (on80) {
    on80->on_websocket("/ws/*", fake::WsPlan{});
    auto socket = connect("ws://127.0.0.1/ws/s-1", "t", settings());
    ASSERT_TRUE(socket) << socket.error().text;
    EXPECT_EQ(first_frame_of(*on80, 0).upgrade.header("Host"), "127.0.0.1");
  } else {
    EXPECT_EQ(fail_text("ws://127.0.0.1/ws/s-1", settings()), "127.0.0.1:80: Connection refused");
  }
  const std::string on443 = fail_text("wss://tls.example/ws/s-1", settings());
  EXPECT_TRUE(on443.starts_with("127.0.0.1:443") || on443.starts_with("TLS with tls.example")) << on443;
}

TEST_F(WebSocket, IPv4AddressesAreTriedFirstAndEachFamilyKeepsItsOrder) {
  fake::FakeService both(fake::Options{.ipv4 = true, .ipv6 = true});
  both.on_websocket("/ws/*", fake::WsPlan{});
  const std::string port = std::to_string(both.port());
  auto first = connect("ws://localhost:" + port + "/ws/x", "t", settings({v6_loopback, v4_loopback}));
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_FALSE(first_frame_of(both, 0).upgrade.over_ipv6);

  // The refused IPv4 address is tried before the IPv6 one that answers.
  fake::FakeService v6(fake::Options{.ipv4 = false, .ipv6 = true});
  v6.on_websocket("/ws/*", fake::WsPlan{});
  const std::string v6_port = std::to_string(v6.port());
  auto second = connect("ws://localhost:" + v6_port + "/ws/x", "t",
                        settings({v6_loopback, {Family::v4, "127.0.0.2"}}));
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_TRUE(first_frame_of(v6, 0).upgrade.over_ipv6);

  // Every address refused: the error is the last one's.
  SilentListener taken(false);  // a port nobody answers on 127.0.0.2 and 127.0.0.3
  const std::string p = std::to_string(taken.port());
  EXPECT_EQ(fail_text("ws://localhost:" + p + "/ws/x", settings({{Family::v4, "127.0.0.3"}, {Family::v4, "127.0.0.2"}})),
            "127.0.0.2:" + p + ": Connection refused");
}

TEST_F(WebSocket, AnAddressThatNeverAnswersIsGivenUpAfterItsLimit) {
  SilentListener silent_v6(true);
  auto s = settings({v6_loopback});
  s.connect_limit = 300ms;
  const std::string p6 = std::to_string(silent_v6.port());
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(fail_text("ws://localhost:" + p6 + "/ws/x", s), "[::1]:" + p6 + " did not answer");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);

  // After a silent first address, a refused second one reports the refusal.
  SilentListener silent_v4(false);
  auto two = settings({v4_loopback, {Family::v4, "127.0.0.2"}});
  two.connect_limit = 300ms;
  const std::string p4 = std::to_string(silent_v4.port());
  EXPECT_EQ(fail_text("ws://localhost:" + p4 + "/ws/x", two), "127.0.0.2:" + p4 + ": Connection refused");
}

TEST_F(WebSocket, LookupsThatGiveNothingOrFailAndAddressesRefusedBeforeAnyLookup) {
  EXPECT_EQ(fail_text("ws://localhost:9/ws/x", settings({})), "no address for the host");
  auto failing = settings();
  failing.resolve = [](std::string) -> boost::asio::awaitable<runtime::Result<std::vector<ResolvedAddress>>> {
    co_return tl::unexpected(std::string("Name or service not known"));
  };
  EXPECT_EQ(fail_text("ws://localhost:9/ws/x", failing), "Name or service not known");

  auto calls = std::make_shared<std::atomic<int>>(0);
  auto counted = settings();
  counted.resolve = fixed_resolver({v4_loopback}, calls);
  for (const char* bad : {"ws://app.tessaril.example/ws/s-1/audio-stream", "ws://10.0.0.1:80/x", "not a url",
                          "http://127.0.0.1:9/x", "ws://:9/x", "ws://[]:9/x"}) {
    EXPECT_NE(fail_text(bad, counted), "(it connected)") << bad;
  }
  EXPECT_EQ(calls->load(), 0);
  EXPECT_EQ(fail_text("ws://app.tessaril.example/ws/x", counted),
            "ws: is used only for this computer; app.tessaril.example needs wss:");
}

class SecureWebSocket : public WebSocket {
 protected:
  fake::TestAuthority authority;
  net::SocketSettings trusting(std::vector<ResolvedAddress> addresses = {v4_loopback}) {
    auto s = settings(std::move(addresses));
    s.trusted_pem = authority.certificate_pem();
    return s;
  }
};

TEST_F(SecureWebSocket, AServerCertifiedByTheTrustedAuthorityIsAccepted) {
  fake::FakeService tls(fake::Options{.tls = authority.issue({"localhost", "127.0.0.1"})});
  tls.on_websocket("/ws/*", fake::WsPlan{});
  const std::string port = std::to_string(tls.port());
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    auto socket = connect("wss://" + host + ":" + port + "/ws/meeting/s-1", "t", trusting());
    ASSERT_TRUE(socket) << host << ": " << socket.error().text;
  }
  auto c = first_frame_of(tls, 0);
  EXPECT_EQ(c.upgrade.header("Host"), "localhost:" + port);
  EXPECT_EQ(c.frames[0].payload, R"({"token":"t","type":"auth"})");
  EXPECT_TRUE(first_frame_of(tls, 1).frames[0].masked);
  // The system's authorities do not know the test's.
  EXPECT_TRUE(fail_text("wss://localhost:" + port + "/ws/meeting/s-1", settings()).starts_with("TLS with localhost failed"));
}

TEST_F(SecureWebSocket, AWrongNameOrASelfSignedCertificateIsRefusedAndNoLaterAddressIsTried) {
  fake::FakeService later(fake::Options{.ipv4 = false, .ipv6 = true, .tls = authority.issue({"localhost"})});
  later.on_websocket("/ws/*", fake::WsPlan{});
  const std::uint16_t port = later.port();
  for (auto identity : {authority.issue({"other.example"}), fake::TestAuthority::self_signed({"localhost"})}) {
    fake::FakeService wrong(fake::Options{.port = port, .tls = identity});
    wrong.on_websocket("/ws/*", fake::WsPlan{});
    const std::string text =
        fail_text("wss://localhost:" + std::to_string(port) + "/ws/x", trusting({v4_loopback, v6_loopback}));
    EXPECT_TRUE(text.starts_with("TLS with localhost failed")) << text;
    EXPECT_TRUE(wrong.websockets().empty());
  }
  EXPECT_TRUE(later.websockets().empty());
  EXPECT_TRUE(later.requests().empty());
}

TEST_F(SecureWebSocket, APeerThatStallsTLSOrTheUpgradeFailsWithinItsLimit) {
  fake::FakeService stalls(fake::Options{.tls = authority.issue({"localhost"}), .stall_tls = true});
  auto s = trusting();
  s.tls_limit = 300ms;
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(fail_text("wss://localhost:" + std::to_string(stalls.port()) + "/ws/x", s),
            "TLS with localhost did not finish within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);

  service.on_websocket("/ws/*", fake::WsPlan{.answer_upgrade = false});
  auto h = settings();
  h.handshake_limit = 300ms;
  began = std::chrono::steady_clock::now();
  EXPECT_EQ(fail_text(service.ws_origin() + "/ws/x", h), "the WebSocket handshake did not finish within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

// The options this process's connected socket to `port` carries, read back
// from the kernel: the client's end is the one whose peer is that port.
struct ReadBackOptions {
  bool found = false;
  unsigned user_timeout_ms = 0;
  int no_delay = 0;
};
// This process's connected IPv4 sockets whose peer is `port`.
std::vector<int> sockets_to(std::uint16_t port) {
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = 0;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family != AF_INET) continue;
    if (ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) == port) out.push_back(fd);
  }
  return out;
}

ReadBackOptions options_of_socket_to(std::uint16_t port) {
  ReadBackOptions out;
  for (const int fd : sockets_to(port)) {
    socklen_t size = sizeof out.user_timeout_ms;
    EXPECT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &out.user_timeout_ms, &size), 0);
    size = sizeof out.no_delay;
    EXPECT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &out.no_delay, &size), 0);
    out.found = true;
  }
  return out;
}

TEST_F(WebSocket, AnAudioSocketHasAUserTimeOutAndNoDelayAndAnotherSocketNoTimeOut) {
  service.on_websocket("/ws/*", fake::WsPlan{});
  for (const bool audio : {true, false}) {
    auto s = settings();
    s.audio = audio;
    auto socket = connect(service.ws_origin() + "/ws/x", "t", s);
    ASSERT_TRUE(socket) << socket.error().text;
    const auto options = options_of_socket_to(service.port());
    ASSERT_TRUE(options.found) << "no connected socket to the fake";
    EXPECT_EQ(options.user_timeout_ms, audio ? net::audio_user_timeout_ms : 0u) << (audio ? "audio" : "other");
    EXPECT_NE(options.no_delay, 0) << (audio ? "audio" : "other");
    { auto gone = std::move(*socket); }
    ASSERT_TRUE(service.wait_for_websockets(
        [](const auto& all) { return std::all_of(all.begin(), all.end(), [](const auto& c) { return c.client_gone; }); },
        10s));
  }
}

TEST_F(WebSocket, AnOpenSocketReadsMessagesTheCloseAndTheEnd) {
  using Do = fake::WsStep::Do;
  service.on_websocket("/ws/*", [](const fake::Request&, std::size_t n) {
    fake::WsPlan plan;
    plan.steps.push_back({1, Do::send_text, "hello"});
    if (n == 0) plan.steps.push_back({1, Do::close, "  notetaker_took_over ", 4009});
    if (n == 1) plan.steps.push_back({1, Do::hang_up});
    if (n == 2) plan.steps.push_back({1, Do::close, "", std::nullopt});
    return plan;
  });
  auto socket = connect(service.ws_origin() + "/ws/x", "t", settings());
  ASSERT_TRUE(socket) << socket.error().text;
  auto text = next_item(*socket);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->kind, SocketItem::Kind::text);
  EXPECT_EQ(text->data, "hello");
  auto close = next_item(*socket);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->kind, SocketItem::Kind::close);
  EXPECT_EQ(close->code, 4009);
  EXPECT_EQ(close->reason, "  notetaker_took_over ");
  EXPECT_EQ(next_item(*socket), std::nullopt);  // nothing after the close

  auto ended = connect(service.ws_origin() + "/ws/x", "t", settings());
  ASSERT_TRUE(ended);
  EXPECT_EQ(next_item(*ended)->kind, SocketItem::Kind::text);
  EXPECT_EQ(next_item(*ended)->kind, SocketItem::Kind::end);

  auto no_code = connect(service.ws_origin() + "/ws/x", "t", settings());
  ASSERT_TRUE(no_code);
  EXPECT_EQ(next_item(*no_code)->kind, SocketItem::Kind::text);
  auto bare = next_item(*no_code);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->kind, SocketItem::Kind::close);
  EXPECT_EQ(bare->code, std::nullopt);
}

TEST_F(WebSocket, AMessageOverTheLimitFailsTheConnectionWithAClearError) {
  using Do = fake::WsStep::Do;
  struct Row {
    std::size_t bytes;
    bool read;
  };
  const std::vector<Row> rows = {{1, true}, {net::socket_message_limit, true}, {net::socket_message_limit + 1, false},
                                 {4 * net::socket_message_limit, false}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.bytes);
    service.on_websocket("/ws/*", fake::WsPlan{.steps = {{1, Do::send_text, std::string(row.bytes, 'm')},
                                                         {1, Do::send_text, "after"}}});
    auto socket = connect(service.ws_origin() + "/ws/x", "t", settings());
    ASSERT_TRUE(socket) << socket.error().text;
    auto first = next_item(*socket);
    ASSERT_TRUE(first);
    if (row.read) {
      EXPECT_EQ(first->kind, SocketItem::Kind::text);
      EXPECT_EQ(first->data.size(), row.bytes);
      auto after = next_item(*socket);
      ASSERT_TRUE(after);
      EXPECT_EQ(after->data, "after");
      continue;
    }
    EXPECT_EQ(first->kind, SocketItem::Kind::error);
    EXPECT_EQ(first->data, "the service sent a message larger than 1 MiB");
    EXPECT_EQ(next_item(*socket), std::nullopt) << "nothing is read after it";
    // The program failed the connection ("message too big").
    ASSERT_TRUE(service.wait_for_websockets([i](const auto& all) { return all.size() > i && all[i].client_gone; }, 10s));
    const auto frames = service.websockets()[i].frames;
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().kind, fake::WsFrame::Kind::close);
    EXPECT_EQ(frames.back().code, std::optional<std::uint16_t>(1009));
  }
}

// Bytes the kernel holds for the socket that the program has not read.
int unread_bytes(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

TEST_F(WebSocket, WhileNobodyTakesItemsTheSocketStopsReadingAndLosesNothing) {
  using Do = fake::WsStep::Do;
  constexpr std::size_t messages = 64;
  constexpr std::size_t each = 256 * 1024;  // 16 MiB in all, far more than the item channel may hold
  auto message = [](std::size_t n) { return std::to_string(n) + ":" + std::string(each, static_cast<char>('a' + n % 26)); };
  fake::WsPlan plan;
  for (std::size_t n = 0; n < messages; ++n) plan.steps.push_back({1, Do::send_text, message(n)});
  service.on_websocket("/ws/*", plan);
  auto socket = connect(service.ws_origin() + "/ws/x", "t", settings());
  ASSERT_TRUE(socket) << socket.error().text;
  const auto fds = sockets_to(service.port());
  ASSERT_EQ(fds.size(), 1u);
  // The reader stops: what the service sent stays in the kernel, unread, and stays there.
  int last = -1;
  int steady = 0;
  EXPECT_TRUE(eventually([&] {
    const int now = unread_bytes(fds[0]);
    steady = now > 0 && now == last ? steady + 1 : 0;
    last = now;
    return steady >= 100;  // some 200 ms of polls
  }, 10s)) << "unread bytes: " << last;
  for (std::size_t n = 0; n < messages; ++n) {
    auto item = next_item(*socket);
    ASSERT_TRUE(item) << n;
    ASSERT_EQ(item->kind, SocketItem::Kind::text) << n;
    ASSERT_TRUE(item->data == message(n)) << "message " << n << " whole and in order";
  }
}

TEST_F(WebSocket, ACloseThatFindsTheItemChannelFullFollowsTheMessagesBeforeIt) {
  using Do = fake::WsStep::Do;
  const std::size_t messages = net::socket_queue_items + 4;
  fake::WsPlan plan;
  for (std::size_t n = 0; n < messages; ++n) plan.steps.push_back({1, Do::send_text, std::to_string(n)});
  plan.steps.push_back({1, Do::close, "meeting_deleted", 4003});
  service.on_websocket("/ws/*", plan);
  auto socket = connect(service.ws_origin() + "/ws/x", "t", settings());
  ASSERT_TRUE(socket) << socket.error().text;
  // Four taken: the rest fill the channel again, and then the close frame is read.
  for (std::size_t n = 0; n < 4; ++n) {
    auto item = next_item(*socket);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->data, std::to_string(n));
  }
  ASSERT_TRUE(service.wait_for_websockets([](const auto& all) { return all[0].client_gone; }, 10s))
      << "the program answered the close";
  for (std::size_t n = 4; n < messages; ++n) {
    auto item = next_item(*socket);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->data, std::to_string(n));
  }
  auto close = next_item(*socket);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->kind, SocketItem::Kind::close);
  EXPECT_EQ(close->code, 4003);
  EXPECT_EQ(close->reason, "meeting_deleted");
  EXPECT_EQ(next_item(*socket), std::nullopt);
}

TEST_F(WebSocket, ACloseFromTheProgramIsAFrameWithoutACode) {
  service.on_websocket("/ws/*", fake::WsPlan{});
  auto socket = connect(service.ws_origin() + "/ws/x", "t", settings());
  ASSERT_TRUE(socket);
  ASSERT_TRUE(run(socket->send_binary(std::string(16000, '\x05'))));
  run(socket->close());
  { auto gone = std::move(*socket); }  // let go at once: the close still goes out
  ASSERT_TRUE(service.wait_for_websockets([](const auto& all) { return all.size() == 1 && all[0].client_gone; }, 10s));
  auto c = service.websockets()[0];
  ASSERT_EQ(c.frames.size(), 3u);
  EXPECT_EQ(c.frames[1].kind, fake::WsFrame::Kind::binary);
  EXPECT_EQ(c.frames[1].payload, std::string(16000, '\x05'));
  EXPECT_EQ(c.frames[2].kind, fake::WsFrame::Kind::close);
  EXPECT_EQ(c.frames[2].code, std::nullopt);
}

}  // namespace
}  // namespace tessaril::test
