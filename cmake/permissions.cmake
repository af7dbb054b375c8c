# The permission data file, compiled into the program as text: the one source
# of who may call which page command and shell operation.
set(TESSARIL_PERMISSION_DATA ${CMAKE_SOURCE_DIR}/permissions/permissions.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TESSARIL_PERMISSION_DATA})
file(READ ${TESSARIL_PERMISSION_DATA} TESSARIL_PERMISSION_TEXT)
configure_file(${CMAKE_SOURCE_DIR}/cmake/permission_data.cpp.in
               ${CMAKE_BINARY_DIR}/generated/permission_data.cpp @ONLY)
target_sources(tessaril_core PRIVATE ${CMAKE_BINARY_DIR}/generated/permission_data.cpp)
