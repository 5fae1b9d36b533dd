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
find_package(JNI REQUIRED)
include(UseJava)

# zr_jni_classes(<library> <java sources>...) builds <library>.jar from the
# sources (relative to the current directory) and gives <library> the JNI
# headers of the JDK and the generated headers of the classes.
function(zr_jni_classes lib)
  add_jar(${lib}_java SOURCES ${ARGN} OUTPUT_NAME ${lib}
    GENERATE_NATIVE_HEADERS ${lib}_jni DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/jni)
  target_include_directories(${lib} PUBLIC ${JAVA_INCLUDE_PATH} ${JAVA_INCLUDE_PATH2})
  target_link_libraries(${lib} PUBLIC ${lib}_jni)
endfunction()

# zr_java_tests(<library> <test class> <test sources>...) runs the JUnit 4
# test class against <library>.jar and lib<library>.so. A sanitizer build
# leaves them out: its runtime would have to be preloaded into the JVM.
function(zr_java_tests lib class)
  if(NOT ZR_TESTS OR ZR_SANITIZE OR ZR_THREAD_SANITIZE)
    return()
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
  set_tests_properties(${lib}_java_test PROPERTIES LABELS ${lib}
    ENVIRONMENT "ZRREGISTRY=${CMAKE_CURRENT_BINARY_DIR}/java-test-registry")
endfunction()
