// The process-wide registry of watch registrations, which the object layer
// consults when it delivers object notes: a sorted array of registrations,
// each a ZrCallbackEntry (a copy of the ZrWatchSpec, the callback's
// identity and the transaction resource) in ZrCallbackEntry::Compare order. Every operation holds named lock 2 of the process
// thread manager.
#ifndef ZRCBMGR_H
#define ZRCBMGR_H

#include <atomic>
#include <cstdint>

#include "zrobjid.h"
#include "zrvarray.h"
#include "zrwatch.h"

class ZrTransactionResource;

using ZrCallbackRegistration = ZrCallbackEntry;

class ZrCallbackMgr {
 public:
  // More unused element slots than this shrink the array.
  static constexpr uint32_t kSpareSlots = 64;

  ZrCallbackMgr();
  ~ZrCallbackMgr();

  // -2061 without a callback object, -2059 for a callback that must not be
  // registered. Counts the callback once more; a registration equal to an
  // existing one is not added again (0), else the insert's result.
  int Register(const ZrWatchSpec& spec, ZrTransactionResource* resource);
  // 0, or -2046 when no registration of the object matched the watch bits.
  int Unregister(const ZrWatchSpec& spec, ZrTransactionResource* resource);
  // Removes every registration whose watched object or callback identity is
  // the reference (for that resource only when one is given).
  void Forget(const ZrRef& reference, ZrTransactionResource* resource);
  // 0 with the found watch copied out, else the search's answer;
  // the position is where the key is or would go.
  int SearchSpec(const ZrWatchSpec& spec, ZrTransactionResource* resource, ZrWatchSpec& found,
                 uint32_t& position);
  // The comparison of the key with the registration at the position: 0 when
  // equal (the watch copied when asked for).
  int SearchAt(uint32_t position, const ZrWatchSpec& spec, ZrTransactionResource* resource,
               ZrWatchSpec* found);

  uint32_t GetNum() const { return registrations_.GetCount(); }
  // Read without the lock: a forgotten object skips the lock and the search
  // while nothing is registered. A registration made meanwhile counts as
  // made after the forgetting.
  bool IsEmpty() const { return held_.load(std::memory_order_acquire) == 0; }
  uint32_t GetCapacity() const { return registrations_.GetCurMaxCount(); }
  const ZrCallbackRegistration* Registration(uint32_t position);

 private:
  ZrCallbackMgr(const ZrCallbackMgr&) = delete;
  ZrCallbackMgr& operator=(const ZrCallbackMgr&) = delete;

  static int Compare(const ZrVArray* array, void* key, void* element);
  ZrCallbackRegistration MakeKey(const ZrWatchSpec& spec, ZrTransactionResource* resource);
  // Removes the callback's registrations: all of a transient callback, only
  // the resource's of a persistent one; returns how many went before
  // position `before`.
  uint32_t RemoveCallback(ZrCallbackBase* callback, ZrTransactionResource* resource,
                          uint32_t before);
  void Shrink();
  ZrCallbackRegistration* At(uint32_t position);

  ZrLList registrations_;
  std::atomic<uint32_t> held_{0};  // the count of registrations_, kept under the lock
};

// The process instance; null outside a started runtime.
ZrCallbackMgr* GetWatches();

#endif
