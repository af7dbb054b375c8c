# Unity builds: a target's units are compiled a few at a time as one unit.
#
# Most of a unit's compile time is not its own code but the inline and
# template code of the headers it shares with its neighbours (Asio's
# executors, timers and coroutine frames, nlohmann-json, GoogleTest), which
# every unit instantiates, optimises and emits again, only for the linker to
# keep one copy. A batch does that once for all its units. The batches follow
# the order of the sources, so the units of one folder, which share the most,
# go together.
#
# The batch size weighs the whole build against a rebuild after one file
# changes (which compiles its whole batch). -DTESSARIL_UNITY_BATCH_SIZE=1
# builds every unit on its own again (and shows a unit that leans on a
# neighbour's includes).
#
# CMake leaves out of the batches a unit with options of its own (the
# vectorised capture loops); generated units are left out
# as they are cheap and one of them depends on a file outside the sources, and
# so are the units that include Xlib.
set(TESSARIL_UNITY_BATCH_SIZE 8 CACHE STRING "units compiled together as one (1: each on its own)")

function(tessaril_unity_build target)
  if(TESSARIL_UNITY_BATCH_SIZE GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TESSARIL_UNITY_BATCH_SIZE})
    # g++ warns of a type with internal linkage used in a type of a header,
    # which is meant for headers but reads the included units of a batch as
    # headers too: every coroutine frame holding a local lambda or a type of
    # the unit's own would warn. A build with batches of one keeps the check.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" OUTPUT_VARIABLE path)
      set(alone OFF)
      if(path MATCHES "^${CMAKE_BINARY_DIR}/")
        set(alone ON)
      elseif(EXISTS "${path}")
        # Xlib's macros (None, Status, Bool, Success, ...) would rename what
        # the units after it in a batch declare.
        file(STRINGS "${path}" xlib REGEX "#include [<\"](X11/|gdk/gdkx\\.h|platform/linux/x11_own_display\\.h)")
        if(xlib)
          set(alone ON)
        endif()
      endif()
      if(alone)
        set_property(SOURCE "${source}" TARGET_DIRECTORY ${target} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

tessaril_unity_build(tessaril_core)
if(TARGET tessaril_test_support)
  get_property(test_targets DIRECTORY ${CMAKE_SOURCE_DIR}/tests PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target tessaril_test_support ${test_targets} tessaril_fake_service)
    get_target_property(type ${target} TYPE)
    if(TARGET ${target} AND NOT type STREQUAL "UTILITY")
      tessaril_unity_build(${target})
    endif()
  endforeach()
endif()
