// The registry of watch registrations, ordered by ZrCallbackEntry::Compare:
// watched object, watch mode, depth, then (when the key has a resource) the
// resource and, between valid origin identities, the callback identity. Unregistering walks the registrations
// of the object bit by bit; a callback leaves at its count's return to 0.
#include "zrcbmgr.h"

#include <cstring>
#include <type_traits>

#include "zrchecker.h"
#include "zrerrcodes.h"
#include "zrprocess.h"
#include "zrroot.h"
#include "zrthrmgr.h"

// The array is given only the size of a registration and hands elements back as untyped pointers,
// so no copy constructor or destructor runs for them. A member that owns something would break
// this.
static_assert(std::is_trivially_copyable<ZrCallbackRegistration>::value,
              "registrations are copied byte by byte");

namespace {

ZrThreadMgr* Locks() { return ZrRoot::ThreadMgr(); }

}  // namespace

// Returns the slot itself, so that a caller can install or clear the process's manager through the
// reference. The slot starts null and nothing here deletes what it holds.
ZrCallbackMgr*& ZrProcessWatches() {
  static ZrCallbackMgr* manager = nullptr;
  return manager;
}

ZrCallbackMgr* GetWatches() { return ZrProcessWatches(); }

ZrCallbackMgr::ZrCallbackMgr() : registrations_(sizeof(ZrCallbackRegistration)) {
  registrations_.SetCompareFunction(Compare);
}

ZrCallbackMgr::~ZrCallbackMgr() = default;

int ZrCallbackMgr::Compare(const ZrVArray*, void* key, void* element) {
  return ZrCallbackEntry::CompareEntries(key, element);
}

ZrCallbackRegistration ZrCallbackMgr::MakeKey(const ZrWatchSpec& spec,
                                              ZrTransactionResource* resource) {
  return ZrCallbackEntry(spec, resource);
}

// Points into the array's own storage: use the result only under the lock and not beyond an
// Insert, Delete or SizeSet.
ZrCallbackRegistration* ZrCallbackMgr::At(uint32_t position) {
  return static_cast<ZrCallbackRegistration*>(registrations_.Element(position));
}

const ZrCallbackRegistration* ZrCallbackMgr::Registration(uint32_t position) { return At(position); }

// Runs after removals, with the lock held. It publishes the new count and gives storage back only
// when more than kSpareSlots places are unused, so that small changes do not resize the array each
// time.
void ZrCallbackMgr::Shrink() {
  held_.store(registrations_.GetCount(), std::memory_order_release);
  if (registrations_.GetCurMaxCount() - registrations_.GetCount() > kSpareSlots)
    registrations_.SizeSet(registrations_.GetCount());
}

// The count belongs to the callback, not to one registration: registering the same spec twice
// stores one element and counts 2. A count of -1 marks a callback that refuses registration.
int ZrCallbackMgr::Register(const ZrWatchSpec& spec, ZrTransactionResource* resource) {
  CSChecker guard("ZrCallbackMgr::Register", ZrThreadMgr::ZrCSCallbackMgr, Locks());
  ZrCallbackBase* callback = spec.methodRef.GetObject();
  if (callback == nullptr) return ERR_ZR_NO_CALLBACK;
  if (callback->GetRegistrationCount() == -1) return ERR_ZR_CALLBACK_NOT_REGISTRABLE;
  callback->SetRegistrationCount(static_cast<int16_t>(callback->GetRegistrationCount() + 1));
  ZrCallbackRegistration key = MakeKey(spec, resource);
  uint32_t position = 0;
  // On a miss, position is the place where the key belongs, and inserting there keeps the array
  // sorted for later searches.
  if (registrations_.Search(&key, &position, nullptr) == 0) return 0;
  const int inserted = registrations_.Insert(position, &key);
  held_.store(registrations_.GetCount(), std::memory_order_release);
  return inserted;
}

// The caller holds the lock. The resource is compared only when the callback has a valid identity.
// The result counts removals below `before`: with before 3 and removals at 4, 2 and 0 it is 2.
uint32_t ZrCallbackMgr::RemoveCallback(ZrCallbackBase* callback, ZrTransactionResource* resource,
                                       uint32_t before) {
  ZrRef identity;
  callback->GetID(identity);
  uint32_t removedBefore = 0;
  // Backwards, so that a deletion shifts only elements already visited; i stays one above the
  // index because it is unsigned.
  for (uint32_t i = registrations_.GetCount(); i > 0; --i) {
    ZrCallbackRegistration* registration = At(i - 1);
    if (!(registration->identity == identity)) continue;
    if (identity.IsValid() && registration->resource != resource) continue;
    registrations_.Delete(i - 1, 0);
    if (i - 1 < before) ++removedBefore;
  }
  Shrink();
  return removedBefore;
}

int ZrCallbackMgr::Unregister(const ZrWatchSpec& spec, ZrTransactionResource* resource) {
  CSChecker guard("ZrCallbackMgr::Unregister", ZrThreadMgr::ZrCSCallbackMgr, Locks());
  ZrCallbackBase* callback = spec.methodRef.GetObject();
  if (callback == nullptr) return ERR_ZR_NO_CALLBACK;
  ZrCallbackRegistration key = MakeKey(spec, resource);
  uint32_t position = 0;
  // 1. and 2. An exact registration: one count less.
  if (registrations_.Search(&key, &position, nullptr) == 0) {
    // The element stays in the array while the count is above 0, even if this was the last
    // registration of its spec.
    callback->SetRegistrationCount(static_cast<int16_t>(callback->GetRegistrationCount() - 1));
    if (callback->GetRegistrationCount() == 0) RemoveCallback(callback, resource, 0);
    return 0;
  }
  // 3. From the object's first registration, bit by bit.
  ZrCallbackRegistration first = key;
  // Mode 0 leads to the front of the object's group. Only the position matters, so the search
  // result is ignored, and the loop below steps back over any earlier element of the same object.
  first.spec.watchMode = 0;
  registrations_.Search(&first, &position, nullptr);
  while (position > 0 && At(position - 1)->spec.watched == spec.watched) --position;
  // The bits still to be unregistered. With mode 5 and registrations of modes 1 and 4, the first
  // leaves 4, the second leaves 0, and the count falls by 2.
  uint16_t remaining = spec.watchMode;
  int result = ERR_ZR_NOT_REGISTERED;
  for (; remaining != 0 && position < registrations_.GetCount(); ++position) {
    ZrCallbackRegistration* registration = At(position);
    if (!(registration->spec.watched == spec.watched)) break;
    if ((registration->spec.watchMode & remaining) == 0) continue;
    // The probe borrows the registration's mode, so that Compare is decided by depth, resource and
    // callback alone.
    ZrCallbackRegistration probe = key;
    probe.spec.watchMode = registration->spec.watchMode;
    if (Compare(&registrations_, &probe, registration) != 0) continue;
    result = 0;
    remaining = static_cast<uint16_t>(remaining & ~registration->spec.watchMode);
    callback->SetRegistrationCount(static_cast<int16_t>(callback->GetRegistrationCount() - 1));
    if (callback->GetRegistrationCount() == 0) {
      // 4. The callback leaves with all its registrations: nothing of it
      // remains to walk.
      RemoveCallback(callback, resource, position + 1);
      break;
    }
  }
  return result;
}

// Drops registrations in which the reference is either the watched object or the callback. A null
// resource matches all resources. Registration counts are not touched.
void ZrCallbackMgr::Forget(const ZrRef& reference, ZrTransactionResource* resource) {
  CSChecker guard("ZrCallbackMgr::Forget", ZrThreadMgr::ZrCSCallbackMgr, Locks());
  for (uint32_t i = registrations_.GetCount(); i > 0; --i) {
    ZrCallbackRegistration* registration = At(i - 1);
    if (!(registration->spec.watched == reference) && !(registration->identity == reference))
      continue;
    if (resource != nullptr && registration->resource != resource) continue;
    registrations_.Delete(i - 1, 0);
  }
  Shrink();
}

// `found` is written only on an exact match; on a miss it keeps the caller's value.
int ZrCallbackMgr::SearchSpec(const ZrWatchSpec& spec, ZrTransactionResource* resource,
                              ZrWatchSpec& found, uint32_t& position) {
  CSChecker guard("ZrCallbackMgr::SearchSpec", ZrThreadMgr::ZrCSCallbackMgr, Locks());
  ZrCallbackRegistration key = MakeKey(spec, resource);
  ZrCallbackRegistration out;
  int result = registrations_.Search(&key, &position, &out);
  if (result == 0) found = out.spec;
  return result;
}

int ZrCallbackMgr::SearchAt(uint32_t position, const ZrWatchSpec& spec,
                            ZrTransactionResource* resource, ZrWatchSpec* found) {
  CSChecker guard("ZrCallbackMgr::SearchAt", ZrThreadMgr::ZrCSCallbackMgr, Locks());
  ZrCallbackRegistration key = MakeKey(spec, resource);
  ZrCallbackRegistration out;
  int result = registrations_.SearchAt(position, &key, &out);
  if (result == 0 && found != nullptr) *found = out.spec;
  return result;
}
