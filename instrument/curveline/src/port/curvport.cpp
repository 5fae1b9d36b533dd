// The platform door of the spline library over the C library.
#include "port/curvport.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace curvport {

namespace {
// Guards skipNext and failNext, which are set and counted down as a pair.
std::mutex faultLock;
int skipNext = 0;
int failNext = 0;
std::atomic<FreeObserver> freeObserver{nullptr};
}  // namespace

// After FailNextMemGets(2, 1), the first call succeeds, the next two return null, and later ones
// allocate normally again.
void* MemGet(size_t n) {
  {
    std::lock_guard<std::mutex> hold(faultLock);
    if (failNext > 0) {
      if (skipNext > 0) {
        --skipNext;
      } else {
        --failNext;
        return nullptr;
      }
    }
  }
  // calloc(0) may return null, which callers would take for a failure, so zero bytes are requested
  // as one.
  return std::calloc(n == 0 ? 1 : n, 1);
}

void MemFree(void* p, size_t n) {
  if (p == nullptr) return;
  FreeObserver observer = freeObserver.load();
  // Runs before the release, so the observer can still read the block's contents.
  if (observer != nullptr) observer(p, n);
  std::free(p);
}

void FailNextMemGets(int n, int skip) {
  std::lock_guard<std::mutex> hold(faultLock);
  failNext = n < 0 ? 0 : n;
  skipNext = skip < 0 ? 0 : skip;
}

FreeObserver SetFreeObserver(FreeObserver observer) { return freeObserver.exchange(observer); }

const char* EnvValue(const char* name) { return std::getenv(name); }

FILE* OpenAppend(const char* path) { return std::fopen(path, "a"); }

void LocalNow(std::tm* out) {
  std::time_t now = std::time(nullptr);
  localtime_r(&now, out);
}

void Beep() {}

}  // namespace curvport
