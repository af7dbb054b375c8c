#pragma once
// What the HTTP clients need of the runtime: the blocking pool, where name
// lookups and transfers run, and the clock that every wait between attempts
// waits on.
#include "runtime/clock.h"

#include <boost/asio/thread_pool.hpp>

namespace tessaril::net {

struct NetContext {
  boost::asio::thread_pool::executor_type blocking;
  runtime::Clock* clock;
};

}  // namespace tessaril::net
