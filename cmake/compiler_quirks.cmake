# False warnings of g++ 12, silenced in the units where they arise, for that
# compiler only, so that any other such warning still shows; later compilers
# check these units too.
#
# Included after cmake/precompiled.cmake has looked for units with options of
# their own: a warning option leaves the precompiled header usable, so these
# units keep it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # -Wmismatched-new-delete on the frames of some coroutines: an Asio frame is
  # allocated by its operator new (aligned_alloc, once inlined) and freed by
  # the same class's operator delete (free), a matching pair.
  set_property(SOURCE
      src/companion/bar_seal.cpp
      src/companion/slides/slides_watcher.cpp
      src/recorder/loop.cpp
      src/recorder/session/handover.cpp
      src/recorder/session/local_engine.cpp
      src/recorder/session/session_start.cpp
      src/recorder/session/session_stop.cpp
      src/recorder/tick.cpp
      src/service/api/endpoints.cpp
      src/service/net/http_client.cpp
    TARGET_DIRECTORY tessaril_core
    APPEND PROPERTY COMPILE_OPTIONS -Wno-mismatched-new-delete)
endif()
