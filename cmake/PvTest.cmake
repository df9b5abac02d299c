# pv_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [QT] [LOCK resource])
# One GoogleTest executable per family, registered with ctest. QT tests run
# under the offscreen platform so that they need no display. Tests that share
# something outside the process (LOCK) never run at the same time.
function(pv_add_test name)
  if(NOT PV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "QT" "LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main pv_options)
  target_compile_definitions(${name} PRIVATE PV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             PV_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata")
  # Thumbnails the tests make go to a cache of the build's, never the user's.
  set(env "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-cache")
  if(T_QT)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  set(props ENVIRONMENT "${env}")
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
