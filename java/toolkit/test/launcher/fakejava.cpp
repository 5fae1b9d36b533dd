// A stand-in of the Java program launcher: writes each argument on a line
// of its own (prefixed by its length) to the file $ZTK_ARGS_FILE and exits
// with $ZTK_EXIT (default 0).
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* path = std::getenv("ZTK_ARGS_FILE");
  if (path != nullptr) {
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) return 100;
    for (int i = 0; i < argc; ++i) std::fprintf(out, "%zu:%s\n", std::strlen(argv[i]), argv[i]);
    std::fclose(out);
  }
  const char* code = std::getenv("ZTK_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
