# brenvik_unit_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One GoogleTest binary, its cases registered with CTest under the label "unit".
function(brenvik_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # A test program links the late libraries itself: the program library's calls into
  # them bind at run time (base/late_library.h), which an executable's cannot.
  target_link_libraries(${name} PRIVATE ${T_LIBS} brenvik_late_libraries GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests/unit)
  # The suites' own code is unoptimised: optimising it doubles its compile time, and the
  # code under test keeps the build's level. The sanitizer build keeps its level for them
  # too, since some of its checks need the optimiser.
  if(NOT BRENVIK_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
  set_property(GLOBAL APPEND PROPERTY BRENVIK_UNIT_TESTS ${name})
endfunction()
