#pragma once
// Task start: a task that lets an exception escape logs "panic: {what}" at
// error level under tessaril_desktop_lib and ends; the runtime and every other
// task go on.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tessaril::runtime {

void spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task);

}  // namespace tessaril::runtime
