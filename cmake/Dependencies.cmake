# Every library and program the build looks for, in one place. scripts/install-deps installs the
# Debian packages that provide them. The Fcitx5 front end is the one optional part: it is built
# when Fcitx5's development files are installed (SORIM_WITH_FCITX5).

# Libraries.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ICU 70 REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
find_package(LibArchive REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Widgets)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(GIO_UNIX REQUIRED IMPORTED_TARGET gio-unix-2.0)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(IBUS REQUIRED IMPORTED_TARGET ibus-1.0)
# The Hanja and symbol tables (libhangul's Hanja API only; its data in libhangul-data).
pkg_check_modules(HANGUL REQUIRED IMPORTED_TARGET libhangul)
# Where IBus keeps its system-wide component folder.
pkg_get_variable(SORIM_IBUS_DATADIR ibus-1.0 pkgdatadir)

find_package(Fcitx5Utils QUIET)
find_package(Fcitx5Core QUIET)
find_package(Fcitx5ModuleTestFrontend QUIET)
if(Fcitx5Utils_FOUND AND Fcitx5Core_FOUND AND Fcitx5ModuleTestFrontend_FOUND)
  set(SORIM_WITH_FCITX5 ON)
else()
  set(SORIM_WITH_FCITX5 OFF)
  message(STATUS "Fcitx5 development files not found: the Fcitx5 addon is not built")
endif()

# Tests and benchmarks.
find_package(GTest REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(GTK4 REQUIRED IMPORTED_TARGET gtk4)
if(SORIM_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Programs: gzip for the package's compressed files; the display and input-method daemons the
# end-to-end tests run privately (a test whose programs are missing is not added).
find_program(SORIM_GZIP gzip REQUIRED)
find_program(SORIM_XVFB Xvfb)
find_program(SORIM_XDOTOOL xdotool)
find_program(SORIM_IBUS_DAEMON ibus-daemon)
