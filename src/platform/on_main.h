#pragma once
// The awaitable hop to the main thread. A coroutine on a runtime worker never
// calls a Shell query (or anything else that waits for the main thread)
// directly: that blocks the worker until the main thread answers, and a main
// thread that waits for the worker meanwhile never does. It awaits instead:
//
//   const bool bar = co_await platform::on_main(shell, [&] { return shell.has_window("bar"); });
//
// `fn` runs on the main thread (at once when the caller is already there)
// and the coroutine resumes on its own executor with the result; the worker
// runs other tasks meanwhile. An exception thrown by `fn` is rethrown in the
// coroutine. Work that gives nothing back and that the coroutine need not see
// done is posted (`Shell::post`) and never awaited. Any thread may call it;
// `fn` is copied into the main thread's work. Once the event loop has ended the
// work is dropped unrun, and with it the waiting coroutine.
#include "platform/shell.h"
#include "runtime/run_elsewhere.h"

#include <type_traits>
#include <utility>

namespace tessaril::platform {

template <typename Fn>
boost::asio::awaitable<std::invoke_result_t<Fn&>> on_main(Shell& shell, Fn fn) {
  return runtime::run_elsewhere([&shell](auto work) { shell.post(std::move(work)); }, std::move(fn));
}

}  // namespace tessaril::platform
