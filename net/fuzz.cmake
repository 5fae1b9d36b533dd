# The transport's libFuzzer target, for the fuzz/ folder to include in a
# Clang build:  include(${PROJECT_SOURCE_DIR}/net/fuzz.cmake)
# It fuzzes the block header codec and the "tcp" protocol's host and service
# texts (fuzz/net_frame_fuzz.cpp), and the byte stream a pipe's receiver
# reads (fuzz/net_pipe_fuzz.cpp).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET zr95net)
  add_executable(net_frame_fuzz ${PROJECT_SOURCE_DIR}/fuzz/net_frame_fuzz.cpp)
  target_include_directories(net_frame_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/net/src)
  target_compile_options(net_frame_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(net_frame_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(net_frame_fuzz PRIVATE zr95net)
  set_target_properties(net_frame_fuzz PROPERTIES BUILD_RPATH "$ORIGIN/../lib")
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET zr95net)
  add_executable(net_pipe_fuzz ${PROJECT_SOURCE_DIR}/fuzz/net_pipe_fuzz.cpp)
  target_compile_options(net_pipe_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(net_pipe_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(net_pipe_fuzz PRIVATE zr95net)
  set_target_properties(net_pipe_fuzz PROPERTIES BUILD_RPATH "$ORIGIN/../lib")
endif()
