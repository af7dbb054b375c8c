#pragma once
// A one-shot reply. The waiting side learns of a reply that was never sent:
// a ReplySender destroyed unanswered counts as a dropped reply.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tessaril::runtime {

namespace detail {
template <typename T>
struct ReplyState {
  std::mutex mutex;
  bool done = false;
  std::optional<T> value;  // none when dropped
  std::optional<boost::asio::any_completion_handler<void(std::optional<T>)>> waiter;
  boost::asio::any_io_executor waiter_executor;

  void finish(std::optional<T> v) {
    std::unique_lock lock(mutex);
    if (done) return;
    done = true;
    value = std::move(v);
    if (waiter) {
      auto h = std::move(*waiter);
      waiter.reset();
      auto out = std::move(value);
      auto ex = std::move(waiter_executor);
      lock.unlock();
      boost::asio::post(ex, [h = std::move(h), out = std::move(out)]() mutable { std::move(h)(std::move(out)); });
    }
  }
};
}  // namespace detail

template <typename T>
class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> s) : state_(std::move(s)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& o) noexcept {
    if (this != &o) { drop(); state_ = std::move(o.state_); }
    return *this;
  }
  ~ReplySender() { drop(); }
  void send(T value) {
    if (auto s = std::exchange(state_, nullptr)) s->finish(std::move(value));
  }
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  void drop() {
    if (auto s = std::exchange(state_, nullptr)) s->finish(std::nullopt);
  }
  std::shared_ptr<detail::ReplyState<T>> state_;
};

template <typename T>
class ReplyReceiver {
 public:
  ReplyReceiver() = default;
  explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> s) : state_(std::move(s)) {}
  // The reply, or none when the sender was dropped unanswered.
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto async_wait(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(std::optional<T>)>(
        [s = state_](auto handler) {
          boost::asio::any_io_executor ex =
              boost::asio::get_associated_executor(handler, boost::asio::system_executor());
          std::unique_lock lock(s->mutex);
          if (s->done) {
            auto out = std::move(s->value);
            lock.unlock();
            boost::asio::post(ex, [h = std::move(handler), out = std::move(out)]() mutable {
              std::move(h)(std::move(out));
            });
            return;
          }
          s->waiter.emplace(std::move(handler));
          s->waiter_executor = std::move(ex);
        },
        token);
  }
  boost::asio::awaitable<std::optional<T>> wait() { co_return co_await async_wait(boost::asio::use_awaitable); }

 private:
  std::shared_ptr<detail::ReplyState<T>> state_;
};

template <typename T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply() {
  auto s = std::make_shared<detail::ReplyState<T>>();
  return {ReplySender<T>(s), ReplyReceiver<T>(s)};
}

}  // namespace tessaril::runtime
