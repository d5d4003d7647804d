# Every outside library, found once here so that each module only names the targets it links.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
pkg_check_modules(X264 REQUIRED IMPORTED_TARGET x264)
pkg_check_modules(X265 REQUIRED IMPORTED_TARGET x265)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PANGO REQUIRED IMPORTED_TARGET pango pangocairo)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET
    xcb xcb-shm xcb-composite xcb-damage xcb-randr xcb-xtest xcb-xfixes xcb-ewmh xcb-icccm
    xcb-screensaver xcb-dpms xcb-xkb xkbcommon xkbcommon-x11)
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network DBus Test)
# The theme asks the X server whether a compositor runs, through the connection Qt already has.
pkg_check_modules(XCB_CORE REQUIRED IMPORTED_TARGET xcb)
# Classes with signals and slots are run through moc.
set(CMAKE_AUTOMOC ON)

find_library(YUV_LIBRARY yuv REQUIRED)
find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
add_library(Pravio::yuv UNKNOWN IMPORTED)
set_target_properties(Pravio::yuv PROPERTIES IMPORTED_LOCATION "${YUV_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${YUV_INCLUDE_DIR}")

if(PRAVIO_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
    # Tests make cursors of known pixels through RENDER; the program itself never does.
    pkg_check_modules(XCB_RENDER REQUIRED IMPORTED_TARGET xcb-render)
endif()
if(PRAVIO_BENCH)
    find_package(benchmark REQUIRED)
endif()
