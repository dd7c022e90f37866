# exdivesk_add_test(NAME DIRS dir... [SOURCES file...] [LIBS ...])
# One GoogleTest executable of every .cpp below the given test folders; its tests are discovered
# when ctest runs (under wine for the Windows build, so discovery never runs wine at build time).
function(exdivesk_add_test name)
  cmake_parse_arguments(ARG "" "" "DIRS;SOURCES;LIBS" ${ARGN})
  set(sources ${ARG_SOURCES})
  foreach(dir ${ARG_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main exdivesk_warnings)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300)
endfunction()
