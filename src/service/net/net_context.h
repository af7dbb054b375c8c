#pragma once
// What the HTTP clients need of the runtime: the pool where name lookups and
// transfers run, and the clock that every wait between attempts waits on.
#include "runtime/clock.h"

#include <boost/asio/thread_pool.hpp>

namespace tessaril::runtime {
class Runtime;
}

namespace tessaril::net {

struct NetContext {
  // Where lookups and transfers block. The program's is the runtime's
  // transfer pool (transfer_context): a model download holds a thread of it
  // for up to an hour, so it is never the pool of the quick blocking jobs.
  boost::asio::thread_pool::executor_type blocking;
  runtime::Clock* clock;
};

// The context every client of the program is made with: the transfers on the
// runtime's transfer pool, the waits on `clock`.
NetContext transfer_context(runtime::Runtime& runtime, runtime::Clock& clock);

}  // namespace tessaril::net
