// The one translation unit with Boost.Beast's WebSocket client and Asio's TLS.
#include "service/net/websocket.h"

#include "runtime/json.h"
#include "runtime/run_on.h"
#include "service/net/url_parts.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tessaril::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

tl::unexpected<SocketError> fail(std::string text) { return tl::unexpected(SocketError{std::move(text)}); }

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// The parts of a socket address that the connection needs.
struct SocketAddress {
  std::string scheme;     // "ws" or "wss"
  std::string host;       // without brackets
  std::string authority;  // the Host header: the host as written, and ":port" when one is written
  std::uint16_t port = 0;
  std::string target;     // path and query
};

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, 0) != CURLUE_OK) return std::nullopt;
  std::string text(out);
  curl_free(out);
  return text;
}

tl::expected<SocketAddress, SocketError> read_address(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail("the socket address holds a NUL byte");
  std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
  if (!u) return fail("out of memory");
  std::string copy(text);
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return fail(std::string("the socket address is not a URL: ") + curl_url_strerror(rc));
  SocketAddress a;
  a.scheme = url_part(u.get(), CURLUPART_SCHEME).value_or("");
  for (auto& c : a.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (a.scheme != "ws" && a.scheme != "wss") return fail("the socket address is not a ws or wss URL");
  const std::string written_host = url_part(u.get(), CURLUPART_HOST).value_or("");
  a.host = written_host;
  while (!a.host.empty() && a.host.front() == '[') a.host.erase(0, 1);
  while (!a.host.empty() && a.host.back() == ']') a.host.pop_back();
  if (a.host.empty()) return fail("the socket address has no host");
  a.authority = written_host;
  if (auto port = url_part(u.get(), CURLUPART_PORT)) {
    unsigned long number = std::strtoul(port->c_str(), nullptr, 10);
    if (number == 0 || number > 65535) return fail("the socket address has no usable port");
    a.port = static_cast<std::uint16_t>(number);
    a.authority += ":" + *port;
  } else {
    a.port = a.scheme == "wss" ? 443 : 80;
  }
  a.target = url_part(u.get(), CURLUPART_PATH).value_or("/");
  if (a.target.empty()) a.target = "/";
  if (auto query = url_part(u.get(), CURLUPART_QUERY)) a.target += "?" + *query;
  return a;
}

std::string address_text(const ResolvedAddress& address, std::uint16_t port) {
  if (address.family == Family::v6) return "[" + address.text + "]:" + std::to_string(port);
  return address.text + ":" + std::to_string(port);
}

// Closes a socket when a limit passes, unless disarmed first. Everything
// runs on the connection's strand; a wait that ended just before the disarm
// finds it disarmed and leaves the socket alone.
class Watchdog {
 public:
  explicit Watchdog(const Strand& strand) : state_(std::make_shared<State>(strand)) {}
  ~Watchdog() { disarm(); }
  void arm(std::chrono::milliseconds limit, tcp::socket& socket) {
    state_->fired = false;
    state_->armed = true;
    state_->timer.expires_after(limit);
    state_->timer.async_wait([s = state_, &socket](boost::system::error_code ec) {
      if (ec || !s->armed) return;
      s->fired = true;
      boost::system::error_code ignored;
      socket.close(ignored);
    });
  }
  void disarm() {
    state_->armed = false;
    state_->timer.cancel();
  }
  bool fired() const { return state_->fired; }

 private:
  struct State {
    explicit State(const Strand& strand) : timer(strand) {}
    asio::steady_timer timer;
    bool armed = false;
    bool fired = false;
  };
  std::shared_ptr<State> state_;
};

void set_audio_options(tcp::socket& socket) {
  boost::system::error_code ec;
  socket.set_option(asio::socket_base::send_buffer_size(audio_send_buffer_bytes), ec);
  unsigned timeout = audio_user_timeout_ms;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}

// A TCP connection to one address, within the limit.
asio::awaitable<tl::expected<tcp::socket, SocketError>> connect_one(const Strand& strand, const ResolvedAddress& address,
                                                                    std::uint16_t port, const SocketSettings& settings) {
  const std::string where = address_text(address, port);
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(address.text, ec);
  if (ec) co_return fail(where + ": " + ec.message());
  tcp::endpoint endpoint(ip, port);
  tcp::socket socket(strand);
  socket.open(endpoint.protocol(), ec);
  if (ec) co_return fail(where + ": " + ec.message());
  if (settings.audio) set_audio_options(socket);
  Watchdog watchdog(strand);
  watchdog.arm(settings.connect_limit, socket);
  auto [connect_ec] = co_await socket.async_connect(endpoint, tuple_awaitable);
  watchdog.disarm();
  if (watchdog.fired()) co_return fail(where + " did not answer");
  if (connect_ec) co_return fail(where + ": " + connect_ec.message());
  socket.set_option(tcp::no_delay(true), ec);  // a failure leaves the default
  co_return std::move(socket);
}

// The opening handshake request holds exactly these headers, in this order.
auto handshake_decorator(std::string authority) {
  return websocket::stream_base::decorator([authority](websocket::request_type& request) {
    const std::string key(request[http::field::sec_websocket_key]);
    request.clear();
    request.insert(http::field::host, authority);
    request.insert(http::field::connection, "Upgrade");
    request.insert(http::field::upgrade, "websocket");
    request.insert(http::field::sec_websocket_version, "13");
    request.insert(http::field::sec_websocket_key, key);
  });
}

template <typename Ws>
tcp::socket& lowest(Ws& ws) {
  return beast::get_lowest_layer(ws);
}

// One open connection: the reader runs on the strand and fills the item channel.
template <typename Ws>
class Connection final : public SocketLink {
 public:
  struct Shared : std::enable_shared_from_this<Shared> {
    template <typename... Args>
    Shared(Strand s, std::shared_ptr<ssl::context> c, std::chrono::milliseconds limit, Args&&... args)
        : strand(std::move(s)), tls(std::move(c)), ws(std::forward<Args>(args)...), send_limit(limit) {}
    Strand strand;
    std::shared_ptr<ssl::context> tls;  // outlives the TLS stream that uses it
    Ws ws;
    std::chrono::milliseconds send_limit;
    std::optional<runtime::Sender<SocketItem>> items;
    bool close_reported = false;
    std::optional<SocketItem> close_held;  // the peer's close met a full channel: it follows when there is room
    bool closing = false;  // a close handshake runs and may finish after the link is gone

    // Waits for room in the item channel; false once the socket's reader is gone.
    static asio::awaitable<bool> push(std::shared_ptr<Shared> self, SocketItem item) {
      if (!self->items) co_return false;
      auto sending = self->items->send(std::move(item));  // named: the co_await rule
      co_return co_await std::move(sending) == runtime::SendResult::sent;
    }

    void start_reading(runtime::Sender<SocketItem> sender) {
      items.emplace(std::move(sender));
      ws.read_message_max(socket_message_limit);
      // Bounds the close handshake (the peer's or ours) too: a peer that
      // never ends the connection after it cannot hold the reader.
      websocket::stream_base::timeout limits{};
      limits.handshake_timeout = send_limit;
      limits.idle_timeout = websocket::stream_base::none();
      limits.keep_alive_pings = false;
      ws.set_option(limits);
      // The peer's close frame is reported as it arrives, before the library
      // answers it and waits for the peer to end the connection.
      ws.control_callback([weak = this->weak_from_this()](websocket::frame_type kind, beast::string_view) {
        auto self = weak.lock();
        if (!self || kind != websocket::frame_type::close) return;
        self->report_close();
      });
      asio::co_spawn(strand, read_loop(this->shared_from_this()), asio::detached);
    }

    void report_close() {
      if (close_reported) return;
      close_reported = true;
      const auto& reason = ws.reason();
      SocketItem item{SocketItem::Kind::close, {}, std::nullopt, std::string(reason.reason.data(), reason.reason.size())};
      if (reason.code != websocket::close_code::none) item.code = reason.code;
      // Told at once when there is room; otherwise once the read ends.
      if (items && items->try_send(item) == runtime::SendResult::full) close_held = std::move(item);
    }

    static asio::awaitable<void> read_loop(std::shared_ptr<Shared> self) {
      beast::flat_buffer buffer;
      for (;;) {
        auto [ec, n] = co_await self->ws.async_read(buffer, tuple_awaitable);
        if (ec) {
          std::optional<SocketItem> last;
          if (ec == websocket::error::closed) {
            self->report_close();
          } else if (ec == websocket::error::message_too_big) {
            // The library failed the connection; the reader hears why.
            last = SocketItem{SocketItem::Kind::error,
                              "the service sent a message larger than " + std::to_string(socket_message_limit >> 20) +
                                  " MiB",
                              std::nullopt, {}};
          } else if (self->close_reported) {
            // the close was told already; what its teardown met does not matter
          } else if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
            last = SocketItem{SocketItem::Kind::end, {}, std::nullopt, {}};
          } else {
            last = SocketItem{SocketItem::Kind::error, ec.message(), std::nullopt, {}};
          }
          if (self->close_held) last = std::exchange(self->close_held, std::nullopt);
          if (last) {
            auto pushing = push(self, std::move(*last));  // named: the co_await rule
            (void)co_await std::move(pushing);
          }
          break;
        }
        const bool text = self->ws.got_text();
        auto pushing = push(self, SocketItem{text ? SocketItem::Kind::text : SocketItem::Kind::binary,
                                             beast::buffers_to_string(buffer.data()), std::nullopt, {}});
        buffer.consume(buffer.size());
        if (!co_await std::move(pushing)) break;  // nobody reads any more
      }
      self->items.reset();  // the item channel ends here
    }

    static asio::awaitable<tl::expected<void, SocketError>> send_on_strand(std::shared_ptr<Shared> self, bool text,
                                                                           std::string bytes) {
      if (self->closing) co_return fail("the socket is closing");
      Watchdog watchdog(self->strand);
      watchdog.arm(self->send_limit, lowest(self->ws));
      self->ws.text(text);
      auto [ec, n] = co_await self->ws.async_write(asio::buffer(bytes), tuple_awaitable);
      watchdog.disarm();
      if (watchdog.fired()) co_return fail("the send did not finish within " + limit_text(self->send_limit));
      if (ec) co_return fail("sending failed: " + ec.message());
      co_return tl::expected<void, SocketError>();
    }

    static asio::awaitable<void> close_on_strand(std::shared_ptr<Shared> self) {
      if (self->closing) co_return;
      self->closing = true;
      // Runs on after the caller has let the socket go; bounded by the send limit.
      auto finish = [](std::shared_ptr<Shared> self) -> asio::awaitable<void> {
        Watchdog watchdog(self->strand);
        watchdog.arm(self->send_limit, lowest(self->ws));
        co_await self->ws.async_close(websocket::close_reason{}, tuple_awaitable);
        watchdog.disarm();
        boost::system::error_code ignored;
        lowest(self->ws).close(ignored);
      };
      asio::co_spawn(self->strand, finish(self), asio::detached);
    }

    void drop() {
      asio::post(strand, [self = this->shared_from_this()] {
        if (self->closing) return;  // the close handshake ends the connection itself
        boost::system::error_code ignored;
        lowest(self->ws).close(ignored);
      });
    }
  };

  explicit Connection(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~Connection() override { shared_->drop(); }

  asio::awaitable<tl::expected<void, SocketError>> send(bool text, std::string bytes) override {
    auto job = Shared::send_on_strand(shared_, text, std::move(bytes));
    auto running = runtime::run_on(shared_->strand, std::move(job));  // named: the co_await rule
    co_return co_await std::move(running);
  }
  asio::awaitable<void> close() override {
    auto job = Shared::close_on_strand(shared_);
    auto running = runtime::run_on(shared_->strand, std::move(job));  // named: the co_await rule
    co_await std::move(running);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

using PlainWs = websocket::stream<tcp::socket, false>;
using TlsWs = websocket::stream<ssl::stream<tcp::socket>, false>;

// TLS (for wss) and the opening handshake on a connected socket.
asio::awaitable<tl::expected<Socket, SocketError>> handshake(const Strand& strand, tcp::socket socket,
                                                             const SocketAddress& address,
                                                             const SocketSettings& settings) {
  auto [tx, rx] = runtime::make_channel<SocketItem>(strand, socket_queue_items);
  auto finish = [&](auto& shared) -> asio::awaitable<tl::expected<void, SocketError>> {
    auto& ws = shared->ws;
    ws.set_option(handshake_decorator(address.authority));
    Watchdog watchdog(strand);
    watchdog.arm(settings.handshake_limit, lowest(ws));
    auto [ec] = co_await ws.async_handshake(address.authority, address.target, tuple_awaitable);
    watchdog.disarm();
    if (watchdog.fired())
      co_return fail("the WebSocket handshake did not finish within " + limit_text(settings.handshake_limit));
    if (ec) co_return fail("the WebSocket handshake failed: " + ec.message());
    co_return tl::expected<void, SocketError>();
  };

  if (address.scheme == "ws") {
    using Link = Connection<PlainWs>;
    auto shared = std::make_shared<Link::Shared>(strand, nullptr, settings.send_limit, std::move(socket));
    auto finishing = finish(shared);  // named: see the co_await rule in runtime/runtime.h
    auto done = co_await std::move(finishing);
    if (!done) co_return tl::unexpected(done.error());
    shared->start_reading(std::move(tx));
    co_return Socket(std::make_unique<Link>(std::move(shared)), std::move(rx));
  }

  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_verify_mode(ssl::verify_peer);
  if (settings.trusted_pem) context->add_certificate_authority(asio::buffer(*settings.trusted_pem), ec);
  else context->set_default_verify_paths(ec);
  if (ec) co_return fail("TLS could not be set up: " + ec.message());
  using Link = Connection<TlsWs>;
  auto shared = std::make_shared<Link::Shared>(strand, context, settings.send_limit, std::move(socket), *context);
  SSL* native = shared->ws.next_layer().native_handle();
  if (is_ip_literal(address.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), address.host.c_str());
  } else {
    SSL_set_tlsext_host_name(native, address.host.c_str());  // SNI
    SSL_set1_host(native, address.host.c_str());
  }
  {
    Watchdog watchdog(strand);
    watchdog.arm(settings.tls_limit, lowest(shared->ws));
    auto [tls_ec] = co_await shared->ws.next_layer().async_handshake(ssl::stream_base::client, tuple_awaitable);
    watchdog.disarm();
    if (watchdog.fired()) co_return fail("TLS with " + address.host + " did not finish within " + limit_text(settings.tls_limit));
    if (tls_ec) {
      std::string why = tls_ec.message();
      const long verdict = SSL_get_verify_result(native);
      if (verdict != X509_V_OK) why += " (" + std::string(X509_verify_cert_error_string(verdict)) + ")";
      co_return fail("TLS with " + address.host + " failed: " + why);
    }
  }
  auto finishing = finish(shared);
  auto done = co_await std::move(finishing);
  if (!done) co_return tl::unexpected(done.error());
  shared->start_reading(std::move(tx));
  co_return Socket(std::make_unique<Link>(std::move(shared)), std::move(rx));
}

asio::awaitable<tl::expected<Socket, SocketError>> open_on_strand(Strand strand, std::string text, SocketSettings settings) {
  auto address = read_address(text);
  if (!address) co_return tl::unexpected(address.error());
  // Plain sockets carry the token in their first frame: only to this computer.
  if (address->scheme == "ws" && !is_loopback_host(address->host))
    co_return fail("ws: is used only for this computer; " + address->host + " needs wss:");
  if (!settings.resolve) co_return fail("no resolver");
  auto lookup = settings.resolve(address->host);  // named: see the co_await rule in runtime/runtime.h
  auto found = co_await std::move(lookup);
  if (!found) co_return fail(found.error());
  const auto addresses = order_ipv4_first(std::move(*found));
  std::optional<SocketError> last;
  for (const auto& candidate : addresses) {
    auto connecting = connect_one(strand, candidate, address->port, settings);
    auto socket = co_await std::move(connecting);
    if (!socket) {
      last = socket.error();
      continue;
    }
    // The first address that connects decides; later ones are not tried.
    auto shaking = handshake(strand, std::move(*socket), *address, settings);
    co_return co_await std::move(shaking);
  }
  if (last) co_return tl::unexpected(*last);
  co_return fail("no address for the host");
}

}  // namespace

Socket::Socket(std::unique_ptr<SocketLink> link, runtime::Receiver<SocketItem> items)
    : link_(std::move(link)), items_(std::move(items)) {}
Socket::Socket(Socket&&) noexcept = default;
Socket& Socket::operator=(Socket&&) noexcept = default;
Socket::~Socket() = default;

asio::awaitable<tl::expected<void, SocketError>> Socket::send_text(std::string text) {
  if (!link_) co_return fail("the socket is not open");
  auto sending = link_->send(true, std::move(text));  // named: see the co_await rule in runtime/runtime.h
  co_return co_await std::move(sending);
}
asio::awaitable<tl::expected<void, SocketError>> Socket::send_binary(std::string bytes) {
  if (!link_) co_return fail("the socket is not open");
  auto sending = link_->send(false, std::move(bytes));
  co_return co_await std::move(sending);
}
asio::awaitable<void> Socket::close() {
  if (!link_) co_return;
  auto closing = link_->close();
  co_await std::move(closing);
}
runtime::Receiver<SocketItem>& Socket::items() { return items_; }

SocketSettings socket_settings(const NetContext& context) {
  SocketSettings settings;
  settings.resolve = [context](std::string host) -> asio::awaitable<runtime::Result<std::vector<ResolvedAddress>>> {
    auto lookup = resolve_ipv4_first(context, std::move(host));  // named: see the co_await rule in runtime/runtime.h
    co_return co_await std::move(lookup);
  };
  return settings;
}

std::string auth_frame(std::string_view token) {
  json::Json frame = json::Json::object();
  frame["token"] = std::string(token);
  frame["type"] = "auth";
  return json::dump_compact(frame);
}

asio::awaitable<tl::expected<Socket, SocketError>> open_socket(std::string address, SocketSettings settings) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto job = open_on_strand(strand, std::move(address), std::move(settings));
  auto running = runtime::run_on(strand, std::move(job));  // named: the co_await rule
  co_return co_await std::move(running);
}

asio::awaitable<tl::expected<Socket, SocketError>> connect_socket(std::string address, std::string token,
                                                                  SocketSettings settings) {
  auto opening = open_socket(std::move(address), std::move(settings));  // named: see runtime/runtime.h
  auto opened = co_await std::move(opening);
  if (!opened) co_return tl::unexpected(opened.error());
  auto sending = opened->send_text(auth_frame(token));
  auto sent = co_await std::move(sending);
  if (!sent) co_return tl::unexpected(sent.error());  // the socket is let go
  co_return std::move(*opened);
}

SocketConnector socket_connector(SocketSettings settings) {
  return [settings](std::string address, std::string token) -> asio::awaitable<tl::expected<Socket, SocketError>> {
    auto connecting = connect_socket(std::move(address), std::move(token), settings);  // named: see runtime/runtime.h
    co_return co_await std::move(connecting);
  };
}

}  // namespace tessaril::net
