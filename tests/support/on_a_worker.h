#pragma once
// Runs a call on a runtime worker of its own, as the program's workers run
// theirs, and waits (real time) for it to come back: a call that waits for
// the main thread there never does, unless the thread check lets it.
#include "runtime/runtime.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <functional>
#include <future>

namespace tessaril::test {

inline void on_a_worker(const std::function<void()>& call, std::chrono::seconds limit = std::chrono::seconds(10)) {
  runtime::Runtime rt(1, 1);
  std::promise<void> done;
  boost::asio::post(rt.executor(), [&] {
    call();
    done.set_value();
  });
  (void)done.get_future().wait_for(limit);
}

}  // namespace tessaril::test
