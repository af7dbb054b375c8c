// The fake service: HTTP on Boost.Beast over Asio coroutines, optionally under
// TLS, and WebSocket sessions whose framing is written here by hand (so the
// client's own framing is checked by a second implementation), all of it on
// one thread that the FakeService owns.
#include "fake_service/fake_service.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>

namespace tessaril::fake {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t body_limit_bytes = 64 * 1024 * 1024;

bool same_text_any_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct Rule {
  std::string method;
  std::string path;
  std::vector<Handler> answers;  // in turn, the last one repeats
  std::size_t next = 0;

  bool matches(const Request& r) const {
    // A GET rule answers HEAD too, as HTTP servers do (the offline page probes the portal so).
    if (method != "*" && method != r.method && !(method == "GET" && r.method == "HEAD")) return false;
    if (!path.empty() && path.back() == '*') return r.path.starts_with(std::string_view(path).substr(0, path.size() - 1));
    return path == r.path;
  }
};

bool path_matches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*') return path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
  return pattern == path;
}

struct WsRule {
  std::string path;
  WsPlanner planner;
  std::size_t count = 0;
};

bool contains_token_any_case(std::string_view value, std::string_view token) {
  std::string lower(value);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(token) != std::string::npos;
}

std::string websocket_accept(std::string_view key) {
  std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

// A server frame (never masked).
std::string encode_frame(std::uint8_t opcode, std::string_view payload) {
  std::string out;
  out.push_back(static_cast<char>(0x80 | opcode));
  const std::size_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n < 65536) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xff));
  } else {
    out.push_back(static_cast<char>(127));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xff));
  }
  out.append(payload);
  return out;
}

std::string close_payload(const std::optional<std::uint16_t>& code, std::string_view reason) {
  std::string out;
  if (!code) return out;
  out.push_back(static_cast<char>(*code >> 8));
  out.push_back(static_cast<char>(*code & 0xff));
  out.append(reason);
  return out;
}

// Something the fake holds open and can close: a plain or a TLS connection.
struct Link {
  virtual ~Link() = default;
  virtual tcp::socket& socket() = 0;
};
template <typename Stream>
struct LinkOf final : Link {
  template <typename... Args>
  explicit LinkOf(Args&&... args) : stream(std::forward<Args>(args)...) {}
  Stream stream;
  tcp::socket& socket() override {
    if constexpr (std::is_same_v<Stream, tcp::socket>) return stream;
    else return stream.next_layer();
  }
};

// The live side of a WebSocket session, which a test may act on.
struct WsSessionBase {
  virtual ~WsSessionBase() = default;
  virtual void act(const WsStep& step) = 0;
};

}  // namespace

std::size_t WsConnection::binary_count() const {
  return static_cast<std::size_t>(
      std::count_if(frames.begin(), frames.end(), [](const WsFrame& f) { return f.kind == WsFrame::Kind::binary; }));
}

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& h : headers)
    if (same_text_any_case(h.name, name)) return h.value;
  return std::nullopt;
}

Answer Answer::bytes(unsigned status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

Answer Answer::json(unsigned status, std::string body) {
  Answer a;
  a.status = status;
  a.headers.push_back({"Content-Type", "application/json"});
  a.body = std::move(body);
  return a;
}

Answer Answer::close() {
  Answer a;
  a.close_without_answer = true;
  return a;
}

struct FakeService::Impl {
  Options options;
  asio::io_context io;
  std::thread thread;
  std::uint16_t port = 0;

  std::optional<asio::ssl::context> tls;

  // Touched only on the server's thread.
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::vector<std::weak_ptr<Link>> connections;
  std::vector<std::shared_ptr<Link>> held;  // stalled connections, kept open until close_all
  std::map<std::size_t, std::weak_ptr<WsSessionBase>> sessions;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<Rule> rules;
  std::vector<WsRule> ws_rules;
  std::vector<Request> requests;
  std::vector<WsConnection> websockets;
  std::function<void(const Request&)> observer;
  std::function<void(const Request&, const WsFrame&)> ws_observer;
  bool listening = false;

  template <typename Fn>
  auto on_server(Fn fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }

  // Binds the listeners on `port` (0: a free one); true when all wanted ones were bound.
  bool bind(std::uint16_t wanted) {
    acceptors.clear();
    boost::system::error_code ec;
    std::uint16_t bound = wanted;
    auto open_one = [&](const asio::ip::address& address) -> bool {
      auto acceptor = std::make_shared<tcp::acceptor>(io);
      tcp::endpoint endpoint(address, bound);
      acceptor->open(endpoint.protocol(), ec);
      if (ec) return false;
      acceptor->set_option(asio::socket_base::reuse_address(true), ec);
      if (address.is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
      acceptor->bind(endpoint, ec);
      if (ec) return false;
      acceptor->listen(asio::socket_base::max_listen_connections, ec);
      if (ec) return false;
      bound = acceptor->local_endpoint().port();
      acceptors.push_back(std::move(acceptor));
      return true;
    };
    if (options.ipv4 && !open_one(asio::ip::make_address("127.0.0.1"))) return false;
    if (options.ipv6 && !open_one(asio::ip::make_address("::1"))) return false;
    port = bound;
    return true;
  }

  void accept_all() {
    for (auto& acceptor : acceptors) asio::co_spawn(io, accept_loop(acceptor), asio::detached);
  }

  void close_all() {
    boost::system::error_code ec;
    for (auto& acceptor : acceptors) acceptor->close(ec);
    acceptors.clear();
    for (auto& weak : connections)
      if (auto link = weak.lock()) {
        link->socket().shutdown(tcp::socket::shutdown_both, ec);
        link->socket().close(ec);
      }
    connections.clear();
    held.clear();
  }

  asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor) {
    const bool v6 = acceptor->local_endpoint().address().is_v6();
    for (;;) {
      tcp::socket socket(io);
      auto [ec] = co_await acceptor->async_accept(socket, tuple_awaitable);
      if (ec) co_return;  // closed
      if (options.receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(options.receive_buffer), ec);
      std::erase_if(connections, [](const auto& w) { return w.expired(); });
      if (tls) {
        auto link = std::make_shared<LinkOf<asio::ssl::stream<tcp::socket>>>(std::move(socket), *tls);
        connections.push_back(link);
        asio::co_spawn(io, serve_tls(link, v6), asio::detached);
      } else {
        auto link = std::make_shared<LinkOf<tcp::socket>>(std::move(socket));
        connections.push_back(link);
        asio::co_spawn(io, serve(link, link->stream, v6), asio::detached);
      }
    }
  }

  asio::awaitable<void> serve_tls(std::shared_ptr<LinkOf<asio::ssl::stream<tcp::socket>>> link, bool v6) {
    if (options.stall_tls) {
      // Take whatever the client sends and never answer it.
      char sink[4096];
      for (;;) {
        auto [ec, n] = co_await link->socket().async_read_some(asio::buffer(sink), tuple_awaitable);
        if (ec) co_return;
      }
    }
    auto [ec] = co_await link->stream.async_handshake(asio::ssl::stream_base::server, tuple_awaitable);
    if (ec) co_return;
    co_await serve(link, link->stream, v6);
  }

  Handler pick(const Request& request) {
    std::lock_guard lock(mutex);
    for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
      if (!rule->matches(request)) continue;
      std::size_t i = std::min(rule->next, rule->answers.size() - 1);
      if (rule->next < rule->answers.size()) ++rule->next;
      return rule->answers[i];
    }
    return [](const Request&) { return Answer::json(404, R"({"detail":"Not Found"})"); };
  }

  void record(const Request& request) {
    std::function<void(const Request&)> watch;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      watch = observer;
    }
    arrived.notify_all();
    if (watch) watch(request);
  }

  asio::awaitable<void> pause(std::chrono::milliseconds length) {
    if (length.count() <= 0) co_return;
    asio::steady_timer timer(io, length);
    co_await timer.async_wait(tuple_awaitable);
  }

  template <typename Stream>
  asio::awaitable<void> serve(std::shared_ptr<Link> link, Stream& stream, bool v6) {
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(body_limit_bytes);
      auto [read_ec, read_n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
      if (read_ec) co_return;
      auto& message = parser.get();

      Request request;
      request.method = std::string(message.method_string());
      std::string_view target = message.target();
      auto question = target.find('?');
      request.path = std::string(target.substr(0, question));
      if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
      for (const auto& field : message) request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
      request.body = std::move(message.body());
      request.over_ipv6 = v6;
      record(request);

      if (auto upgrade = request.header("Upgrade"); upgrade && contains_token_any_case(*upgrade, "websocket")) {
        if (auto rule = take_ws_plan(request)) {
          co_await websocket_session(link, stream, buffer, std::move(request), std::move(*rule));
          co_return;
        }
      }

      Answer answer = pick(request)(request);
      co_await pause(answer.delay);
      boost::system::error_code ec;
      if (answer.close_without_answer) {
        link->socket().shutdown(tcp::socket::shutdown_both, ec);
        link->socket().close(ec);
        co_return;
      }

      http::response<http::string_body> response{static_cast<http::status>(answer.status), message.version()};
      for (const auto& h : answer.headers) response.insert(h.name, h.value);
      response.body() = std::move(answer.body);
      response.keep_alive(message.keep_alive() && answer.announce_length);
      response.prepare_payload();
      // The head of a HEAD answer announces the body that a GET would get, which is not sent.
      if (request.method == "HEAD") {
        response.body().clear();
        answer.body_delay = {};
        answer.piece_bytes = 0;
        answer.break_off_after.reset();
      }
      if (!answer.announce_length) response.erase(http::field::content_length);

      if (answer.piece_bytes > 0 || answer.break_off_after || !answer.announce_length) {
        http::response_serializer<http::string_body> serializer(response);
        auto [head_ec, head_n] = co_await http::async_write_header(stream, serializer, tuple_awaitable);
        if (head_ec) co_return;
        co_await pause(answer.body_delay);
        const std::string& body = response.body();
        const std::size_t end = std::min(body.size(), answer.break_off_after.value_or(body.size()));
        const std::size_t piece = answer.piece_bytes > 0 ? answer.piece_bytes : end;
        for (std::size_t at = 0; at < end; at += piece) {
          if (at > 0) co_await pause(answer.piece_delay);
          const std::size_t n = std::min(piece, end - at);
          auto [piece_ec, piece_n] = co_await asio::async_write(stream, asio::buffer(body.data() + at, n), tuple_awaitable);
          if (piece_ec) co_return;
        }
        if (end < body.size()) {
          link->socket().shutdown(tcp::socket::shutdown_both, ec);
          link->socket().close(ec);
          co_return;
        }
      } else if (answer.body_delay.count() > 0) {
        http::response_serializer<http::string_body> serializer(response);
        auto [head_ec, head_n] = co_await http::async_write_header(stream, serializer, tuple_awaitable);
        if (head_ec) co_return;
        co_await pause(answer.body_delay);
        auto [body_ec, body_n] = co_await http::async_write(stream, serializer, tuple_awaitable);
        if (body_ec) co_return;
      } else {
        auto [write_ec, write_n] = co_await http::async_write(stream, response, tuple_awaitable);
        if (write_ec) co_return;
      }
      if (!response.keep_alive()) {
        link->socket().shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
    }
  }

  struct WsStart {
    WsPlan plan;
    std::size_t index;  // in `websockets`
  };

  std::optional<WsStart> take_ws_plan(const Request& request) {
    WsPlanner planner;
    std::size_t nth = 0;
    {
      std::lock_guard lock(mutex);
      for (auto rule = ws_rules.rbegin(); rule != ws_rules.rend(); ++rule) {
        if (!path_matches(rule->path, request.path)) continue;
        planner = rule->planner;
        nth = rule->count++;
        break;
      }
    }
    if (!planner) return std::nullopt;
    WsPlan plan = planner(request, nth);
    std::lock_guard lock(mutex);
    websockets.push_back(WsConnection{request, {}, false, false});
    return WsStart{std::move(plan), websockets.size() - 1};
  }

  template <typename Fn>
  void update_ws(std::size_t index, Fn fn) {
    {
      std::lock_guard lock(mutex);
      fn(websockets[index]);
    }
    arrived.notify_all();
  }

  template <typename Stream>
  struct WsSession final : WsSessionBase, std::enable_shared_from_this<WsSession<Stream>> {
    Impl& impl;
    std::shared_ptr<Link> link;
    Stream& stream;
    std::size_t index;
    std::deque<std::string> outbox;
    bool writing = false;
    bool reading = true;      // false once stalled or gone
    bool sent_close = false;
    bool gone = false;

    WsSession(Impl& i, std::shared_ptr<Link> l, Stream& s, std::size_t n) : impl(i), link(std::move(l)), stream(s), index(n) {}

    void queue(std::string bytes) {
      if (gone) return;
      outbox.push_back(std::move(bytes));
      if (writing) return;
      writing = true;
      asio::co_spawn(impl.io, flush(this->shared_from_this()), asio::detached);
    }
    static asio::awaitable<void> flush(std::shared_ptr<WsSession> self) {
      while (!self->outbox.empty() && !self->gone) {
        auto [ec, n] = co_await asio::async_write(self->stream, asio::buffer(self->outbox.front()), tuple_awaitable);
        if (ec) break;
        self->outbox.pop_front();
      }
      self->writing = false;
    }
    void end_connection(bool reset) {
      boost::system::error_code ec;
      auto& socket = link->socket();
      if (reset) socket.set_option(asio::socket_base::linger(true, 0), ec);
      else socket.shutdown(tcp::socket::shutdown_both, ec);
      socket.close(ec);
      gone = true;
      reading = false;
    }
    void act(const WsStep& step) override {
      if (gone) return;
      switch (step.what) {
        case WsStep::Do::send_text: queue(encode_frame(0x1, step.text)); break;
        case WsStep::Do::close:
          if (sent_close) break;
          sent_close = true;
          queue(encode_frame(0x8, close_payload(step.code, step.text)));
          impl.update_ws(index, [](WsConnection& c) { c.sent_close = true; });
          break;
        case WsStep::Do::drop: end_connection(true); break;
        case WsStep::Do::hang_up: end_connection(false); break;
        case WsStep::Do::stall:
          reading = false;
          impl.held.push_back(link);
          break;
      }
    }
  };

  template <typename Stream>
  asio::awaitable<void> websocket_session(std::shared_ptr<Link> link, Stream& stream, boost::beast::flat_buffer& buffer,
                                          Request request, WsStart start) {
    auto session = std::make_shared<WsSession<Stream>>(*this, link, stream, start.index);
    sessions[start.index] = session;
    char chunk[16384];
    if (!start.plan.answer_upgrade) {
      for (;;) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(chunk), tuple_awaitable);
        if (ec) break;
      }
      update_ws(start.index, [](WsConnection& c) { c.client_gone = true; });
      co_return;
    }
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " + websocket_accept(request.header("Sec-WebSocket-Key").value_or("")) +
                         "\r\n\r\n";
    session->queue(std::move(answer));

    std::size_t messages = 0;
    auto take_steps = [&] {
      for (const auto& step : start.plan.steps)
        if (step.after_frames == messages) session->act(step);
    };
    take_steps();

    // Bytes the HTTP reader took past the request belong to the first frames.
    std::string pending(static_cast<const char*>(buffer.data().data()), buffer.size());
    buffer.consume(buffer.size());
    std::optional<WsFrame::Kind> partial_kind;
    std::string partial;
    bool partial_masked = true;
    bool client_closed = false;
    while (session->reading) {
      // Every complete frame in `pending`.
      for (;;) {
        if (pending.size() < 2) break;
        const auto b0 = static_cast<std::uint8_t>(pending[0]);
        const auto b1 = static_cast<std::uint8_t>(pending[1]);
        std::size_t at = 2;
        std::uint64_t length = b1 & 0x7f;
        if (length == 126) {
          if (pending.size() < 4) break;
          length = (static_cast<std::uint8_t>(pending[2]) << 8) | static_cast<std::uint8_t>(pending[3]);
          at = 4;
        } else if (length == 127) {
          if (pending.size() < 10) break;
          length = 0;
          for (int i = 0; i < 8; ++i) length = (length << 8) | static_cast<std::uint8_t>(pending[2 + i]);
          at = 10;
        }
        const bool masked = b1 & 0x80;
        const std::size_t mask_at = at;
        if (masked) at += 4;
        if (pending.size() < at + length) break;
        std::string payload = pending.substr(at, length);
        if (masked)
          for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ pending[mask_at + i % 4]);
        pending.erase(0, at + length);
        const std::uint8_t opcode = b0 & 0x0f;
        const bool fin = b0 & 0x80;
        std::optional<WsFrame> message;
        if (opcode == 0x0 || opcode == 0x1 || opcode == 0x2) {
          if (opcode != 0x0) {
            partial_kind = opcode == 0x1 ? WsFrame::Kind::text : WsFrame::Kind::binary;
            partial.clear();
            partial_masked = masked;
          }
          partial += payload;
          partial_masked = partial_masked && masked;
          if (fin && partial_kind) {
            message = WsFrame{*partial_kind, std::move(partial), std::nullopt, partial_masked};
            partial_kind.reset();
            partial.clear();
          }
        } else if (opcode == 0x8) {
          WsFrame close{WsFrame::Kind::close, {}, std::nullopt, masked};
          if (payload.size() >= 2) {
            close.code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                                    static_cast<std::uint8_t>(payload[1]));
            close.payload = payload.substr(2);
          }
          if (!session->sent_close) {
            session->sent_close = true;
            session->queue(encode_frame(0x8, close_payload(close.code, close.payload)));
          }
          message = std::move(close);
          client_closed = true;
        } else if (opcode == 0x9) {
          session->queue(encode_frame(0xA, payload));
          message = WsFrame{WsFrame::Kind::ping, std::move(payload), std::nullopt, masked};
        } else if (opcode == 0xA) {
          message = WsFrame{WsFrame::Kind::pong, std::move(payload), std::nullopt, masked};
        }
        if (message) {
          ++messages;
          std::function<void(const Request&, const WsFrame&)> watch;
          Request upgrade;
          {
            std::lock_guard lock(mutex);
            watch = ws_observer;
            if (watch) upgrade = websockets[start.index].upgrade;
          }
          if (watch) watch(upgrade, *message);
          update_ws(start.index, [&](WsConnection& c) { c.frames.push_back(std::move(*message)); });
          take_steps();
          if (!session->reading) break;
        }
        if (client_closed) break;
      }
      if (client_closed || !session->reading) break;
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(chunk), tuple_awaitable);
      if (ec) {
        session->gone = true;
        update_ws(start.index, [](WsConnection& c) { c.client_gone = true; });
        co_return;
      }
      pending.append(chunk, n);
    }
    if (client_closed) {
      // The close handshake is done: the server ends the TCP connection.
      while (session->writing) co_await pause(std::chrono::milliseconds(5));
      session->end_connection(false);
      update_ws(start.index, [](WsConnection& c) { c.client_gone = true; });
    } else if (session->gone) {
      update_ws(start.index, [](WsConnection& c) { c.client_gone = true; });
    }
  }
};

FakeService::FakeService(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  if (!options.ipv4 && !options.ipv6) impl_->options.ipv4 = true;
  if (options.tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(options.tls->certificate_pem));
    impl_->tls->use_private_key(asio::buffer(options.tls->key_pem), asio::ssl::context::pem);
  }
  // A free port that both listeners can take: try a few when IPv6 is wanted too.
  bool bound = false;
  for (int attempt = 0; attempt < 20 && !bound; ++attempt) bound = impl_->bind(options.port);
  if (!bound) throw std::runtime_error("the fake service found no free loopback port");
  if (options.listening) {
    impl_->listening = true;
  } else {
    boost::system::error_code ec;
    for (auto& a : impl_->acceptors) a->close(ec);
    impl_->acceptors.clear();
  }
  impl_->thread = std::thread([impl = impl_.get()] {
    auto guard = asio::make_work_guard(impl->io);
    impl->io.run();
  });
  if (impl_->listening) impl_->on_server([impl = impl_.get()] { impl->accept_all(); });
}

FakeService::~FakeService() {
  impl_->on_server([impl = impl_.get()] { impl->close_all(); });
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t FakeService::port() const { return impl_->port; }

std::string FakeService::origin() const {
  if (!impl_->options.ipv4) return origin_v6();
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string FakeService::origin_v6() const {
  return std::string(impl_->tls ? "https" : "http") + "://[::1]:" + std::to_string(impl_->port);
}

std::string FakeService::ws_origin() const {
  std::string o = origin();
  return (o.starts_with("https") ? "wss" : "ws") + o.substr(o.find(':'));
}

void FakeService::on(std::string method, std::string path, Answer answer) {
  on(std::move(method), std::move(path), Handler([answer](const Request&) { return answer; }));
}

void FakeService::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->rules.push_back(Rule{std::move(method), std::move(path), {std::move(handler)}});
}

void FakeService::on_sequence(std::string method, std::string path, std::vector<Answer> answers) {
  Rule rule{std::move(method), std::move(path), {}};
  for (auto& a : answers) rule.answers.push_back([a](const Request&) { return a; });
  if (rule.answers.empty()) rule.answers.push_back([](const Request&) { return Answer{}; });
  std::lock_guard lock(impl_->mutex);
  impl_->rules.push_back(std::move(rule));
}

void FakeService::clear_rules() {
  std::lock_guard lock(impl_->mutex);
  impl_->rules.clear();
}

void FakeService::stop_listening() {
  impl_->on_server([impl = impl_.get()] { impl->close_all(); });
  std::lock_guard lock(impl_->mutex);
  impl_->listening = false;
}

bool FakeService::start_listening() {
  bool ok = impl_->on_server([impl = impl_.get()] {
    if (!impl->acceptors.empty()) return true;
    if (!impl->bind(impl->port)) {
      impl->close_all();
      return false;
    }
    impl->accept_all();
    return true;
  });
  std::lock_guard lock(impl_->mutex);
  impl_->listening = ok;
  return ok;
}

bool FakeService::is_listening() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->listening;
}

std::vector<Request> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<Request> FakeService::requests_to(std::string_view method, std::string_view path) const {
  std::vector<Request> out;
  std::lock_guard lock(impl_->mutex);
  for (const auto& r : impl_->requests)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->arrived.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
}

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

void FakeService::on_websocket(std::string path, WsPlanner planner) {
  std::lock_guard lock(impl_->mutex);
  impl_->ws_rules.push_back(WsRule{std::move(path), std::move(planner)});
}

void FakeService::on_websocket(std::string path, WsPlan plan) {
  on_websocket(std::move(path), WsPlanner([plan](const Request&, std::size_t) { return plan; }));
}

std::vector<WsConnection> FakeService::websockets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->websockets;
}

bool FakeService::wait_for_websockets(const std::function<bool(const std::vector<WsConnection>&)>& ready,
                                      std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->arrived.wait_for(lock, limit, [&] { return ready(impl_->websockets); });
}

void FakeService::websocket_do(std::size_t index, WsStep step) {
  impl_->on_server([impl = impl_.get(), index, step] {
    auto it = impl->sessions.find(index);
    if (it == impl->sessions.end()) return;
    if (auto session = it->second.lock()) session->act(step);
  });
}

void FakeService::set_observer(std::function<void(const Request&)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

void FakeService::set_ws_observer(std::function<void(const Request&, const WsFrame&)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->ws_observer = std::move(observer);
}

}  // namespace tessaril::fake
