# Helpers that give every library and program of the system the same shape:
# sources in src/ (and its subfolders), public headers in inc/, tests in test/,
# run path $ORIGIN, symbols bound inside the library.

# The folders of a library that hold src/, inc/ and test/: the current
# directory, or the FOLDERS given (a library made of several subsystems).
macro(zr_folders)
  set(folders)
  if(ZR_FOLDERS)
    foreach(folder IN LISTS ZR_FOLDERS)
      list(APPEND folders ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
    endforeach()
  else()
    set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endmacro()

# Public headers of every library go into one folder of the installed tree.
set(ZR_INSTALL_INCLUDEDIR include/korvex)

# zr_library(<name> [LINKS <targets>...] [FOLDERS <dirs>...]) builds
# lib<name>.so from the current directory, or from each of the FOLDERS.
function(zr_library name)
  cmake_parse_arguments(ZR "" "" "LINKS;SYSTEM_LINKS;FOLDERS" ${ARGN})
  zr_folders()
  set(sources)
  set(public)
  set(private)
  foreach(dir IN LISTS folders)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/src/*.cpp)
    list(APPEND sources ${found})
    list(APPEND public ${dir}/inc)
    list(APPEND private ${dir}/src)
  endforeach()
  add_library(${name} SHARED ${sources})
  target_include_directories(${name} PUBLIC "$<BUILD_INTERFACE:${public}>"
    "$<INSTALL_INTERFACE:${ZR_INSTALL_INCLUDEDIR}>" PRIVATE ${private})
  target_link_libraries(${name} PUBLIC ${ZR_LINKS} PRIVATE ${ZR_SYSTEM_LINKS})
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
  # The library's calls to its own functions bind inside it (as the linker
  # binds them above), so the compiler may inline them too. The stores of a
  # destructor are kept where it is inlined, as they are where it is called:
  # destroyed values read as the destructor left them.
  target_compile_options(${name} PRIVATE -fno-semantic-interposition
                         $<$<CXX_COMPILER_ID:GNU>:-fno-lifetime-dse>)
  # A fuzzing build leaves the sanitizer and coverage hooks to the fuzzer
  # program that loads the library.
  if(NOT ZR_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  # One run path in the build and the installed tree, so that installing
  # need not rewrite it (a rewrite pads it with an empty entry, which the
  # dynamic linker takes for the current directory).
  set_target_properties(${name} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN"
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  # Installed with its public headers; the exported target carries the
  # include directory and the libraries it links.
  install(TARGETS ${name} EXPORT KorvexTargets
    LIBRARY DESTINATION lib)
  foreach(dir IN LISTS public)
    install(DIRECTORY ${dir}/ DESTINATION ${ZR_INSTALL_INCLUDEDIR}
      FILES_MATCHING PATTERN "*.h")
  endforeach()
endfunction()

# zr_program(<name> SOURCES <files>... [LINKS <targets>...] [INSTALL])
# builds a program; INSTALL puts it into bin/ of the installed tree.
function(zr_program name)
  cmake_parse_arguments(ZR "INSTALL" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ZR_SOURCES})
  target_link_libraries(${name} PRIVATE ${ZR_LINKS})
  set_target_properties(${name} PROPERTIES
    BUILD_RPATH "$ORIGIN;$ORIGIN/../lib"
    INSTALL_RPATH "$ORIGIN/../lib")
  if(ZR_INSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION bin)
  endif()
endfunction()

# zr_test_code(<target>): the code of a test program compiles fast, since
# most of a build's time would go into test code. The test framework and the
# standard headers are precompiled once per program, the program's own code
# is not optimised (the libraries it tests keep their build's optimisation)
# and, in the sanitizer build, it is checked by AddressSanitizer alone
# (UndefinedBehaviorSanitizer stays on every library and program it runs).
function(zr_test_code target)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <algorithm> <atomic> <cstdint>
    <cstdio> <cstdlib> <cstring> <fstream> <functional> <map> <memory> <set> <sstream>
    <string> <thread> <vector>)
  target_compile_options(${target} PRIVATE -O0)
  if(ZR_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# zr_tests(<library> [LINKS <targets>...] [FOLDERS <dirs>...]) builds one
# test program from test/*.cpp (of each folder) and registers every test as
# its own CTest process, since many settings are read once per process.
function(zr_tests lib)
  if(NOT ZR_TESTS)
    return()
  endif()
  cmake_parse_arguments(ZR "" "" "LINKS;FOLDERS" ${ARGN})
  zr_folders()
  set(sources)
  set(dirs)
  foreach(dir IN LISTS folders)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/test/*.cpp)
    list(APPEND sources ${found})
    list(APPEND dirs ${dir}/src ${dir}/test)
  endforeach()
  set(test ${lib}_test)
  add_executable(${test} ${sources})
  # A build that runs the tests of some libraries only (ZR_TEST_LIBRARIES)
  # leaves the other test programs out of its default target.
  if(ZR_TEST_LIBRARIES AND NOT lib IN_LIST ZR_TEST_LIBRARIES)
    set_target_properties(${test} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  # The foundation's test fixtures (configuration, captures, temporary
  # directories) serve the tests of every library.
  target_include_directories(${test} PRIVATE ${dirs} ${PROJECT_SOURCE_DIR}/foundation/found/test)
  target_link_libraries(${test} PRIVATE ${lib} ${ZR_LINKS} GTest::gtest GTest::gtest_main pthread)
  set_target_properties(${test} PROPERTIES BUILD_RPATH "$ORIGIN/../lib")
  zr_test_code(${test})
  # Each test carries its library's name as label, so a build can run the
  # tests of some libraries only (ctest -L). A parameterised test is named
  # by its parameter's name alone, without the comment that prints its
  # value: CTest reads its record of the tests' times up to the first space
  # of a name, and a name with a space never found its time there.
  gtest_discover_tests(${test} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "ZRREGISTRY=${CMAKE_BINARY_DIR}/test-registry-unused" LABELS ${lib})
endfunction()
