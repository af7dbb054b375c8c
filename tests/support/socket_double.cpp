#include "support/socket_double.h"

#include "runtime/channel.h"
#include "runtime/unbounded_channel.h"

#include <boost/asio/system_executor.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

namespace tessaril::test {

namespace asio = boost::asio;
using net::SocketItem;

namespace {
constexpr std::size_t script_capacity = 1024;
}  // namespace

struct SocketEnd::State {
  std::mutex mutex;
  std::vector<SentFrame> sent;
  std::size_t sends = 0;
  std::size_t fail_from = SIZE_MAX;
  bool closed = false;
  bool dropped = false;
  runtime::Sender<SocketItem> to_task;
  void say(SocketItem item) {
    // The script writes ahead of the task: room for all of it, never a wait.
    const auto sent = to_task.try_send(std::move(item));
    if (sent == runtime::SendResult::full) ADD_FAILURE() << "the socket double's channel is full";
  }
};

namespace {

class DoubleLink final : public net::SocketLink {
 public:
  explicit DoubleLink(std::shared_ptr<SocketEnd::State> s) : state_(std::move(s)) {}
  ~DoubleLink() override {
    std::lock_guard lock(state_->mutex);
    state_->dropped = true;
  }
  asio::awaitable<tl::expected<void, net::SocketError>> send(bool text, std::string bytes) override {
    std::lock_guard lock(state_->mutex);
    if (state_->sends++ >= state_->fail_from)
      co_return tl::unexpected(net::SocketError{"the connection was lost"});
    state_->sent.push_back({text, std::move(bytes)});
    co_return tl::expected<void, net::SocketError>();
  }
  asio::awaitable<void> close() override {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    co_return;
  }

 private:
  std::shared_ptr<SocketEnd::State> state_;
};

}  // namespace

void SocketEnd::say_text(std::string text) { state_->say({SocketItem::Kind::text, std::move(text), {}, {}}); }
void SocketEnd::say_binary(std::string bytes) { state_->say({SocketItem::Kind::binary, std::move(bytes), {}, {}}); }
void SocketEnd::say_close(std::optional<std::uint16_t> code, std::string reason) {
  state_->say({SocketItem::Kind::close, {}, code, std::move(reason)});
}
void SocketEnd::say_error(std::string text) { state_->say({SocketItem::Kind::error, std::move(text), {}, {}}); }
void SocketEnd::say_end() { state_->say({SocketItem::Kind::end, {}, {}, {}}); }

std::vector<SentFrame> SocketEnd::sent() const {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}
std::size_t SocketEnd::binary_count() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(
      std::count_if(state_->sent.begin(), state_->sent.end(), [](const SentFrame& f) { return !f.text; }));
}
bool SocketEnd::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}
bool SocketEnd::dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}
void SocketEnd::fail_sends_from(std::size_t n) {
  std::lock_guard lock(state_->mutex);
  state_->fail_from = n;
}

struct ScriptedConnector::State {
  struct Open {
    std::shared_ptr<SocketEnd::State> end;
    runtime::Receiver<SocketItem> items;
  };
  using Outcome = std::variant<std::string, std::shared_ptr<Open>>;
  mutable std::mutex mutex;
  std::vector<std::string> addresses;
  std::vector<std::string> tokens;
  std::vector<SocketEnd> sockets;
  runtime::UnboundedSender<Outcome> outcomes_in;
  runtime::UnboundedReceiver<Outcome> outcomes;
};

ScriptedConnector::ScriptedConnector() : state_(std::make_shared<State>()) {
  auto [tx, rx] = runtime::make_unbounded_channel<State::Outcome>();
  state_->outcomes_in = std::move(tx);
  state_->outcomes = std::move(rx);
}

net::SocketConnector ScriptedConnector::connector() {
  return [state = state_](std::string address, std::string token) -> asio::awaitable<tl::expected<net::Socket, net::SocketError>> {
    {
      std::lock_guard lock(state->mutex);
      state->addresses.push_back(address);
      state->tokens.push_back(token);
    }
    auto next = co_await state->outcomes.receive();
    if (!next) co_return tl::unexpected(net::SocketError{"no more attempts"});
    if (auto* text = std::get_if<std::string>(&*next)) co_return tl::unexpected(net::SocketError{*text});
    auto open = std::get<std::shared_ptr<State::Open>>(*next);
    {
      std::lock_guard lock(state->mutex);
      state->sockets.push_back(SocketEnd(open->end));
    }
    co_return net::Socket(std::make_unique<DoubleLink>(open->end), std::move(open->items));
  };
}

void ScriptedConnector::fail_next(std::string text) { state_->outcomes_in.send(State::Outcome(std::move(text))); }

SocketEnd ScriptedConnector::open_next() {
  auto end = std::make_shared<SocketEnd::State>();
  auto [tx, rx] = runtime::make_channel<SocketItem>(asio::system_executor(), script_capacity);
  end->to_task = std::move(tx);
  auto open = std::make_shared<State::Open>(State::Open{end, std::move(rx)});
  state_->outcomes_in.send(State::Outcome(std::move(open)));
  return SocketEnd(end);
}

std::vector<std::string> ScriptedConnector::addresses() const {
  std::lock_guard lock(state_->mutex);
  return state_->addresses;
}
std::vector<std::string> ScriptedConnector::tokens() const {
  std::lock_guard lock(state_->mutex);
  return state_->tokens;
}
std::size_t ScriptedConnector::attempts() const {
  std::lock_guard lock(state_->mutex);
  return state_->addresses.size();
}
std::vector<SocketEnd> ScriptedConnector::sockets() const {
  std::lock_guard lock(state_->mutex);
  return state_->sockets;
}

}  // namespace tessaril::test
