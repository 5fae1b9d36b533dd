// The interlocked-operations object: chosen when the context attaches, from
// the five entries of the platform lookup, kept for the process once found.
#include "zrinterlk.h"

#include <atomic>
#include <new>

#include "port/platformport.h"
#include "zrcontext.h"
#include "zrcrits.h"
#include "zrsectionguard.h"

namespace {

zrplatform::InterlockedEntries entries{};  // all set, or all null
std::atomic<ZrInterlocked*> processObject{nullptr};

// a + b wrapping around at 32 bits, as the platform's atomic operations do.
int32_t WrappingSum(int32_t a, int32_t b) {
  // Added as unsigned because signed overflow is undefined: 2147483647 + 1 becomes -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Win32Interlocked calls the entries without a null test, so ZrMakeInterlocked builds one only
// when this holds.
bool EntriesSet() {
  return entries.increment != nullptr && entries.decrement != nullptr && entries.exchange != nullptr &&
         entries.compareExchange != nullptr && entries.exchangeAdd != nullptr;
}


}  // namespace

ZrInterlocked::~ZrInterlocked() = default;

// ---- Win32Interlocked

int32_t Win32Interlocked::Increment(int32_t* target) { return entries.increment(target); }
int32_t Win32Interlocked::Decrement(int32_t* target) { return entries.decrement(target); }
int32_t Win32Interlocked::Exchange(int32_t* target, int32_t value) { return entries.exchange(target, value); }

void* Win32Interlocked::CompareExchange(void** target, void* exchange, void* comparand) {
  return entries.compareExchange(target, exchange, comparand);
}

int32_t Win32Interlocked::ExchangeAdd(int32_t* target, int32_t addend) {
  return entries.exchangeAdd(target, addend);
}

// ---- GenericInterlocked

GenericInterlocked::GenericInterlocked() : lock_(ZrCritSect::MakeImplementation("Interlocked")) {}
GenericInterlocked::~GenericInterlocked() { delete lock_; }

int32_t GenericInterlocked::Increment(int32_t* target) {
  ZrSectionGuard held(lock_);
  // Returns the new value, as Decrement does; Exchange and ExchangeAdd return the old one.
  return *target = WrappingSum(*target, 1);
}

int32_t GenericInterlocked::Decrement(int32_t* target) {
  ZrSectionGuard held(lock_);
  return *target = WrappingSum(*target, -1);
}

int32_t GenericInterlocked::Exchange(int32_t* target, int32_t value) {
  ZrSectionGuard held(lock_);
  int32_t old = *target;
  *target = value;
  return old;
}

void* GenericInterlocked::CompareExchange(void** target, void* exchange, void* comparand) {
  ZrSectionGuard held(lock_);
  void* old = *target;
  // The old value is returned whether or not the swap took place; the caller compares it with
  // comparand to tell.
  if (old == comparand) *target = exchange;
  return old;
}

// With 5 in the target and an addend of 3, it stores 8 and returns 5.
int32_t GenericInterlocked::ExchangeAdd(int32_t* target, int32_t addend) {
  ZrSectionGuard held(lock_);
  int32_t old = *target;
  *target = WrappingSum(old, addend);
  return old;
}

// ---- The process-wide object

ZrInterlocked* GetZrInterlocked() { return processObject.load(); }

ZrInterlocked* ZrMakeInterlocked() {
  if (!EntriesSet()) {
    zrplatform::InterlockedEntries found{};
    bool complete = zrplatform::LookupInterlocked(found);
    entries = found;
    // A partial set is dropped whole, which selects the generic object below and lets a later call
    // repeat the lookup.
    if (!complete || !EntriesSet()) entries = {};
  }
  ZrInterlocked* made = nullptr;
  if (EntriesSet()) made = new (std::nothrow) Win32Interlocked;
  else made = new (std::nothrow) GenericInterlocked;
  // The new object is published before the former one is deleted, so pointers taken earlier from
  // GetZrInterlocked end here. If the allocation failed, the slot becomes null.
  delete processObject.exchange(made);
  return made;
}

// The entries stay set, so a later ZrMakeInterlocked skips the lookup. A second call deletes null,
// which does nothing.
void ZrDestroyInterlocked() { delete processObject.exchange(nullptr); }
