#pragma once
// Bounded channels. A Sender tells whether a try-send was sent, found the
// channel full or found it closed; the channel closes when its Receiver is
// destroyed (its task ended, by return or by exception) or was never started.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace tessaril::runtime {

enum class SendResult { sent, full, closed };

template <typename T>
class Channel;

template <typename T>
class Sender {
 public:
  Sender() = default;
  SendResult try_send(T value) const {
    if (!chan_) return SendResult::closed;
    if (!chan_->is_open()) return SendResult::closed;
    if (chan_->try_send(boost::system::error_code{}, std::move(value))) return SendResult::sent;
    return chan_->is_open() ? SendResult::full : SendResult::closed;
  }
  // Waits for room; closed when the receiver is gone (before or during the wait).
  boost::asio::awaitable<SendResult> send(T value) const {
    if (!chan_ || !chan_->is_open()) co_return SendResult::closed;
    auto [ec] = co_await chan_->async_send(boost::system::error_code{}, std::move(value),
                                           boost::asio::experimental::as_tuple(boost::asio::use_awaitable));
    co_return ec ? SendResult::closed : SendResult::sent;
  }
  bool is_closed() const { return !chan_ || !chan_->is_open(); }
  explicit operator bool() const { return static_cast<bool>(chan_); }

 private:
  using Chan = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;
  explicit Sender(std::shared_ptr<Chan> c) : chan_(std::move(c)) {}
  std::shared_ptr<Chan> chan_;
  friend class Channel<T>;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) { close(); chan_ = std::move(o.chan_); }
    return *this;
  }
  ~Receiver() { close(); }
  // The next message, or none once the channel is closed.
  boost::asio::awaitable<std::optional<T>> receive() {
    if (!chan_) co_return std::nullopt;
    auto [ec, value] = co_await chan_->async_receive(
        boost::asio::experimental::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
  }
  std::optional<T> try_receive() {
    std::optional<T> out;
    if (chan_) chan_->try_receive([&](boost::system::error_code ec, T v) { if (!ec) out = std::move(v); });
    return out;
  }
  void close() { if (chan_) chan_->close(); }

 private:
  using Chan = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;
  explicit Receiver(std::shared_ptr<Chan> c) : chan_(std::move(c)) {}
  std::shared_ptr<Chan> chan_;
  friend class Channel<T>;
};

template <typename T>
class Channel {
 public:
  static std::pair<Sender<T>, Receiver<T>> make(boost::asio::any_io_executor ex, std::size_t capacity) {
    auto c = std::make_shared<typename Sender<T>::Chan>(ex, capacity);
    return {Sender<T>(c), Receiver<T>(c)};
  }
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(boost::asio::any_io_executor ex, std::size_t capacity) {
  return Channel<T>::make(std::move(ex), capacity);
}

}  // namespace tessaril::runtime
