// The platform under zr95heap: glibc's allocator statistics stand in for
// the heap walk (bytes of ordinary and mapped blocks; mapped regions are the
// only count of blocks in use that glibc keeps), dladdr finds the library's
// own directory, and dlopen loads the debugging library by absolute path.
#include "port/heapport.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <malloc.h>

namespace zrheapport {
namespace {
DebugWriter debugWriter = nullptr;
void* debugContext = nullptr;
char ownDirectory[PATH_MAX] = "";
bool ownDirectoryKnown = false;
}  // namespace

bool MeasureHeap(uint32_t* bytes, uint32_t* blocks) {
  struct mallinfo2 info = mallinfo2();
  *bytes = static_cast<uint32_t>(info.uordblks + info.hblkhd);
  *blocks = static_cast<uint32_t>(info.hblks);
  return true;
}

// Not inlined, so that the address lies in a frame below the caller's.
__attribute__((noinline)) uintptr_t StackPosition() {
  volatile char marker = 0;
  return reinterpret_cast<uintptr_t>(&marker);
}

void DisableSmallBlocks() {}

DebugWriter SetDebugWriter(DebugWriter writer, void* context) {
  DebugWriter previous = debugWriter;
  debugWriter = writer;
  debugContext = writer != nullptr ? context : nullptr;
  return previous;
}

void DebugOutput(const char* text) {
  if (debugWriter != nullptr && text != nullptr) debugWriter(text, debugContext);
}

bool EnvironmentSet(const char* name) { return std::getenv(name) != nullptr; }

const char* OwnDirectory() {
  if (!ownDirectoryKnown) {
    ownDirectoryKnown = true;
    Dl_info info{};
    char real[PATH_MAX];
    if (dladdr(reinterpret_cast<const void*>(&OwnDirectory), &info) != 0 &&
        info.dli_fname != nullptr && realpath(info.dli_fname, real) != nullptr) {
      char* slash = std::strrchr(real, '/');
      if (slash != nullptr) {
        *slash = 0;
        std::memcpy(ownDirectory, real, static_cast<size_t>(slash - real) + 1);
      }
    }
  }
  return ownDirectory;
}

void* LoadDebugLibrary(const char* directory) {
  static const char kFile[] = "/libZARNMDBG.so";
  if (directory == nullptr || directory[0] != '/') return nullptr;
  size_t length = std::strlen(directory);
  if (length + sizeof kFile > PATH_MAX) return nullptr;
  char path[PATH_MAX];
  std::memcpy(path, directory, length);
  std::memcpy(path + length, kFile, sizeof kFile);
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace zrheapport
