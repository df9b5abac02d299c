# Compile options shared by every target of the project.
# pv_base: warnings and hardening. pv_options adds the sanitizers when they
# are on; programs that must run without them (the image decoder process,
# which limits its own address space) link pv_base only.
add_library(pv_base INTERFACE)
target_compile_options(pv_base INTERFACE -Wall -Wextra)
add_library(pv_options INTERFACE)
target_link_libraries(pv_options INTERFACE pv_base)

if(PV_SANITIZE)
  target_compile_options(pv_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(pv_options INTERFACE -fsanitize=address,undefined)
endif()

if(PV_SANITIZE_THREAD)
  target_compile_options(pv_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(pv_options INTERFACE -fsanitize=thread)
endif()

# Fuzzing builds instrument every library for coverage and check memory with
# AddressSanitizer; only the fuzz targets link libFuzzer's main.
if(PV_BUILD_FUZZERS)
  target_compile_options(pv_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(pv_options INTERFACE -fsanitize=address,undefined)
endif()

# Debian's hardening flags (fortify, stack protector, PIE, RELRO, BIND_NOW).
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS AND NOT PV_BUILD_FUZZERS)
  foreach(kind CFLAGS CPPFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    # Optimisation and debug levels stay under the build type's control.
    list(FILTER _flags EXCLUDE REGEX "^-O|^-g$|^-ffile-prefix-map|^-fdebug-prefix-map")
    if(kind STREQUAL "LDFLAGS")
      target_link_options(pv_base INTERFACE ${_flags})
    else()
      if(PV_SANITIZE OR PV_SANITIZE_THREAD)
        # _FORTIFY_SOURCE and ASan disagree about who checks the buffers.
        list(FILTER _flags EXCLUDE REGEX "FORTIFY")
      endif()
      target_compile_options(pv_base INTERFACE ${_flags})
    endif()
  endforeach()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
