# Every dependency is found once, here. Libraries without CMake packages are
# wrapped as imported targets named Beamora::<name>.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_package(GTest REQUIRED)
include(GoogleTest)
find_package(benchmark REQUIRED)

find_package(Boost 1.74 REQUIRED COMPONENTS fiber context thread system)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(JPEG REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(Protobuf REQUIRED)
find_package(pugixml REQUIRED)
find_package(cJSON REQUIRED)
find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets Network Test DBus)
find_package(X11 REQUIRED)

find_program(THRIFT_COMPILER thrift REQUIRED)

pkg_check_modules(THRIFT REQUIRED IMPORTED_TARGET thrift)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(SPANDSP REQUIRED IMPORTED_TARGET spandsp)
pkg_check_modules(SRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-randr xcb-xfixes xcb-composite xcb-damage xcb-xtest xcb-res x11-xcb)
pkg_check_modules(XLIBS REQUIRED IMPORTED_TARGET x11 xext xrandr xtst xfixes xcomposite xdamage xres)
pkg_check_modules(XSS REQUIRED IMPORTED_TARGET xscrnsaver)

find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(Beamora::yuv UNKNOWN IMPORTED)
set_target_properties(Beamora::yuv PROPERTIES IMPORTED_LOCATION ${LIBYUV_LIBRARY}
                                              INTERFACE_INCLUDE_DIRECTORIES ${LIBYUV_INCLUDE_DIR})

# OpenCV, the parts the face detector uses (imgcodecs for tests only).
find_path(OPENCV_INCLUDE_DIR opencv2/objdetect.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(part core imgproc objdetect imgcodecs)
  find_library(OPENCV_${part}_LIBRARY opencv_${part} REQUIRED)
  add_library(Beamora::opencv_${part} UNKNOWN IMPORTED)
  set_target_properties(Beamora::opencv_${part} PROPERTIES IMPORTED_LOCATION ${OPENCV_${part}_LIBRARY}
                                                           INTERFACE_INCLUDE_DIRECTORIES ${OPENCV_INCLUDE_DIR})
endforeach()
