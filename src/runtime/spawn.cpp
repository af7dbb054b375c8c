#include "runtime/spawn.h"

#include "runtime/log.h"

#include <boost/asio/co_spawn.hpp>

#include <exception>

namespace tessaril::runtime {

void spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(executor, std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      log::get()->error("panic: {}", e.what());
    } catch (...) {
      log::get()->error("panic: a task ended with an exception of unknown type");
    }
  });
}

}  // namespace tessaril::runtime
