// The codec's members over object state reports (v = the partner's
// protocol version):
//
// | report      | fields                                                                     |
// |-------------|----------------------------------------------------------------------------|
// | max lock    | client id; client name (11); lock mode (5); v >= 52: user mark (char 2),   |
// |             | user id (short 1), user name (11)                                          |
// | lock entry  | max lock; depth mode; count (6)                                            |
// | watch entry | client id; client name (11); watch mode (5); depth mode; watch target;     |
// |             | reference of the watched object (17); count (6)                            |
// | lock list   | count n (short 1); n lock entries                                          |
// | watch list  | v >= 52 only (else -2516): count n (short 1); n watch entries              |
// | object info | v >= 52 only (else -2516): reference (17); count n (short 1), n times      |
// |             | client id and client name; count m (long 3), m sub-object references (17); |
// |             | lock list; watch list; object state (short 1); property flags (5)          |
//
// A generic report goes by its kind: 1 max lock, 64 object info, 130 lock
// list, 132 watch list; any other kind gives -2999. Counts from the wire
// are checked against the bytes the body has left before anything is made.
#include <memory>
#include <new>

#include "zrcommerrcodes.h"
#include "zrerrcodes.h"
#include "zrobjstate.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

// The least stored sizes of one entry: a client id's words, an empty
// string (6), words and counts.
constexpr uint32_t kLockEntryMinimum = 4 + 6 + 2;
// Sums client id 4, empty name 6, watch mode 2, count 4 and reference 14, so 30 bytes. Depth mode
// and watch target are left out, which keeps this a lower bound: a list of 100 entries needs at
// least 3000 bytes left in the body.
constexpr uint32_t kWatchEntryMinimum = 4 + 6 + 2 + 4 + 14;
constexpr uint32_t kClientMinimum = 4 + 6;
constexpr uint32_t kRefSize = 14;

}  // namespace

// Each step runs only while result is 0, so the first failure stops the writing and its code is
// returned. The fields carry no names on the wire; order and version test must stay the same as in
// the matching reader, or every later field is misread.
int ZrZarnComJob::PutDataOStat(ZrObjStateMaxLock& state) {
  int result = PutDataCID(state.clientId);
  if (result == 0) result = PutData(&state.clientName, kZrTypeString, 1);
  if (result == 0) result = WriteWord(state.lockMode);
  if (result == 0 && PeerVersion() >= zrpeer::kObjectStateLists) {
    result = PutData(&state.userLock, kZrTypeChar, 1);
    if (result == 0) result = PutData(&state.userId, kZrTypeShort, 1);
    if (result == 0) result = PutData(&state.userName, kZrTypeString, 1);
  }
  return result;
}

// Reads straight into state, so a failure midway leaves the earlier fields already overwritten.
// With a partner below kObjectStateLists the three user fields are not touched and keep the values
// the caller had in them.
int ZrZarnComJob::GetDataOStat(ZrObjStateMaxLock& state) {
  int result = GetDataCID(state.clientId);
  if (result == 0) result = GetData(&state.clientName, kZrTypeString, 1);
  if (result == 0) result = ReadWord(state.lockMode);
  if (result == 0 && PeerVersion() >= zrpeer::kObjectStateLists) {
    result = GetData(&state.userLock, kZrTypeChar, 1);
    if (result == 0) result = GetData(&state.userId, kZrTypeShort, 1);
    if (result == 0) result = GetData(&state.userName, kZrTypeString, 1);
  }
  return result;
}

int ZrZarnComJob::PutDataOStat(ZrObjStateLockEntry& state) {
  // The cast selects the overload for the max lock part. Without it the call would resolve to this
  // same method and recurse without end.
  int result = PutDataOStat(static_cast<ZrObjStateMaxLock&>(state));
  if (result == 0) result = PutData(state.depth);
  if (result == 0) result = WriteDWord(state.count);
  return result;
}

int ZrZarnComJob::GetDataOStat(ZrObjStateLockEntry& state) {
  int result = GetDataOStat(static_cast<ZrObjStateMaxLock&>(state));
  if (result == 0) result = GetData(state.depth);
  if (result == 0) result = ReadDWord(state.count);
  return result;
}

int ZrZarnComJob::PutDataOStat(ZrObjStateWatchEntry& state) {
  int result = PutDataCID(state.clientId);
  if (result == 0) result = PutData(&state.clientName, kZrTypeString, 1);
  if (result == 0) result = WriteWord(state.watchMode);
  if (result == 0) result = PutData(state.depth);
  if (result == 0) result = WriteWatchTarget(state.watched);
  // The entry holds an on-demand handle, while the wire takes a plain reference; the local copy
  // gives PutData an address to read from.
  ZrRef key = state.key.GetRef();
  if (result == 0) result = PutData(&key, kZrTypeRef, 1);
  if (result == 0) result = WriteDWord(state.count);
  return result;
}

int ZrZarnComJob::GetDataOStat(ZrObjStateWatchEntry& state) {
  int result = GetDataCID(state.clientId);
  if (result == 0) result = GetData(&state.clientName, kZrTypeString, 1);
  if (result == 0) result = ReadWord(state.watchMode);
  if (result == 0) result = GetData(state.depth);
  if (result == 0) result = ReadWatchTarget(state.watched);
  ZrRef key;
  if (result == 0) result = GetData(&key, kZrTypeRef, 1);
  if (result == 0) result = ReadDWord(state.count);
  // The handle is built last, from the reference and the session's base, so a failed read leaves
  // the old key in place even though other fields may have changed.
  if (result == 0) state.key = ZrOnDemand(key, GetBase());
  return result;
}

int ZrZarnComJob::PutDataOStat(ZrObjStateLockList& state) {
  const int16_t count = static_cast<int16_t>(state.GetCount());
  int result = PutData(&count, kZrTypeShort, 1);
  // An empty list is sent as the count 0 alone.
  for (int16_t i = 0; result == 0 && i < count; ++i) result = PutDataOStat(*state.GetLockEntry(i));
  return result;
}

int ZrZarnComJob::GetDataOStat(ZrObjStateLockList& state) {
  // The list is replaced, not extended. If a later entry fails, those appended before it stay in
  // the list and the error is returned.
  state.Clear();
  int16_t count = 0;
  int result = GetData(&count, kZrTypeShort, 1);
  // A count of 5 needs at least 5 * 12 = 60 bytes left. Zero or a negative count skips both this
  // check and the loop, so the list stays empty and the result is 0.
  if (result == 0 && count > 0) result = CheckCount(static_cast<uint64_t>(count), kLockEntryMinimum);
  for (int16_t i = 0; result == 0 && i < count; ++i) {
    std::unique_ptr<ZrObjStateLockEntry> entry(new (std::nothrow) ZrObjStateLockEntry);
    if (entry == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    result = GetDataOStat(*entry);
    // Until this point the unique_ptr frees the entry if its read fails; release() ends that, and
    // this method no longer owns the entry once Append is called.
    if (result == 0) result = state.Append(entry.release());
  }
  return result;
}

int ZrZarnComJob::PutDataOStat(ZrObjStateWatchList& state) {
  // Tested before the count goes out, so an older partner gets no partial list in the body.
  if (PeerVersion() < zrpeer::kObjectStateLists) return ZR_COMM_NO_SERVICE;
  const int16_t count = static_cast<int16_t>(state.GetCount());
  int result = PutData(&count, kZrTypeShort, 1);
  for (int16_t i = 0; result == 0 && i < count; ++i) result = PutDataOStat(*state.GetWatchEntry(i));
  return result;
}

int ZrZarnComJob::GetDataOStat(ZrObjStateWatchList& state) {
  // Returns before Clear, so with an older partner the caller's list keeps its contents.
  if (PeerVersion() < zrpeer::kObjectStateLists) return ZR_COMM_NO_SERVICE;
  state.Clear();
  int16_t count = 0;
  int result = GetData(&count, kZrTypeShort, 1);
  if (result == 0 && count > 0) result = CheckCount(static_cast<uint64_t>(count), kWatchEntryMinimum);
  for (int16_t i = 0; result == 0 && i < count; ++i) {
    std::unique_ptr<ZrObjStateWatchEntry> entry(new (std::nothrow) ZrObjStateWatchEntry);
    if (entry == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    result = GetDataOStat(*entry);
    if (result == 0) result = state.Append(entry.release());
  }
  return result;
}

int ZrZarnComJob::PutDataOStat(ZrObjStateObjectInfo& state) {
  if (PeerVersion() < zrpeer::kObjectStateLists) return ZR_COMM_NO_SERVICE;
  ZrRef object = state.object.GetRef();
  int result = PutData(&object, kZrTypeRef, 1);
  const int16_t clients = static_cast<int16_t>(state.GetClientCount());
  if (result == 0) result = PutData(&clients, kZrTypeShort, 1);
  for (int16_t i = 0; result == 0 && i < clients; ++i) {
    result = PutDataCID(state.clientIds[i]);
    // Each identifier must be followed by a name, because the reader takes them in pairs. Where
    // names run short an empty one is sent: with 3 clients and 2 names, the third goes out with
    // "".
    ZrString name = static_cast<size_t>(i) < state.clientNames.size() ? state.clientNames[i] : ZrString("");
    if (result == 0) result = PutData(&name, kZrTypeString, 1);
  }
  const int32_t subObjects = static_cast<int32_t>(state.GetSubObjectCount());
  if (result == 0) result = PutData(&subObjects, kZrTypeLong, 1);
  for (int32_t i = 0; result == 0 && i < subObjects; ++i) {
    ZrRef ref = state.subObjects[i].GetRef();
    result = PutData(&ref, kZrTypeRef, 1);
  }
  // Both lists write their own counts. The version test at the top already holds here, so the
  // watch list cannot refuse for that reason and the lock entries include their user fields.
  if (result == 0) result = PutDataOStat(state.lockList);
  if (result == 0) result = PutDataOStat(state.watchList);
  if (result == 0) result = PutData(&state.objectState, kZrTypeShort, 1);
  if (result == 0) result = WriteWord(state.properties.flags);
  return result;
}

int ZrZarnComJob::GetDataOStat(ZrObjStateObjectInfo& state) {
  if (PeerVersion() < zrpeer::kObjectStateLists) return ZR_COMM_NO_SERVICE;
  ZrRef object;
  int result = GetData(&object, kZrTypeRef, 1);
  if (result == 0) state.object = ZrOnDemand(object, GetBase());
  int16_t clients = 0;
  if (result == 0) result = GetData(&clients, kZrTypeShort, 1);
  // 10 clients need at least 10 * 10 = 100 bytes left.
  if (result == 0 && clients > 0) result = CheckCount(static_cast<uint64_t>(clients), kClientMinimum);
  // Runs even when an earlier read failed, so no clients from a previous use remain beside a new
  // object reference.
  state.clientIds.clear();
  state.clientNames.clear();
  for (int16_t i = 0; result == 0 && i < clients; ++i) {
    ZrClientId id;
    ZrString name;
    result = GetDataCID(id);
    if (result == 0) result = GetData(&name, kZrTypeString, 1);
    // Leaves before either push, so identifiers and names keep equal lengths and index i means the
    // same client in both.
    if (result != 0) break;
    state.clientIds.push_back(id);
    state.clientNames.push_back(name);
  }
  int32_t subObjects = 0;
  if (result == 0) result = GetData(&subObjects, kZrTypeLong, 1);
  // This count is 32 bits wide, so the check matters most here: 1,000,000 references would need
  // 14,000,000 bytes left before the loop may start.
  if (result == 0 && subObjects > 0) result = CheckCount(static_cast<uint64_t>(subObjects), kRefSize);
  state.subObjects.clear();
  for (int32_t i = 0; result == 0 && i < subObjects; ++i) {
    ZrRef ref;
    result = GetData(&ref, kZrTypeRef, 1);
    if (result == 0) state.subObjects.emplace_back(ref, GetBase());
  }
  if (result == 0) result = GetDataOStat(state.lockList);
  if (result == 0) result = GetDataOStat(state.watchList);
  if (result == 0) result = GetData(&state.objectState, kZrTypeShort, 1);
  if (result == 0) result = ReadWord(state.properties.flags);
  return result;
}

// The kind picks the overload but is not written, so the receiver must know it beforehand. The
// casts are unchecked: GetType must agree with the real class of the object. Single lock and watch
// entries have no case and travel only inside their lists.
int ZrZarnComJob::PutDataOStat(ZrObjectState& state) {
  switch (state.GetType()) {
    case ZR_OBJSTATE_MAXLOCK: return PutDataOStat(static_cast<ZrObjStateMaxLock&>(state));
    case ZR_OBJSTATE_OBJECTINFO: return PutDataOStat(static_cast<ZrObjStateObjectInfo&>(state));
    case ZR_OBJSTATE_LOCKLIST: return PutDataOStat(static_cast<ZrObjStateLockList&>(state));
    case ZR_OBJSTATE_WATCHLIST: return PutDataOStat(static_cast<ZrObjStateWatchList&>(state));
    default: return ZR_COMM_NOT_IMPLEMENTED;
  }
}

// Fills an object the caller has already made; its own kind, not the wire, decides how the bytes
// are read. It must therefore be of the kind the sender wrote.
int ZrZarnComJob::GetDataOStat(ZrObjectState& state) {
  switch (state.GetType()) {
    case ZR_OBJSTATE_MAXLOCK: return GetDataOStat(static_cast<ZrObjStateMaxLock&>(state));
    case ZR_OBJSTATE_OBJECTINFO: return GetDataOStat(static_cast<ZrObjStateObjectInfo&>(state));
    case ZR_OBJSTATE_LOCKLIST: return GetDataOStat(static_cast<ZrObjStateLockList&>(state));
    case ZR_OBJSTATE_WATCHLIST: return GetDataOStat(static_cast<ZrObjStateWatchList&>(state));
    default: return ZR_COMM_NOT_IMPLEMENTED;
  }
}
