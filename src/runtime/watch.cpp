#include "runtime/watch.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <tuple>
#include <vector>

namespace tessaril::runtime::detail {

namespace asio = boost::asio;
using Handler = asio::any_completion_handler<void(boost::system::error_code)>;

namespace {

struct Waiter {
  std::optional<Handler> handler;  // taken by whoever completes the wait: a change, a close or a cancel
  asio::any_io_executor executor;  // the waiting task's own
};

// Resumes the waiting task on its own executor, never inside the caller.
void complete(const asio::any_io_executor& ex, Handler handler, boost::system::error_code ec) {
  asio::post(ex, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
}

void complete(Waiter& waiter, boost::system::error_code ec) {
  auto handler = std::move(*waiter.handler);
  waiter.handler.reset();
  complete(waiter.executor, std::move(handler), ec);
}

}  // namespace

struct WatchCore::Waiters {
  std::vector<std::shared_ptr<Waiter>> list;
};

WatchCore::WatchCore() : waiters_(std::make_unique<Waiters>()) {}
WatchCore::~WatchCore() = default;

void WatchCore::bump_locked() {
  ++version;
  wake_locked();
}

void WatchCore::close() {
  std::lock_guard lock(mutex);
  closed_ = true;
  wake_locked();
}

void WatchCore::wake_locked() {
  // Posting never runs the task here, so the lock may stay held.
  for (auto& waiter : waiters_->list) {
    if (waiter->handler) complete(*waiter, {});
  }
  waiters_->list.clear();
}

asio::awaitable<std::optional<std::uint64_t>> WatchCore::wait_past(std::shared_ptr<WatchCore> core,
                                                                   std::uint64_t seen, bool* cancelled) {
  for (;;) {
    {
      std::lock_guard lock(core->mutex);
      if (core->version != seen) co_return core->version;
      if (core->closed_) co_return std::nullopt;
    }
    // The initiation checks again under the lock, so a set between the check
    // above and the registration is not missed. It captures plain pointers:
    // `core` itself is held by this frame for the whole wait.
    WatchCore* self = core.get();
    std::weak_ptr<WatchCore> weak_core = core;
    auto initiation = [self, weak_core, seen](auto handler) {
      auto slot = asio::get_associated_cancellation_slot(handler);
      asio::any_io_executor executor = asio::get_associated_executor(handler, asio::system_executor());
      std::unique_lock lock(self->mutex);
      if (self->version != seen || self->closed_) {
        lock.unlock();
        complete(executor, Handler(std::move(handler)), {});
        return;
      }
      auto waiter = std::make_shared<Waiter>();
      waiter->handler.emplace(std::move(handler));
      waiter->executor = std::move(executor);
      self->waiters_->list.push_back(waiter);
      if (slot.is_connected()) {
        slot.assign([weak_core, weak_waiter = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type type) {
          if (type == asio::cancellation_type::none) return;
          auto core = weak_core.lock();
          auto waiter = weak_waiter.lock();
          if (!core || !waiter) return;
          std::unique_lock lock(core->mutex);
          if (!waiter->handler) return;  // already woken
          auto& list = core->waiters_->list;
          list.erase(std::remove(list.begin(), list.end(), waiter), list.end());
          complete(*waiter, asio::error::operation_aborted);
        });
      }
    };
    auto token = asio::as_tuple(asio::use_awaitable);
    auto wait = asio::async_initiate<decltype(token), void(boost::system::error_code)>(initiation, token);
    std::tuple<boost::system::error_code> result = co_await std::move(wait);
    if (auto ec = std::get<0>(result)) {
      if (!cancelled) throw boost::system::system_error(ec);
      *cancelled = true;
      co_return std::nullopt;
    }
  }
}

}  // namespace tessaril::runtime::detail
