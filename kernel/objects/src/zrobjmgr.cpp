// The object manager: registering and unregistering clients with bounded
// retries that never wait inside critical section 9, the release walk of
// locks and watches along sub-object entries (stopped by the walk mark on
// cycles), cleaning a transaction's entries, and the storage transaction
// callback that marks the descriptors of an aborted storage transaction.
#include "zrobjmgr.h"

#include <cstring>
#include <vector>

#include "zradmin.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zrobjmgrcodes.h"
#include "zrsyslog.h"
#include "zrthrmgr.h"
#include "zrtls.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrcontquery.h"

namespace {

// How many references ahead a walk over listed descriptors fetches a slot.
const size_t kWalkAhead = 8;

ZrTLS* ThreadOrCurrent(ZrTLS* thread) { return thread != nullptr ? thread : ZrTLSMine(); }

// Falls back to user -3 in every case without a usable id: no base, no admin, authorization
// switched off, or a failed user lookup.
int16_t CurrentUser(ZrBase* base) {
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  if (admin == nullptr || admin->AuthorizationEnabled() == 0) return -3;
  short id = -3;
  return base->GetCurrentUser(id) < 0 ? static_cast<int16_t>(-3) : static_cast<int16_t>(id);
}

// Whether a lock or watch of a depth goes on through a sub-object entry.
bool Spreads(ZrDepthMode depth, uint16_t entryFlags) {
  // SHALLOW follows only embedded entries, NO_ONDEMAND stops at on-demand ones, FLAT follows none,
  // and other depths follow every entry. An entry with neither flag is therefore refused to
  // SHALLOW but open to NO_ONDEMAND.
  if (depth == SHALLOW && (entryFlags & ZR_SUBOBJ_EMBEDDED) == 0) return false;
  if (depth == NO_ONDEMAND && (entryFlags & ZR_SUBOBJ_ONDEMAND) != 0) return false;
  return depth != FLAT;
}

// Holds section 9 for a scope.
class Section9 {
 public:
  // Keeps the name pointer as it is, so the text must outlive the scope; the callers here pass
  // string literals.
  Section9(ZrObjMgr* manager, const char* name) : manager_(manager), name_(name) {
    manager_->BeginCriticalSection(name_);
  }
  // After Leave() the section is no longer held, so a return or scope exit at that point must not
  // end it a second time.
  ~Section9() {
    if (held_) manager_->EndCriticalSection(name_);
  }
  // Ends the section without testing held_, so Leave() and Enter() have to alternate, starting
  // with Leave().
  void Leave() {
    manager_->EndCriticalSection(name_);
    held_ = false;
  }
  void Enter() {
    manager_->BeginCriticalSection(name_);
    held_ = true;
  }
  Section9(const Section9&) = delete;
  Section9& operator=(const Section9&) = delete;

 private:
  ZrObjMgr* manager_;
  const char* name_;
  bool held_ = true;
};

}  // namespace

ZrObjMgr::ZrObjMgr(ZrBase* base) : base_(base) {}

// Clears the list without entering section 9, so no other thread may still be using the manager by
// now.
ZrObjMgr::~ZrObjMgr() { list_.Clear(); }

// Without a base or thread manager the manager's own mutex stands in for section 9.
// EndCriticalSection makes the same choice again, so the thread manager must not appear or go away
// between a begin and its end, or the wrong lock would be released.
void ZrObjMgr::BeginCriticalSection(const char* name) {
  if (base_ != nullptr && base_->ThreadMgr() != nullptr)
    base_->ThreadMgr()->BeginCriticalSection(ZrThreadMgr::ZrCSObjMgr, name);
  else
    ownSection_.lock();
}

void ZrObjMgr::EndCriticalSection(const char* name) {
  if (base_ != nullptr && base_->ThreadMgr() != nullptr)
    base_->ThreadMgr()->EndCriticalSection(ZrThreadMgr::ZrCSObjMgr, name);
  else
    ownSection_.unlock();
}

// The section covers the search only; the descriptor comes back unoccupied, and a caller that
// wants to change it has to occupy it first.
int ZrObjMgr::FindDescriptor(const ZrRef& ref, ZrObjectDesc*& desc, ZrObjDescListIterData*) {
  Section9 section(this, "ZrObjMgr::FindDescriptor");
  return list_.Find(ref, desc);
}

int ZrObjMgr::FindDescriptor(const ZrRef& ref, ZrObjectDesc*& desc, const ZrRef& upcoming) {
  Section9 section(this, "ZrObjMgr::FindDescriptor");
  list_.Prefetch(upcoming);
  return list_.Find(ref, desc);
}

void ZrObjMgr::HasDescriptors(const ZrRef* refs, size_t count, uint8_t* has) {
  Section9 section(this, "ZrObjMgr::HasDescriptors");
  if (list_.GetCount() == 0) {
    if (count > 0) std::memset(has, 0, count);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    ZrObjectDesc* desc = nullptr;
    has[i] = list_.Find(refs[i], desc) == 0 && desc != nullptr ? 1 : 0;
  }
}

void ZrObjMgr::PrefetchDescriptor(const ZrRef& ref) {
  Section9 section(this, "ZrObjMgr::PrefetchDescriptor");
  ZrObjectDesc* desc = nullptr;
  if (list_.Find(ref, desc) != 0) return;
  // A registration writes the descriptor.
  const auto* bytes = reinterpret_cast<const unsigned char*>(desc);
  for (size_t at = 0; at < sizeof(ZrObjectDesc); at += 64) __builtin_prefetch(bytes + at, 1);
  __builtin_prefetch(bytes + sizeof(ZrObjectDesc) - 1, 1);
}

// The iterator holds the index of the next descriptor to fetch. With two descriptors this call
// returns index 0 and sets position 1, GetNextDescriptor returns index 1 and sets 2, and the
// following call fails and leaves position at 2. An empty list leaves it at 0.
int ZrObjMgr::GetFirstDescriptor(ZrObjDescListIterData& iterator, ZrObjectDesc*& desc) {
  Section9 section(this, "ZrObjMgr::GetFirstDescriptor");
  iterator.position = 0;
  const int result = list_.GetAt(0, desc);
  if (result == 0) iterator.position = 1;
  return result;
}

int ZrObjMgr::GetNextDescriptor(ZrObjDescListIterData& iterator, ZrObjectDesc*& desc) {
  Section9 section(this, "ZrObjMgr::GetNextDescriptor");
  const int result = list_.GetAt(iterator.position, desc);
  if (result == 0) ++iterator.position;
  return result;
}

// Enters no section, unlike its neighbours, so the caller must hold section 9 around the call.
int ZrObjMgr::nts_GetDescriptorAt(uint32_t n, ZrObjectDesc*& desc) { return list_.GetAt(n, desc); }

uint32_t ZrObjMgr::GetDescriptorCount() {
  Section9 section(this, "ZrObjMgr::GetDescriptorCount");
  return list_.GetCount();
}

// Call it with section 9 held, so that no other thread can find the descriptor between the use
// test, the removal and the delete. The pointer may be dead afterwards.
void ZrObjMgr::DropIfUnused(ZrObjectDesc* desc) {
  if (desc->IsInUse()) return;
  if (list_.Remove(desc) < 0) ZARN_assert("m_DescList.Remove(desc) == 0", "zrobjmgr", __LINE__);
  delete desc;
}

int ZrObjMgr::RegisterClient(ZrTransactionResource* resource, ZrTLS* thread, int* occupied, const ZrRef& ref,
                             ZrObjectDesc*& desc, ZrLockDesc*& lock, ZrWatchDesc*& watch, unsigned short access,
                             unsigned short hold, unsigned short countReference, unsigned short takeStamp,
                             ZrLocalBucket* bucket, ZrClientInfo*& client, ZrObjDesc* module) {
  // 1. Arguments.
  client = nullptr;
  desc = nullptr;
  if (bucket == nullptr) return ERR_ZR_NO_BUCKET;
  if (occupied != nullptr && *occupied != -1) return ERR_ZR_INVALID_PARAMETER;
  int localOccupied = -1;
  int& outcome = occupied != nullptr ? *occupied : localOccupied;
  thread = ThreadOrCurrent(thread);
  // 2. Find or make the descriptor and occupy it, leaving section 9
  // between attempts.
  bool isNew = false;
  for (int attempt = 1;; ++attempt) {
    Section9 section(this, "ZrObjMgr::RegisterClient");
    isNew = false;
    if (list_.Find(ref, desc) < 0) {
      desc = new (std::nothrow) ZrObjectDesc(ref, bucket, base_);
      if (desc == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      desc->SetStateWord(storageTransaction_);
      const int inserted = list_.Insert(desc);
      if (inserted < 0) {
        delete desc;
        desc = nullptr;
        return inserted;
      }
      isNew = true;
    }
    outcome = desc->Occupy(thread, kWaitMs);
    section.Leave();
    if (outcome == ERR_ZR_CS_TIMEOUT && !isNew && attempt < kAttempts) {
      ZrThreadSwitchWithDelay(kYieldMs);
      continue;
    }
    break;
  }
  if (outcome < 0) {
    const int failed = outcome;
    desc = nullptr;
    return failed;
  }
  // 3. The lock and watch, protected by the occupation.
  int result = desc->LockWatch(resource, lock, watch, access, hold, countReference, takeStamp, module, client);
  // 4. A new descriptor that failed goes again.
  if (isNew) {
    if (result < 0) {
      Section9 section(this, "ZrObjMgr::RegisterClient");
      if (list_.Remove(desc) < 0) ZARN_assert("m_DescList.Remove(desc) == 0", "zrobjmgr", __LINE__);
      if (outcome == 0) desc->Release(thread);
      delete desc;
      desc = nullptr;
      client = nullptr;
      return result;
    }
    result = WRN_ZR_NEW_DESCRIPTOR;
  }
  // 5. The occupation stays only with a caller who asked for it.
  if (occupied == nullptr && outcome == 0) desc->Release(thread);
  if (result < 0) client = nullptr;
  return result;
}

// With occupied 0 the call occupies the descriptor itself and drops it if the client was its last
// use. With any other value the caller is taken to hold it: the client is released, but the
// occupation and the descriptor, even an unused one, stay as they are.
int ZrObjMgr::UnregisterClient(ZrTransactionResource* resource, ZrTLS* thread, int occupied, const ZrRef& ref,
                               unsigned short hold, unsigned short reference) {
  thread = ThreadOrCurrent(thread);
  Section9 section(this, "ZrObjMgr::UnregisterClient");
  ZrObjectDesc* desc = nullptr;
  for (int attempt = 1;; ++attempt) {
    const int found = list_.Find(ref, desc);
    if (found < 0) return found;
    if (occupied != 0) break;
    const int taken = desc->Occupy(thread, kWaitMs);
    if (taken == ERR_ZR_CS_TIMEOUT && attempt < kAttempts) {
      section.Leave();
      ZrThreadSwitchWithDelay(kYieldMs);
      // The section has to be held again before the next search, and the descriptor pointer from
      // before the pause must not be used.
      section.Enter();
      continue;
    }
    if (taken < 0) return taken;
    break;
  }
  const int result = desc->ReleaseClient(resource, hold, reference);
  if (occupied != 0) return result;
  // The occupation goes with the call, also one the thread held before.
  if (!desc->IsInUse()) {
    if (list_.Remove(desc) < 0) ZARN_assert("m_DescList.Remove(desc) == 0", "zrobjmgr", __LINE__);
    delete desc;
  } else {
    desc->Release(thread);
  }
  return result;
}

// ---- The descriptor operations with the descriptor occupied.

namespace {

// Occupies a descriptor for a scope (waiting the configured time) unless
// the thread holds it already.
class Occupation {
 public:
  explicit Occupation(ZrObjectDesc* desc) : desc_(desc), thread_(ZrTLSMine()) {
    result_ = desc_->Occupy(thread_, -1);
  }
  ~Occupation() {
    if (result_ == 0) desc_->Release(thread_);
  }
  int Result() const { return result_ < 0 ? result_ : 0; }
  Occupation(const Occupation&) = delete;
  Occupation& operator=(const Occupation&) = delete;

 private:
  ZrObjectDesc* desc_;
  ZrTLS* thread_;
  int result_;
};

}  // namespace

// Takes no section 9, so the caller must make sure the descriptor outlives the call; the scope
// object still uses it after LockWatch has returned. The same holds for the other methods of this
// group.
int ZrObjMgr::LockWatchOccupied(ZrObjectDesc* desc, ZrTransactionResource* resource, ZrLockDesc*& lock,
                                ZrWatchDesc*& watch, unsigned short access, unsigned short hold,
                                unsigned short countReference, unsigned short takeStamp, ZrObjDesc* module,
                                ZrClientInfo*& client) {
  Occupation occupation(desc);
  if (occupation.Result() < 0) return occupation.Result();
  return desc->LockWatch(resource, lock, watch, access, hold, countReference, takeStamp, module, client);
}

int ZrObjMgr::LockWatchNoTestOccupied(ZrObjectDesc* desc, ZrTransactionResource* resource, ZrLockDesc*& lock,
                                      ZrWatchDesc*& watch, ZrObjDesc* module) {
  Occupation occupation(desc);
  if (occupation.Result() < 0) return occupation.Result();
  return desc->LockWatchNoTest(resource, lock, watch, module);
}

int ZrObjMgr::ReleaseClientOccupied(ZrObjectDesc* desc, ZrTransactionResource* resource, unsigned short hold,
                                    unsigned short reference) {
  Occupation occupation(desc);
  if (occupation.Result() < 0) return occupation.Result();
  return desc->ReleaseClient(resource, hold, reference);
}

int ZrObjMgr::UnlockOccupied(ZrObjectDesc* desc, ZrTransactionResource* resource, const ZrLockDesc& lock,
                             ZrObjDesc* module, int flag) {
  Occupation occupation(desc);
  if (occupation.Result() < 0) return occupation.Result();
  return desc->Unlock(resource, lock, module, flag);
}

int ZrObjMgr::UnwatchOccupied(ZrObjectDesc* desc, ZrTransactionResource* resource, const ZrWatchDesc& watch,
                              ZrObjDesc* module, int flag) {
  Occupation occupation(desc);
  if (occupation.Result() < 0) return occupation.Result();
  return desc->Unwatch(resource, watch, module, flag);
}

// Removes the client but never the descriptor: even without remaining users it stays in the list
// until another path, such as Clean, drops it.
int ZrObjMgr::DeleteClientOccupied(ZrObjectDesc* desc, ZrTransactionResource* resource) {
  Occupation occupation(desc);
  if (occupation.Result() < 0) return occupation.Result();
  return desc->DeleteClient(resource);
}

// ---- Cleaning, classes in use

int ZrObjMgr::Clean(ZrTransaction* transaction) {
  // A transaction with no resource for this database has no clients here, so there is nothing to
  // clean and the answer is 0.
  ZrTransactionResource* resource = transaction != nullptr ? transaction->GetResource(base_) : nullptr;
  if (resource == nullptr) return 0;
  return ForEachDescOf(resource, [resource](ZrObjectDesc* desc) { desc->DeleteClient(resource); });
}

int ZrObjMgr::ReleaseOwnerLocks(ZrTransactionResource* resource) {
  if (resource == nullptr || resource->GetTransaction() == nullptr) return 0;
  std::vector<ZrRef> refs = resource->TakeCountedLocks();
  if (refs.empty()) return 0;
  const int result =
      ForEachDescOf(resource, [resource](ZrObjectDesc* desc) { desc->ReleaseOwnerLocks(resource); }, &refs);
  // Descriptors left busy keep their locks for the next release.
  if (result < 0)
    for (const ZrRef& ref : refs) resource->NoteCountedLock(ref);
  resource->GiveBackCountedLocks(refs);
  return result;
}

int ZrObjMgr::ForEachDescOf(ZrTransactionResource* resource, const std::function<void(ZrObjectDesc*)>& action,
                            const std::vector<ZrRef>* only) {
  ZrTLS* thread = ZrTLSMine();
  Section9 section(this, "ZrObjDescList::DeleteClient");
  // The given references are walked in place; only the busy ones are
  // copied for the next round. Of a listed descriptor only the words of its
  // key are taken (the object id's high part and number, fixed while it is
  // listed): its record id changes under the thread that occupies it, not
  // under this section.
  std::vector<ZrRef> pending;
  for (uint32_t i = 0; only == nullptr && i < list_.GetCount(); ++i) {
    ZrObjectDesc* desc = nullptr;
    list_.GetAt(i, desc);
    const ZrObjId& id = desc->GetRef().id;
    pending.emplace_back(ZrObjId(0, id.low, id.high), 0, ZrClassId(0, 0));
  }
  const std::vector<ZrRef>* walked = only != nullptr ? only : &pending;
  // Each remembered descriptor is tried without waiting; busy ones again
  // after a pause outside the section.
  for (int round = 0;; ++round) {
    std::vector<ZrRef> busy;
    const size_t count = walked->size();
    for (size_t at = 0; at < count; ++at) {
      const ZrRef& ref = (*walked)[at];
      // The slots of a large walk lie far apart in the table, and so do
      // their descriptors: the slot a few references ahead is fetched while
      // this one is handled, and the descriptor of a slot fetched before.
      if (at + kWalkAhead < count) list_.Prefetch((*walked)[at + kWalkAhead]);
      if (at + kWalkAhead / 2 < count) {
        ZrObjectDesc* ahead = nullptr;
        if (list_.Find((*walked)[at + kWalkAhead / 2], ahead) == 0) __builtin_prefetch(ahead, 1);
      }
      ZrObjectDesc* desc = nullptr;
      if (list_.Find(ref, desc) < 0) continue;
      const int taken = desc->Occupy(thread, 0);
      if (taken < 0) {
        busy.push_back(ref);
        continue;
      }
      if (desc->FindClient(resource) != nullptr) action(desc);
      if (taken == 0) desc->Release(thread);
      DropIfUnused(desc);
    }
    if (busy.empty()) return 0;
    if (round >= kCleanRounds) return ERR_ZR_CS_TIMEOUT;
    pending.swap(busy);
    walked = &pending;
    section.Leave();
    ZrThreadSwitchWithDelay(kYieldMs);
    if (ZARN_Service_hasStopped() != 0) return ERR_ZR_ACTION_ABORTED;
    section.Enter();
  }
}

int ZrObjMgr::TestClassesInUse(const ZrClassNumberList& classes) {
  Section9 section(this, "ZrObjMgr::TestClassesInUse");
  return list_.TestClassesInUse(classes);
}

// ---- Releasing along references

int ZrObjMgr::UnLockWatch(ZrTransactionResource* resource, const ZrRef& ref, const ZrLockSpec* lock,
                          const ZrWatchSpec* watch) {
  // Turns the specs into descriptors owned by the resource's transaction. They live on this stack
  // frame and are handed down the whole walk by pointer. A null spec, a lock mode of NONE or a
  // watch mode of 0 leaves that half out.
  ZrTransaction* owner = resource != nullptr ? resource->GetTransaction() : nullptr;
  ZrLockDesc lockDesc(lock != nullptr ? *lock : ZrLockSpec(), owner, CurrentUser(base_));
  ZrWatchDesc watchDesc(watch != nullptr ? *watch : ZrWatchSpec(), owner);
  ZrLockDesc* useLock = lock != nullptr && lock->GetMode() != NONE ? &lockDesc : nullptr;
  ZrWatchDesc* useWatch = watch != nullptr && watch->watchMode != 0 ? &watchDesc : nullptr;
  // Only a mode of exactly 2 becomes 3; other modes pass unchanged.
  if (useWatch != nullptr && useWatch->mode == 0x2) useWatch->mode = 0x3;
  return UnLockWatchTree(resource, ref, useLock, useWatch, nullptr, 1);
}

int ZrObjMgr::UnLockWatchTree(ZrTransactionResource* resource, const ZrRef& ref, ZrLockDesc* lock,
                              ZrWatchDesc* watch, ZrObjDesc* origin, int flag) {
  // With deep 0 no reference is collected, so this path leaves persistent locks alone.
  return UnLockWatchTreeForThread(resource, nullptr, ref, lock, watch, origin, flag, 0);
}

int ZrObjMgr::UnLockWatchTreeForThread(ZrTransactionResource* resource, ZrTLS* thread, const ZrRef& ref,
                                       ZrLockDesc* lock, ZrWatchDesc* watch, ZrObjDesc* origin, int flag,
                                       unsigned short deep) {
  std::vector<ZrRef> released;
  // Entered by hand instead of through Section9, because Walk itself leaves and enters the section
  // while it retries. Walk returns with it held on every path, which the matching end relies on.
  BeginCriticalSection("ZrObjMgr::UnLockWatchTree");
  int result = Walk(resource, ThreadOrCurrent(thread), ref, lock, watch, origin, flag, deep, &released);
  EndCriticalSection("ZrObjMgr::UnLockWatchTree");
  // The persistent locks of the released user locks go outside the
  // section: their removal loads and deletes objects, which takes the
  // object space's lock before this section.
  ZrBase* base = resource != nullptr ? resource->GetBase() : nullptr;
  for (ZrRef& object : released) {
    const int removed = ZrAdmin::ReleasePersistentLock(object, base, nullptr);
    // The first error is kept, one from the walk before one from a removal, but the remaining
    // objects are still processed.
    if (removed < 0 && result >= 0) result = removed;
  }
  return result;
}

// Needs section 9 held and returns with it held, yet may leave it in between, so list results from
// before the call are stale afterwards. It releases the lock and watch on one object, then calls
// itself for the sub-objects they spread to.
int ZrObjMgr::Walk(ZrTransactionResource* resource, ZrTLS* thread, const ZrRef& ref, ZrLockDesc* lock,
                   ZrWatchDesc* watch, ZrObjDesc* origin, int flag, unsigned short deep,
                   std::vector<ZrRef>* released) {
  // 1. Find and occupy the descriptor, leaving section 9 between attempts.
  ZrObjectDesc* desc = nullptr;
  int taken = 0;
  for (int attempt = 1;; ++attempt) {
    if (list_.Find(ref, desc) < 0) {
      // If both a lock and a watch were asked for, the missing lock decides the error.
      if (lock != nullptr) return ERR_ZR_DESC_NOT_LOCKED;
      return watch != nullptr ? ERR_ZR_DESC_NOT_WATCHED : 0;
    }
    const bool walked = (desc->GetStateFlags() & ZR_DESC_WALKED) != 0;
    // A marked descriptor is being walked further up. With flag set, as in the recursive calls,
    // the visit ends here: for A to B to A, the second A returns 0 at once.
    if (walked && flag != 0) return 0;
    taken = desc->Occupy(thread, kWaitMs);
    if (taken == ERR_ZR_CS_TIMEOUT && attempt < kAttempts) {
      EndCriticalSection("ZrObjMgr::UnLockWatchTree");
      ZrThreadSwitchWithDelay(kYieldMs);
      BeginCriticalSection("ZrObjMgr::UnLockWatchTree");
      continue;
    }
    if (taken < 0) return taken;
    break;
  }
  // Can still be true when flag is 0. The lock and watch are then released, but the entries are
  // not walked and the mark is left to the walk that set it.
  const bool walked = (desc->GetStateFlags() & ZR_DESC_WALKED) != 0;
  // 3. The lock; one that answered anything but 0, or FLAT, spreads no further.
  int lockResult = 0;
  ZrLockDesc* spreadLock = nullptr;
  if (lock != nullptr) {
    // Only the first descriptor of the walk is filled in; the same lock goes down to the
    // sub-objects, which therefore keep that starting object as target.
    if (lock->target == nullptr) lock->target = desc;
    lockResult = desc->Unlock(resource, *lock, origin, 0);
    // A user lock released deeply also loses the object's persistent lock
    // property (after the walk).
    if (lockResult == 0 && deep != 0 && lock->userLock != 0 && released != nullptr) released->push_back(ref);
    if (lockResult == 0 && lock->depth != FLAT) spreadLock = lock;
  }
  // 4. The watch.
  int watchResult = 0;
  ZrWatchDesc* spreadWatch = nullptr;
  if (watch != nullptr) {
    watchResult = desc->Unwatch(resource, *watch, origin, 0);
    if (watchResult == 0 && watch->depth != FLAT) spreadWatch = watch;
  }
  // 5. The walk along the sub-object entries; the mark stops cycles.
  if (!walked && (spreadLock != nullptr || spreadWatch != nullptr)) {
    desc->SetStateFlags(ZR_DESC_WALKED);
    // A copy, because the recursion may leave section 9 and the queue could change while it is
    // being read.
    const std::vector<ZrSubObjEntry> entries = desc->GetSubObjQueue();
    for (const ZrSubObjEntry& entry : entries) {
      if (entry.ref.IsValidOriginId() == 0) continue;
      // Lock and watch are judged separately. For an entry that is neither embedded nor on-demand,
      // a SHALLOW lock stops while a NO_ONDEMAND watch goes on alone.
      ZrLockDesc* subLock = spreadLock != nullptr && Spreads(spreadLock->depth, entry.flags) ? spreadLock : nullptr;
      ZrWatchDesc* subWatch =
          spreadWatch != nullptr && Spreads(spreadWatch->depth, entry.flags) ? spreadWatch : nullptr;
      if (subLock == nullptr && subWatch == nullptr) continue;
      // The result is ignored on purpose of the rule that only the starting object decides the
      // answer: a sub-object that was never locked does not fail the release or stop its siblings.
      Walk(resource, thread, entry.ref, subLock, subWatch, desc, 1, deep, released);
    }
    // The mark covers only the current path, so a sub-object reached through two branches is
    // visited twice, and a later release can walk here again.
    desc->ClearStateFlags(ZR_DESC_WALKED);
  }
  // 6. A descriptor no longer in use goes.
  if (taken == 0) desc->Release(thread);
  // If the thread held the descriptor before this call, the outer holder still uses it, so it is
  // not dropped here.
  if (!desc->IsInUse() && taken == 0) DropIfUnused(desc);
  // 7. The result.
  if (lockResult < 0) return lockResult;
  if (watchResult < 0) return watchResult;
  return 0;
}

// ---- Storage transactions

void ZrObjMgr::StartStorageTransaction() {
  Section9 section(this, "ObjMgrTransactionCallback::Started");
  // A descriptor takes the number as its state word, and a state word of
  // 0xffff or 0xdddd marks a descriptor gone wrong (the end of a version
  // stops the process at one): the number passes over both, after 0xfffe
  // it continues at 1.
  uint16_t next = storageTransaction_ >= 0xfffe ? 1 : static_cast<uint16_t>(storageTransaction_ + 1);
  if (next == 0xdddd) ++next;
  storageTransaction_ = next;
}

void ZrObjMgr::AbortStorageTransaction() {
  Section9 section(this, "ObjMgrTransactionCallback::Aborted");
  // Uses the number set by the latest start, so the abort has to arrive before another storage
  // transaction starts.
  list_.MarkInvalidated(storageTransaction_);
}

TransactionCallback* ZrObjMgr::MakeTransactionCallback(TransactionCallback* next) {
  auto* callback = new (std::nothrow) ObjMgrTransactionCallback(this);
  // If the allocation fails, null is returned and next stays unlinked in the caller's hands.
  if (callback != nullptr) callback->SetNext(next);
  return callback;
}

int ObjMgrTransactionCallback::Started(ZrTransactionContext* context) {
  // The manager gets its new number before the call is passed to the base class.
  if (manager_ != nullptr) manager_->StartStorageTransaction();
  return TransactionCallback::Started(context);
}

int ObjMgrTransactionCallback::Committed(ZrTransactionContext* context) {
  // A commit needs nothing from the manager: the descriptors simply keep the number they were
  // stamped with.
  return TransactionCallback::Committed(context);
}

int ObjMgrTransactionCallback::Aborted(ZrTransactionContext* context) {
  if (manager_ != nullptr) manager_->AbortStorageTransaction();
  return TransactionCallback::Aborted(context);
}

void ObjMgrTransactionCallback::RemoveReferenceTo(void* object) {
  // Once the manager is forgotten, Started and Aborted skip it and only pass the call on, so the
  // callback can outlive the manager.
  if (object == manager_) manager_ = nullptr;
  TransactionCallback::RemoveReferenceTo(object);
}
