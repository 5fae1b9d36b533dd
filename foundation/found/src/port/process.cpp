// Facts about the running process: its id, its program file and the
// directory a loaded library was found in and its load address.
#include "zrport.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace zrport {

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

std::string ProgramPath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  return std::string(path, static_cast<size_t>(length));
}

std::string LibraryDirectoryOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
  std::string file = info.dli_fname;
  if (file.empty() || file[0] != '/') {
    char real[PATH_MAX];
    if (realpath(info.dli_fname, real) == nullptr) return std::string();
    file = real;
  }
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : file.substr(0, slash);
}

const void* LibraryBaseOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

}  // namespace zrport
