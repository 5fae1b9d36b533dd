// Heap access of zr95found with a fault door: tests ask for the next N
// allocations to fail, to reach the out-of-memory paths without exhausting
// memory.
#include "zrport.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace zrport {
namespace {
std::atomic<int> failuresPending{0};
std::atomic<int> passesBeforeFailure{-1};  // -1: no single failure armed
std::atomic<long> allocations{0};
std::atomic<FreeObserver> freeObserver{nullptr};
std::atomic<void*> freeObserverContext{nullptr};

// Counts the attempt first, so AllocationCount includes refused requests. The single armed failure
// is checked before the pending run, and a request it lets pass can still be refused by that run.
bool TakeFailure() {
  allocations.fetch_add(1, std::memory_order_relaxed);
  int passes = passesBeforeFailure.load();
  while (passes >= 0) {
    // A failed exchange reloads passes, so the loop decides again on the current value. After
    // FailAllocationAfter(2) the value goes 2, 1, 0 over two passing requests; the third finds 0,
    // fails and leaves -1, which disarms it.
    if (passesBeforeFailure.compare_exchange_weak(passes, passes - 1)) {
      if (passes == 0) return true;
      break;
    }
  }
  int pending = failuresPending.load();
  while (pending > 0) {
    if (failuresPending.compare_exchange_weak(pending, pending - 1)) return true;
  }
  return false;
}
}  // namespace

void* Allocate(size_t size) {
  if (TakeFailure()) return nullptr;
  return std::malloc(size);
}

void* AllocateZeroed(size_t size) {
  if (TakeFailure()) return nullptr;
  return std::calloc(1, size);
}

void* AllocateAligned(size_t alignment, size_t size) {
  if (TakeFailure()) return nullptr;
  return std::aligned_alloc(alignment, size);
}

void* Reallocate(void* block, size_t size) {
  // A refused request leaves the old block untouched and still owned by the caller, as a failing
  // realloc does.
  if (TakeFailure()) return nullptr;
  return std::realloc(block, size);
}

void Free(void* block) {
  FreeObserver observer = freeObserver.load();
  // Runs before the release, so the observer can still read the block.
  if (observer != nullptr && block != nullptr) observer(block, freeObserverContext.load());
  std::free(block);
}

void FailNextAllocations(int count) { failuresPending.store(count < 0 ? 0 : count); }

void FailAllocationAfter(int skip) { passesBeforeFailure.store(skip < 0 ? -1 : skip); }

long AllocationCount() { return allocations.load(); }

void AdviseHugePages(void* address, size_t bytes) {
  if (address != nullptr && bytes != 0) (void)madvise(address, bytes, MADV_HUGEPAGE);
}

void PopulatePages(void* address, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds the start up and the end down, so only pages wholly inside the range are populated.
  // With 4096-byte pages, address 0x1100 and 0x3000 bytes give 0x2000 to 0x4000, two pages.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(address) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + bytes) & ~(page - 1);
  if (address != nullptr && end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)address;
  (void)bytes;
#endif
}

FreeObserver SetFreeObserver(FreeObserver observer, void* context) {
  freeObserverContext.store(context);
  return freeObserver.exchange(observer);
}

}  // namespace zrport
