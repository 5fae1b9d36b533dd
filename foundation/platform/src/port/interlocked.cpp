// The interlocked functions on the GCC atomic builtins, working on the
// caller's word (C++17 has no atomic_ref), and the replaceable lookup.
#include <atomic>

#include "platformport.h"

namespace zrplatform {

namespace {

int32_t Increment(int32_t* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
int32_t Decrement(int32_t* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
int32_t Exchange(int32_t* target, int32_t value) { return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST); }

void* CompareExchange(void** target, void* exchange, void* comparand) {
  void* old = comparand;
  __atomic_compare_exchange_n(target, &old, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return old;  // the comparand on success, else the value found
}

int32_t ExchangeAdd(int32_t* target, int32_t addend) {
  return __atomic_fetch_add(target, addend, __ATOMIC_SEQ_CST);
}

bool RealLookup(InterlockedEntries& entries) {
  entries = {Increment, Decrement, Exchange, CompareExchange, ExchangeAdd};
  return true;
}

std::atomic<InterlockedLookup> lookup{RealLookup};

}  // namespace

bool LookupInterlocked(InterlockedEntries& entries) { return lookup.load()(entries); }

InterlockedLookup SetInterlockedLookup(InterlockedLookup replacement) {
  return lookup.exchange(replacement != nullptr ? replacement : RealLookup);
}

}  // namespace zrplatform
