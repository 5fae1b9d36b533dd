# Helpers that give every library and program of the system the same shape:
# sources in src/ (and its subfolders), public headers in inc/, tests in test/,
# run path $ORIGIN, symbols bound inside the library.

# zr_library(<name> [LINKS <targets>...]) builds lib<name>.so from the
# current directory.
function(zr_library name)
  cmake_parse_arguments(ZR "" "" "LINKS;SYSTEM_LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} SHARED ${sources})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/inc
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ZR_LINKS} PRIVATE ${ZR_SYSTEM_LINKS})
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
endfunction()

# zr_program(<name> SOURCES <files>... [LINKS <targets>...])
function(zr_program name)
  cmake_parse_arguments(ZR "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ZR_SOURCES})
  target_link_libraries(${name} PRIVATE ${ZR_LINKS})
  set_target_properties(${name} PROPERTIES
    BUILD_RPATH "$ORIGIN;$ORIGIN/../lib"
    INSTALL_RPATH "$ORIGIN;$ORIGIN/../lib")
endfunction()

# zr_tests(<library> [LINKS <targets>...]) builds one test program from
# test/*.cpp and registers every test as its own CTest process, since many
# settings are read once per process.
function(zr_tests lib)
  if(NOT ZR_TESTS)
    return()
  endif()
  cmake_parse_arguments(ZR "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.cpp)
  set(test ${lib}_test)
  add_executable(${test} ${sources})
  # The foundation's test fixtures (configuration, captures, temporary
  # directories) serve the tests of every library.
  target_include_directories(${test} PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/test
    ${PROJECT_SOURCE_DIR}/foundation/found/test)
  target_link_libraries(${test} PRIVATE ${lib} ${ZR_LINKS} GTest::gtest GTest::gtest_main pthread)
  set_target_properties(${test} PROPERTIES BUILD_RPATH "$ORIGIN/../lib")
  gtest_discover_tests(${test} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ZRREGISTRY=${CMAKE_BINARY_DIR}/test-registry-unused")
endfunction()
