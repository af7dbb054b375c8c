#pragma once
// Runs one coroutine on a runtime and waits (real time) for its result.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <stdexcept>

namespace tessaril::test {

template <typename T, typename Executor>
T run_task(Executor executor, boost::asio::awaitable<T> task,
           std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto result = boost::asio::co_spawn(executor, std::move(task), boost::asio::use_future);
  if (result.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the task did not finish in time");
  return result.get();
}

}  // namespace tessaril::test
