# Every dependency comes from a Debian package; scripts/deps.sh installs them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PV_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(PV_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(PV_JPEG REQUIRED IMPORTED_TARGET libjpeg)
add_library(PV::FreeType ALIAS PkgConfig::PV_FREETYPE)
add_library(PV::Fontconfig ALIAS PkgConfig::PV_FONTCONFIG)
add_library(PV::Jpeg ALIAS PkgConfig::PV_JPEG)
pkg_check_modules(PV_SANE REQUIRED IMPORTED_TARGET GLOBAL sane-backends)

find_path(FREEIMAGE_INCLUDE_DIR FreeImage.h REQUIRED)
find_library(FREEIMAGE_LIBRARY NAMES freeimage REQUIRED)
add_library(PV::FreeImage UNKNOWN IMPORTED)
set_target_properties(PV::FreeImage PROPERTIES
  IMPORTED_LOCATION ${FREEIMAGE_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${FREEIMAGE_INCLUDE_DIR})

find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

if(PV_BUILD_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test PrintSupport Network)
  set(CMAKE_AUTOMOC ON)
endif()
if(PV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(PV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
