# The platform libraries, found through pkg-config, linked into the core library.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(AYATANA_APPINDICATOR3 REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
target_link_libraries(tessaril_core PUBLIC PkgConfig::GTK3 PkgConfig::WEBKIT2GTK PkgConfig::X11 PkgConfig::LIBNOTIFY)
target_link_libraries(tessaril_core PUBLIC PkgConfig::AYATANA_APPINDICATOR3)

# HTTP (with OpenSSL) for the service client, updates and model downloads.
pkg_check_modules(TESSARIL_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(tessaril_core PUBLIC PkgConfig::TESSARIL_CURL)

# The Secret Service, where the sign-in token is kept.
pkg_check_modules(TESSARIL_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(tessaril_core PUBLIC PkgConfig::TESSARIL_SECRET)

# TLS of the WebSocket client and its certificate checks; MD5 digests of downloaded speech models.
find_package(OpenSSL REQUIRED)
target_link_libraries(tessaril_core PUBLIC OpenSSL::SSL OpenSSL::Crypto)

# Unicode properties and lower-casing of recognised text.
pkg_check_modules(TESSARIL_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(tessaril_core PUBLIC PkgConfig::TESSARIL_ICU)

# Call detection and capture: the sound server (libpulse) and the X server's
# view of which client owns a window (X-Resource).
pkg_check_modules(TESSARIL_PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(TESSARIL_XRES REQUIRED IMPORTED_TARGET xres)
# Screen grabs through the X server's shared memory (MIT-SHM).
pkg_check_modules(TESSARIL_XEXT REQUIRED IMPORTED_TARGET xext)
target_link_libraries(tessaril_core PUBLIC PkgConfig::TESSARIL_XEXT)
# Grabs in bands, asked without waiting for each answer: xcb's MIT-SHM requests;
# a window's own contents, without the windows above it: xcb's Composite requests.
pkg_check_modules(TESSARIL_XCB_SHM REQUIRED IMPORTED_TARGET xcb-shm xcb-composite xcb-damage xcb)
target_link_libraries(tessaril_core PUBLIC PkgConfig::TESSARIL_XCB_SHM)
target_link_libraries(tessaril_core PUBLIC PkgConfig::TESSARIL_PULSE PkgConfig::TESSARIL_XRES)

# Updates: minisign signatures checked with libsodium (Ed25519, BLAKE2b), and
# the signed bundle of a new version read with libarchive.
pkg_check_modules(TESSARIL_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(TESSARIL_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(tessaril_core PUBLIC PkgConfig::TESSARIL_SODIUM PkgConfig::TESSARIL_ARCHIVE)

# The waiting thread's calls in the strict thread check's panic: Boost.Stacktrace
# (its headers) over GCC's libbacktrace (libgcc-12-dev, found by the compiler
# driver in its own folder), which reads the function names, files and lines
# from the program's line tables; dladdr names the libraries' frames.
target_compile_definitions(tessaril_core PRIVATE BOOST_STACKTRACE_USE_BACKTRACE)
target_link_libraries(tessaril_core PUBLIC backtrace ${CMAKE_DL_LIBS})
