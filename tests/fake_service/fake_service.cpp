// The fake service's HTTP side: Boost.Beast over Asio coroutines, all of it on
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
#include <boost/beast/http.hpp>

#include <algorithm>
#include <condition_variable>
#include <future>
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
    if (method != "*" && method != r.method) return false;
    if (!path.empty() && path.back() == '*') return r.path.starts_with(std::string_view(path).substr(0, path.size() - 1));
    return path == r.path;
  }
};

}  // namespace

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

  // Touched only on the server's thread.
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::vector<std::weak_ptr<tcp::socket>> connections;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<Rule> rules;
  std::vector<Request> requests;
  std::function<void(const Request&)> observer;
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
      if (auto socket = weak.lock()) {
        socket->shutdown(tcp::socket::shutdown_both, ec);
        socket->close(ec);
      }
    connections.clear();
  }

  asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor) {
    const bool v6 = acceptor->local_endpoint().address().is_v6();
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      auto [ec] = co_await acceptor->async_accept(*socket, tuple_awaitable);
      if (ec) co_return;  // closed
      std::erase_if(connections, [](const auto& w) { return w.expired(); });
      connections.push_back(socket);
      asio::co_spawn(io, serve(socket, v6), asio::detached);
    }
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

  asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket, bool v6) {
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(body_limit_bytes);
      auto [read_ec, read_n] = co_await http::async_read(*socket, buffer, parser, tuple_awaitable);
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

      Answer answer = pick(request)(request);
      co_await pause(answer.delay);
      boost::system::error_code ec;
      if (answer.close_without_answer) {
        socket->shutdown(tcp::socket::shutdown_both, ec);
        socket->close(ec);
        co_return;
      }

      http::response<http::string_body> response{static_cast<http::status>(answer.status), message.version()};
      for (const auto& h : answer.headers) response.insert(h.name, h.value);
      response.body() = std::move(answer.body);
      response.keep_alive(message.keep_alive());
      response.prepare_payload();

      if (answer.piece_bytes > 0 || answer.break_off_after) {
        http::response_serializer<http::string_body> serializer(response);
        auto [head_ec, head_n] = co_await http::async_write_header(*socket, serializer, tuple_awaitable);
        if (head_ec) co_return;
        co_await pause(answer.body_delay);
        const std::string& body = response.body();
        const std::size_t end = std::min(body.size(), answer.break_off_after.value_or(body.size()));
        const std::size_t piece = answer.piece_bytes > 0 ? answer.piece_bytes : end;
        for (std::size_t at = 0; at < end; at += piece) {
          if (at > 0) co_await pause(answer.piece_delay);
          const std::size_t n = std::min(piece, end - at);
          auto [piece_ec, piece_n] = co_await asio::async_write(*socket, asio::buffer(body.data() + at, n), tuple_awaitable);
          if (piece_ec) co_return;
        }
        if (end < body.size()) {
          socket->shutdown(tcp::socket::shutdown_both, ec);
          socket->close(ec);
          co_return;
        }
      } else if (answer.body_delay.count() > 0) {
        http::response_serializer<http::string_body> serializer(response);
        auto [head_ec, head_n] = co_await http::async_write_header(*socket, serializer, tuple_awaitable);
        if (head_ec) co_return;
        co_await pause(answer.body_delay);
        auto [body_ec, body_n] = co_await http::async_write(*socket, serializer, tuple_awaitable);
        if (body_ec) co_return;
      } else {
        auto [write_ec, write_n] = co_await http::async_write(*socket, response, tuple_awaitable);
        if (write_ec) co_return;
      }
      if (!response.keep_alive()) {
        socket->shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
    }
  }
};

FakeService::FakeService(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  if (!options.ipv4 && !options.ipv6) impl_->options.ipv4 = true;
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
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string FakeService::origin_v6() const { return "http://[::1]:" + std::to_string(impl_->port); }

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

void FakeService::set_observer(std::function<void(const Request&)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

}  // namespace tessaril::fake
