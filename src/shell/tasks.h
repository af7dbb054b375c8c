#pragma once
// Where the window code starts its tasks (the asynchronous runtime) and its
// blocking work (file writes). Only the sources that start tasks include this.
#include "shell/app_handle.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>

#include <functional>

namespace tessaril::shell {

struct TaskExecutors {
  boost::asio::any_io_executor tasks;
  boost::asio::any_io_executor blocking;
};

// Starts a task on the runtime; an exception escaping it is logged as a panic.
void spawn(AppHandle& app, boost::asio::awaitable<void> task);

// Runs `work` on the blocking pool, not waiting for it.
void post_blocking(AppHandle& app, std::function<void()> work);

}  // namespace tessaril::shell
