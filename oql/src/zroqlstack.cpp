// The stack room check (see zroqlstack.h): the thread's stack is looked up
// once per thread. The reserve covers one level of a walk with its calls
// into the creator, the calculator and the error manager, and stays clear
// of the guard zones a Java virtual machine keeps at the low end of its
// threads' stacks (the sanitizers' frames are several times larger).
#include "zroqlstack.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

const char kZrOqlStackOverflowText[] = "parser stack overflow";

namespace {

#ifdef ZR_SANITIZED
const size_t kReserve = 512 * 1024;
#else
const size_t kReserve = 128 * 1024;
#endif

// The thread's stack from its lowest address up to the lowest one a walk
// may reach; empty while unknown or when it cannot be found.
struct Reserve {
  bool looked = false;
  uintptr_t start = 0;
  uintptr_t lowest = 0;
};

thread_local Reserve reserve;

const Reserve& ThreadReserve() {
  if (reserve.looked) return reserve;
  reserve.looked = true;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return reserve;
  void* start = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attributes, &start, &size) == 0 && start != nullptr) {
    // A stack smaller than twice the reserve keeps half of it.
    reserve.start = reinterpret_cast<uintptr_t>(start);
    reserve.lowest = reserve.start + (size / 2 < kReserve ? size / 2 : kReserve);
  }
  pthread_attr_destroy(&attributes);
  return reserve;
}

}  // namespace

void ZrOqlLookUpStack() { ThreadReserve(); }

bool ZrOqlStackLow() {
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const Reserve& r = ThreadReserve();
  // A frame outside the thread's own stack (a stack the caller switched
  // to) is not judged.
  return here >= r.start && here < r.lowest;
}
