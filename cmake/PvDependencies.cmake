# Every dependency comes from a Debian package; scripts/deps.sh installs them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PV_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(PV_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(PV_JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(PV_SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
pkg_check_modules(PV_EXIV2 REQUIRED IMPORTED_TARGET exiv2)
pkg_check_modules(PV_WEBP REQUIRED IMPORTED_TARGET libwebp libwebpmux)
add_library(PV::FreeType ALIAS PkgConfig::PV_FREETYPE)
add_library(PV::Fontconfig ALIAS PkgConfig::PV_FONTCONFIG)
add_library(PV::Jpeg ALIAS PkgConfig::PV_JPEG)
add_library(PV::Seccomp ALIAS PkgConfig::PV_SECCOMP)
add_library(PV::Exiv2 ALIAS PkgConfig::PV_EXIV2)
add_library(PV::WebP ALIAS PkgConfig::PV_WEBP)
# Today's photographs: HEIF/HEIC and AVIF (libheif, which brings libde265,
# dav1d and libaom), JPEG XL (libjxl) and camera raw files (libraw, whose
# interpolation runs on OpenMP threads: libgomp is named for the thread count).
pkg_check_modules(PV_HEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(PV_JXL REQUIRED IMPORTED_TARGET libjxl libjxl_threads)
add_library(PV::Heif ALIAS PkgConfig::PV_HEIF)
add_library(PV::Jxl ALIAS PkgConfig::PV_JXL)
find_path(PV_RAW_INCLUDE_DIR libraw/libraw.h REQUIRED)
find_library(PV_RAW_LIBRARY NAMES raw_r REQUIRED)
find_library(PV_GOMP_LIBRARY NAMES gomp libgomp.so.1 REQUIRED)
add_library(PV::Raw INTERFACE IMPORTED)
set_target_properties(PV::Raw PROPERTIES
  INTERFACE_LINK_LIBRARIES "${PV_RAW_LIBRARY};${PV_GOMP_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES ${PV_RAW_INCLUDE_DIR})
# Colour management: pictures' profiles turned into sRGB.
pkg_check_modules(PV_LCMS2 REQUIRED IMPORTED_TARGET lcms2)
add_library(PV::Lcms2 ALIAS PkgConfig::PV_LCMS2)
# The shared thumbnail cache's PNG entries.
pkg_check_modules(PV_PNG REQUIRED IMPORTED_TARGET libpng)
add_library(PV::Png ALIAS PkgConfig::PV_PNG)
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
