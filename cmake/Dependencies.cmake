# Every dependency comes from Debian's packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(zyno_asio INTERFACE)
target_include_directories(zyno_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# Asio decides on aligned_alloc from a libstdc++ macro that is only set once
# some standard header came first, so files that begin with an Asio header
# freed with operator delete what others allocated with aligned_alloc (ASan:
# alloc-dealloc-mismatch across the thread pool and the queues). One choice for all.
target_compile_definitions(zyno_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(zyno_asio INTERFACE Threads::Threads)

find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

if(NOT ZYNO_FUZZ)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xau xext xtst xfixes xrandr xdamage xscrnsaver xi xkbcommon)
  pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
  pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
  # libyuv ships no pkg-config file in Debian 12.
  find_library(YUV_LIBRARY yuv REQUIRED)
  find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
  add_library(zyno_yuv INTERFACE)
  target_include_directories(zyno_yuv SYSTEM INTERFACE ${YUV_INCLUDE_DIR})
  target_link_libraries(zyno_yuv INTERFACE ${YUV_LIBRARY})
  pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
  pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
  pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
  pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
endif()
