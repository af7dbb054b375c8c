# False warnings of g++ 12, silenced for that compiler only; later compilers
# still check for them. A warning option leaves the precompiled header usable.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # -Wmismatched-new-delete on the frames of coroutines: an Asio frame is
  # allocated by its operator new (aligned_alloc, once inlined) and freed by
  # the same class's operator delete (free), a matching pair. Whether it shows
  # depends on what the optimiser inlines, which in a batch of units (cmake/unity.cmake)
  # changes with the neighbours, so the core library as a whole leaves it out.
  target_compile_options(tessaril_core PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
endif()
