# Java helpers of the JNI libraries: the classes behind a library's natives
# compiled into a jar whose `javac -h` headers the library includes, and
# JUnit 4 tests run under CTest.

find_package(Java 17 REQUIRED COMPONENTS Development Runtime)
# The JNI headers of the JDK whose javac builds the classes.
if(NOT DEFINED ENV{JAVA_HOME})
  file(REAL_PATH ${Java_JAVAC_EXECUTABLE} javac)
  get_filename_component(jdk ${javac} DIRECTORY)
  get_filename_component(jdk ${jdk} DIRECTORY)
  set(ENV{JAVA_HOME} ${jdk})
endif()
# Only the headers and the JVM are used; the headless JDK has no AWT library.
find_package(JNI REQUIRED COMPONENTS JVM)
include(UseJava)

# zr_jni_classes(<library> [JAR <name>] <java sources>...) builds <name>.jar
# (default <library>.jar) from the sources (relative to the current
# directory) and gives <library> the JNI headers of the JDK and the generated
# headers of the classes.
function(zr_jni_classes lib)
  cmake_parse_arguments(ZR "" "JAR" "" ${ARGN})
  if(NOT ZR_JAR)
    set(ZR_JAR ${lib})
  endif()
  add_jar(${lib}_java SOURCES ${ZR_UNPARSED_ARGUMENTS} OUTPUT_NAME ${ZR_JAR}
    GENERATE_NATIVE_HEADERS ${lib}_jni DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/jni)
  # The generated headers serve the build only; the JVM loads the library.
  target_include_directories(${lib} PUBLIC "$<BUILD_INTERFACE:${JAVA_INCLUDE_PATH};${JAVA_INCLUDE_PATH2}>")
  target_link_libraries(${lib} PUBLIC "$<BUILD_INTERFACE:${lib}_jni>")
endfunction()

# zr_java_tests(<library> <test class> <test sources>...) runs the JUnit 4
# test class against <library>.jar and lib<library>.so. In the ASan build
# the sanitizers' runtime is preloaded into the virtual machine, whose own
# signals and memory stay its own; the ThreadSanitizer build leaves them out.
function(zr_java_tests lib class)
  if(NOT ZR_TESTS OR ZR_THREAD_SANITIZE)
    return()
  endif()
  set(environment "ZRREGISTRY=${CMAKE_CURRENT_BINARY_DIR}/java-test-registry")
  if(ZR_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
      OUTPUT_VARIABLE ubsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND environment "LD_PRELOAD=${asan_runtime}:${ubsan_runtime}"
      "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:allow_user_segv_handler=1")
  endif()
  find_jar(ZR_JUNIT_JAR NAMES junit4 PATHS /usr/share/java REQUIRED)
  find_jar(ZR_HAMCREST_JAR NAMES hamcrest-core hamcrest PATHS /usr/share/java REQUIRED)
  add_jar(${lib}_javatest SOURCES ${ARGN} INCLUDE_JARS ${lib}_java ${ZR_JUNIT_JAR}
    OUTPUT_NAME ${lib}-test)
  get_target_property(main_jar ${lib}_java JAR_FILE)
  get_target_property(test_jar ${lib}_javatest JAR_FILE)
  add_test(NAME ${lib}_java_test
    COMMAND ${Java_JAVA_EXECUTABLE} -Djava.library.path=$<TARGET_FILE_DIR:${lib}>
      -cp ${test_jar}:${main_jar}:${ZR_JUNIT_JAR}:${ZR_HAMCREST_JAR} org.junit.runner.JUnitCore ${class})
  set_tests_properties(${lib}_java_test PROPERTIES LABELS ${lib} ENVIRONMENT "${environment}")
endfunction()
