# GoogleTest from Debian's sources, built with whichever compiler this tree
# uses; tests of Windows trees run under Wine through the emulator.
enable_testing()
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
include(GoogleTest)

# scanmule_add_test(<name> SOURCES <files...> [LIBS <targets...>])
# One gtest program. In the x86 tree it is one ctest entry that runs all of
# its tests in one process: 32-bit programs may run under an emulator there,
# where every process start costs seconds. Elsewhere each test is its own
# entry, discovered when ctest runs.
function(scanmule_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY SCANMULE_TEST_PROGRAMS ${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} gmock gtest_main)
  scanmule_warnings(${name})
  if(SCANMULE_ARCH STREQUAL "x86")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 2400)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# Before it runs anything, ctest checks that the tree's test programs are
# built (cmake/tests_built_check.cmake).
function(_scanmule_write_tests_built_check)
  get_property(programs GLOBAL PROPERTY SCANMULE_TEST_PROGRAMS)
  set(preset native)
  if(SCANMULE_ARCH)
    set(preset ${SCANMULE_ARCH})
  endif()
  list(TRANSFORM programs REPLACE "(.+)" "$<TARGET_FILE:\\1>")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tests_built_check.cmake CONTENT
       "set(test_programs \"${programs}\")
set(tree \"${CMAKE_BINARY_DIR}\")
set(preset ${preset})
include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests_built_check.cmake\")
")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _scanmule_write_tests_built_check)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
             ${CMAKE_BINARY_DIR}/tests_built_check.cmake)
