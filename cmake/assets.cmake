# The embedded page assets: a build tool packs a folder of pages, scripts, the
# style sheet and pictures into a C++ source in the build tree (Brotli streams,
# style-nonce placeholders, script hash sources), compiled into the program.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)

add_executable(tessaril_pack_assets ${CMAKE_SOURCE_DIR}/tools/pack_assets.cpp)
target_include_directories(tessaril_pack_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tessaril_pack_assets PRIVATE PkgConfig::BROTLIENC PkgConfig::LIBCRYPTO)

# tessaril_pack_asset_set(OUTPUT <file.cpp> HEADER <include> NAMESPACE <ns> NAME <variable>
#                         ROOTS <dir>[=/prefix/]... [SCRIPT_ORDER <file.js>...])
# Adds the custom command that writes OUTPUT; list OUTPUT among a target's sources.
function(tessaril_pack_asset_set)
  cmake_parse_arguments(PACK "" "OUTPUT;HEADER;NAMESPACE;NAME" "ROOTS;SCRIPT_ORDER" ${ARGN})
  set(inputs)
  foreach(root IN LISTS PACK_ROOTS)
    string(REGEX REPLACE "=.*$" "" dir "${root}")
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*")
    list(APPEND inputs ${files})
  endforeach()
  string(REPLACE ";" "," order "${PACK_SCRIPT_ORDER}")
  add_custom_command(
    OUTPUT ${PACK_OUTPUT}
    COMMAND tessaril_pack_assets --out ${PACK_OUTPUT} --header ${PACK_HEADER}
            --namespace ${PACK_NAMESPACE} --name ${PACK_NAME} --script-order "${order}" ${PACK_ROOTS}
    DEPENDS tessaril_pack_assets ${inputs}
    COMMENT "Packing page assets into ${PACK_OUTPUT}"
    VERBATIM)
endfunction()

set(TESSARIL_EMBEDDED_ASSETS ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
tessaril_pack_asset_set(
  OUTPUT ${TESSARIL_EMBEDDED_ASSETS}
  HEADER config/assets.h
  NAMESPACE tessaril::config::assets
  NAME embedded
  ROOTS ${CMAKE_SOURCE_DIR}/ui
  SCRIPT_ORDER theme.js offline.js update.js shared.js)
target_sources(tessaril_core PRIVATE ${TESSARIL_EMBEDDED_ASSETS})
target_link_libraries(tessaril_core PUBLIC PkgConfig::BROTLIDEC)
