// The object door's by-reference operations for registries that do not
// keep objects by reference (test registries, the empty door).
#include "zrobjreg.h"

#include "zrerrcodes.h"
#include "zrmgrcodes.h"
#include "zrobject.h"

int ZrObjectRegistry::GetByRef(ZrObject** out, ZrRef&, ZrBase*, const ZrLockSpec*, const ZrWatchSpec*,
                               ZrTransactionResource*) {
  // Cleared before the failure returns: GetByRefs reads the slot after each call whatever the
  // result, so an override must leave null or a live object there too.
  if (out != nullptr) *out = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}
ZrPtr2SurrTuple* ZrObjectRegistry::EntryOf(ZrTransactionResource*, ZrObject*, const ZrObjId&) { return nullptr; }
int ZrObjectRegistry::ForgetEntry(ZrTransactionResource*, const ZrObjId&, ZrObject*) { return 0; }
int ZrObjectRegistry::ReleaseAndForget(ZrTransactionResource* resource, const ZrObjId& id, ZrObject* object,
                                       bool release) {
  const int result = release ? ReleaseObject(resource, object) : 0;
  // The entry is forgotten even when the release failed. The release's error is then the one
  // returned: -5 from the release and 0 from here give -5.
  const int removed = ForgetEntry(resource, id, object);
  return result < 0 ? result : removed;
}
size_t ZrObjectRegistry::GetByRefs(ZrObject** out, ZrRef* refs, size_t n, ZrBase* base, const ZrLockSpec* lock,
                                   const ZrWatchSpec* watch, ZrTransactionResource* resource, int* results) {
  // Returns how many references were handled, the stopping one included: with n = 5 and a stop at
  // i = 2 it returns 3, and results[3] and results[4] stay unwritten.
  for (size_t i = 0; i < n; ++i) {
    results[i] = GetByRef(&out[i], refs[i], base, lock, watch, resource);
    // Other errors do not end the batch; they stay in results[i] for the caller to check.
    if (results[i] == ERR_ZR_OBJECT_MOVED || (out[i] != nullptr && out[i]->GetLinkCount() == 0)) return i + 1;
  }
  return n;
}
void ZrObjectRegistry::PrefetchRefs(ZrBase*, const ZrRef*, size_t) {}
int ZrObjectRegistry::FindInMemory(ZrTransactionResource*, const ZrObjId&, ZrObject*& out) {
  // The result is 0 here too, so only the null pointer tells a caller that nothing was found.
  out = nullptr;
  return 0;
}
int ZrObjectRegistry::DeleteByRef(ZrTransactionResource*, ZrRef&, ZrBase*, ZrDepthMode, const ZrLockSpec*,
                                  const ZrWatchSpec*, unsigned short) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrObjectRegistry::LockSet(ZrVArray*, int, const ZrLockSpec*, const ZrWatchSpec*, ZrTransactionResource*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrObjectRegistry::UnlockSet(ZrVArray*, int, const ZrLockSpec*, const ZrWatchSpec*, ZrTransactionResource*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
// Unlike the set operations above, this answers success without registering anything.
int ZrObjectRegistry::RegisterWatchOf(const ZrWatchSpec&, ZrTransactionResource*) { return 0; }
int ZrObjectRegistry::UnregisterWatchOf(const ZrWatchSpec&, ZrTransactionResource*) { return 0; }
int ZrObjectRegistry::GetClassBucket(ZrBase*, const ZrClassId&, ZrBucket*& bucket, unsigned short) {
  bucket = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}
