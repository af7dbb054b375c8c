# The platform libraries, found through pkg-config, linked into the core library.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(AYATANA_APPINDICATOR3 REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
target_link_libraries(tessaril_core PUBLIC PkgConfig::GTK3 PkgConfig::LIBNOTIFY PkgConfig::AYATANA_APPINDICATOR3)
