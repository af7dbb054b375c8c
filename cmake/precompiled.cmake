# Precompiled headers: the third-party headers that most units include (parts
# of the standard library, tl-expected, fmt and spdlog's logger, nlohmann-json,
# Asio's executors, awaitables and coroutine start) are parsed once per target
# instead of once per unit; the tests' set adds GoogleTest (tests/CMakeLists.txt),
# and every test program reuses the one its support library builds.
#
# Only third-party headers go in, so a change to a header of ours never
# rebuilds a precompiled header. A unit still includes what it uses itself:
# configuring with -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them
# and shows a unit that forgot an include.
set(TESSARIL_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstring> <deque> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <set> <string> <string_view> <thread> <utility>
  <variant> <vector>
  <tl/expected.hpp> <fmt/format.h> <spdlog/logger.h> <nlohmann/json.hpp>
  <boost/asio/any_completion_handler.hpp> <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp> <boost/asio/post.hpp> <boost/asio/this_coro.hpp>
  <boost/asio/thread_pool.hpp> <boost/asio/use_awaitable.hpp>)

target_precompile_headers(tessaril_core PRIVATE ${TESSARIL_PCH_HEADERS})
# A unit built with flags of its own (the vectorised capture loops) parses
# the headers itself: a precompiled header serves only the flags it was built with.
get_target_property(tessaril_core_sources tessaril_core SOURCES)
foreach(source IN LISTS tessaril_core_sources)
  get_source_file_property(options "${source}" COMPILE_OPTIONS)
  if(options)
    set_source_files_properties("${source}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endforeach()
