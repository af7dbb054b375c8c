# Platform libraries of the core library, found through pkg-config.

# HTTP (with OpenSSL) for the service client, updates and model downloads.
pkg_check_modules(TESSARIL_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(tessaril_core PUBLIC PkgConfig::TESSARIL_CURL)

# The Secret Service, where the sign-in token is kept.
pkg_check_modules(TESSARIL_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(tessaril_core PUBLIC PkgConfig::TESSARIL_SECRET)
