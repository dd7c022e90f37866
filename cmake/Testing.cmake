# exdivesk_add_test(NAME SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest executable; its tests are discovered when ctest runs (under wine for the
# Windows build, so discovery never runs wine at build time).
function(exdivesk_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main exdivesk_warnings)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()
