// Bucket locks and watches: the relations between lock entries, the class
// lock and watch lists, the object-lock summaries, the access test with the
// class-access list, the class-level walk over derived classes, depth locks
// and watches carried to referenced objects, the object-action trace and
// class-watch notification, and the names of modes and actions.
#include "zrbucklock.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "zradmin.h"
#include "zrbase.h"
#include "zrbuckl.h"
#include "zrchecker.h"
#include "zrconfiglookup.h"
#include "zrconsole.h"
#include "zrerrcodes.h"
#include "zrexcept.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjdesc.h"
#include "zrobject.h"
#include "zrobjnote.h"
#include "zrrights.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"
#include "zrstring.h"
#include "zrsubobjq.h"
#include "zrthrmgr.h"
#include "zrtransaction.h"
#include "zrtrares.h"

namespace {

// LockSubObjs passes over an entry whose resolve gives this result, so a reference to such an
// object does not fail the whole depth lock. MapAccessError turns the same value into the warning
// for unstored or deleted objects.
const int kObjectGone = -2017;

// ---- Critical section 5

// Holds critical section 5 of the bucket's thread manager; buckets of a
// base without one share a process-wide lock.
class TablesSection {
 public:
  // The manager is looked up once and kept, so the destructor leaves the same section that was
  // entered here even if the base changes meanwhile. Only the pointer of `name` is stored, so the
  // string has to outlive the guard; the callers pass literals.
  TablesSection(const ZrBase* base, const char* name)
      : manager_(base != nullptr ? base->ThreadMgr() : nullptr), name_(name) {
    if (manager_ != nullptr)
      manager_->BeginCriticalSection(ZrThreadMgr::ZrCSLBucketLists, name_);
    else
      Fallback().lock();
  }
  ~TablesSection() {
    if (manager_ != nullptr)
      manager_->EndCriticalSection(ZrThreadMgr::ZrCSLBucketLists, name_);
    else
      Fallback().unlock();
  }
  // A copied guard would leave the section twice for one entry, so copying is ruled out.
  TablesSection(const TablesSection&) = delete;
  TablesSection& operator=(const TablesSection&) = delete;

 private:
  // The lock has to be recursive: DelObjLock and CleanLockWatch hold the section while they call
  // ResetObjMaxLock, which enters it again. The same nesting happens with a thread manager, so its
  // section must allow re-entry by the holding thread too.
  static std::recursive_mutex& Fallback() {
    // Allocated once and never deleted, so it stays usable for buckets that are torn down by
    // static destructors at process exit.
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
  }
  ZrThreadMgr* manager_;
  const char* name_;
};

// Stands in the strongest-lock fields when a list is empty, so that CompareOwner and IsCompatible
// can be called on those fields without first asking whether there is any lock.
const ZrLockEntry kNoLock;

// ---- The rights loader

ZrClassRightsLoader& DefaultLoader() {
  static ZrClassRightsLoader* loader = new ZrClassRightsLoader;
  return *loader;
}

// Null means the default loader is in force. The pointer is borrowed: nothing here deletes a
// loader that was set.
ZrClassRightsLoader* g_loader = nullptr;

ZrClassRightsLoader& Loader() { return g_loader != nullptr ? *g_loader : DefaultLoader(); }

// The access bits of a rights word: read, update and delete become load
// (4), store (2) and delete (1).
unsigned short AccessBits(const ZrRights& rights) {
  return static_cast<unsigned short>((rights.CanRead() != 0 ? ZR_ACCESS_LOAD : 0) |
                                     (rights.CanUpdate() != 0 ? ZR_ACCESS_STORE : 0) |
                                     (rights.CanDelete() != 0 ? ZR_ACCESS_DELETE : 0));
}

const ZrClient* ClientOf(ZrTransactionResource* resource) {
  ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
  return transaction != nullptr ? transaction->GetClient() : nullptr;
}

// Whether a depth-mode lock or watch reaches a queue entry with `flags`.
bool Reaches(int depth, uint32_t flags) {
  switch (depth) {
    case FLAT:
      return false;
    case SHALLOW:
      return (flags & ZR_SUBOBJ_MODIFIER_08) != 0;
    case NO_ONDEMAND:
      // The modifier flag wins over the on-demand flag: an entry carrying both is reached, an
      // entry with only the on-demand flag is not, and an entry with neither is reached.
      return (flags & ZR_SUBOBJ_MODIFIER_08) != 0 || (flags & ZR_SUBOBJ_ON_DEMAND) == 0;
    default:
      return depth > DEEP || depth == DEEP;
  }
}

}  // namespace

// ---- Names

const char* ZrLockModeName(unsigned short mode) {
  switch (mode) {
    case NONE:
      return "NONE";
    case READvDELETE:
      return "READvDELETE";
    case READvWRITE:
      return "READvWRITE";
    case WRITEvWRITE:
      return "WRITEvWRITE";
    case TRANSACT_WRITE:
      return "TRANSACT_WRITE";
    case DELETEvWRITE:
      return "DELETEvWRITE";
    case TRANSACT_DELETE:
      return "TRANSACT_DELETE";
    case DELETEvREAD:
      return "DELETEvREAD";
    case EXCLUSIVE:
      return "EXCLUSIVE";
    default:
      return "???";
  }
}

const char* ZrDepthModeName(int depth) {
  static const char* const kNames[4] = {"FLAT", "SHALLOW", "NO_ONDEMAND", "DEEP"};
  return depth >= 0 && depth < 4 ? kNames[depth] : "???";
}

// Joins the names of the set bits with "|", so DELETE together with LOCK gives "DELETE|LOCK".
// Flags without any known bit give an empty text. The old content of `text` is replaced.
void ZrObjectActionNames(unsigned long flags, ZrString& text) {
  std::string joined;
  auto add = [&](const char* name) {
    if (!joined.empty()) joined += "|";
    joined += name;
  };
  // UPDATE is a bit pattern that must be present in full; a store bit without the rest of the
  // pattern is named STORE. One name is given for the pair, never both.
  if ((flags & ZR_ACTION_STORE) != 0) add((flags & ZR_ACTION_UPDATE) == ZR_ACTION_UPDATE ? "UPDATE" : "STORE");
  if ((flags & ZR_ACTION_DELETE) != 0) add("DELETE");
  if ((flags & ZR_ACTION_INSERT) != 0) add("INSERT");
  if ((flags & ZR_ACTION_LOCK) != 0) add("LOCK");
  if ((flags & ZR_ACTION_UNLOCK) != 0) add("UNLOCK");
  text = joined.c_str();
}

// ---- Summary records

ZrClientObjectLock::ZrClientObjectLock(const ZrLockEntry& entry)
    : ZrLockEntry(entry.owner, NONE, entry.user, entry.userLock) {}

// Looks for the highest rank that still has a count: with counters 2 and 5 set, the mode becomes
// that of rank 5. Callers compare modes by number to decide whether to call this, so the numeric
// order of the modes must agree with the order of the ranks.
void ZrClientObjectLock::RecomputeMode() {
  mode = NONE;
  for (int index = 7; index >= 0; --index) {
    if (counters[index] != 0) {
      mode = ZrLockModeFromIndex(index);
      return;
    }
  }
}

// Tells DelObjLock whether the owner still holds any object lock of the class; a record without
// counts is taken out of the list.
bool ZrClientObjectLock::AnyCounted() const {
  for (uint32_t counter : counters)
    if (counter != 0) return true;
  return false;
}

// ---- The rights loader

// The item a login collected for the client governs the class: its read,
// update and delete flags become the access bits 4, 2 and 1. No item (or
// no login of the client) enters nothing, and the access is refused.
int ZrClassRightsLoader::Load(ZrTransactionResource* resource, ZrLocalBucket* bucket, ZrClassAccessEntry& entry) {
  ZrBase* base = resource != nullptr ? resource->GetBase() : nullptr;
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  if (admin == nullptr || bucket == nullptr) return ERR_ZR_PERMISSION_DENIED;
  bool loggedIn = false;
  auto* item = const_cast<ZrClientClassRight*>(admin->FindClientRight(entry.client, bucket->GetDesc(), loggedIn));
  if (item == nullptr) return ERR_ZR_PERMISSION_DENIED;
  entry.right = AccessBits(item->Rights());
  // The item is kept only when it has at least one attribute right. A non-null pointer therefore
  // means that a refusal by the class right may still be lifted for a single object, as TestRights
  // does. The entry borrows the item and never deletes it.
  entry.attributeRights = item->AttributeRights().First() != nullptr ? item : nullptr;
  return 0;
}

// Returns the loader set before, or null if the default was in force, so a caller can put it back
// later. Access entries already loaded into buckets stay as they are; the new loader is asked only
// for clients without an entry.
ZrClassRightsLoader* ZrSetClassRightsLoader(ZrClassRightsLoader* loader) {
  ZrClassRightsLoader* previous = g_loader;
  g_loader = loader;
  return previous;
}

// ---- Class locks

void ZrLocalBucket::RecomputeStrongestClassLock() {
  ZrLockEntry strongest;
  for (const ZrClassLockElement& element : lockTables_.classLocks) {
    // No mode ranks above EXCLUSIVE, so the rest of the list cannot change the result.
    if (strongest.mode >= EXCLUSIVE) break;
    if (element.lock.mode > strongest.mode) strongest = element.lock;
  }
  if (strongest.mode == NONE) strongest = kNoLock;
  lockTables_.strongestClassLock = strongest;
}

// Appends the class itself first and then the classes below it. The sole error is a bucket without
// a class, and then the list is left untouched. For the root class the registry's buckets are
// listed instead of following the derived lists.
int ZrLocalBucket::CollectClasses(std::vector<ZrMetaPersClass*>& classes) {
  ZrMetaPersClass* const classDesc = GetDesc();
  if (classDesc == nullptr) return ERR_ZR_NO_CLASS;
  ZrAdmin* admin = Admin();
  ZrMgr* registry = admin != nullptr ? admin->GetZrMgr() : nullptr;
  if (classDesc->GetDatabaseClassId().number == ZrObject::ClassIdentifier.GetLocalClassId().number &&
      registry != nullptr && registry->GetBucketMap() != nullptr) {
    // The open made a bucket for each persistent class of the database.
    classes.push_back(classDesc);
    const uint32_t count = registry->GetBucketMap()->GetCount();
    // GetBucket takes the position as a short, so counting stops before 0x8000, where the cast
    // would turn negative.
    for (uint32_t position = 0; position < count && position < 0x8000; ++position) {
      ZrBucket* bucket = nullptr;
      if (registry->GetBucket(static_cast<short>(position), bucket) != 0) continue;
      auto* local = dynamic_cast<ZrLocalBucket*>(bucket);
      if (local != nullptr && local != this && local->GetDesc() != nullptr) classes.push_back(local->GetDesc());
    }
    return 0;
  }
  std::vector<ZrMetaClass*> pending{classDesc};
  // A stack replaces recursion, and the limit on the list size ends the walk even if the hierarchy
  // were circular.
  while (!pending.empty() && classes.size() < 0x7fff) {
    ZrMetaClass* cls = pending.back();
    pending.pop_back();
    ZrMetaPersClass* pers = cls != nullptr ? cls->Cast2ZrMetaPersClass() : nullptr;
    // A class that is not persistent is dropped together with its own derived list, so classes
    // below it are found only if another path leads to them.
    if (pers == nullptr) continue;
    classes.push_back(pers);
    // Depth first in the order of the derived list.
    std::vector<ZrMetaClass*> derived;
    ZrMetaClass* next = nullptr;
    for (long i = 0; cls->GetDerived(next, i) == 0; ++i)
      if (next != nullptr) derived.push_back(next);
    // Pushed in reverse because the last one pushed is popped first. With derived classes A and B,
    // B goes on the stack before A; A is then visited with everything below it before B is.
    for (auto it = derived.rbegin(); it != derived.rend(); ++it) pending.push_back(*it);
  }
  return 0;
}

// Needs section 5 held by the caller. A comparison of -1 is a conflict, 0 means that the strongest
// lock alone cannot decide and the single entries must be compared, and any other value settles
// the question without a scan. Nothing is changed until all tests have passed, so a refusal leaves
// the tables as they were.
int ZrLocalBucket::nts_AddLock(const ZrLockEntry& lock, int inUse) {
  ZrBucketLockTables& t = lockTables_;
  // 1. The strongest class lock.
  const int c = t.strongestClassLock.CompareOwner(lock);
  if (c == -1) return ERR_ZR_ALLSET_LOCKED;
  // 2. An equal request counts up.
  for (ZrClassLockElement& element : t.classLocks) {
    // An equal lock is granted here before the object locks and `inUse` are looked at, so an owner
    // can repeat a lock it already has even while objects of the class are in use. Each repeat
    // needs its own DelLock.
    if (element.lock.SameLock(lock)) {
      ++element.count;
      return 0;
    }
    if (c == 0 && element.lock.CompareOwner(lock) == -1) return ERR_ZR_ALLSET_LOCKED;
  }
  // 3. The object locks.
  const int d = t.strongestObjectLock.CompareOwner(lock);
  if (d == -1) return ERR_ZR_LOCK_NOT_POSSIBLE;
  if (d == 0) {
    for (const ZrClientObjectLock& record : t.objectLocks)
      if (record.CompareOwner(lock) == -1) return ERR_ZR_LOCK_NOT_POSSIBLE;
  }
  // 4. No object of the class or a derived class in use.
  if (inUse != 0) return inUse;
  // 5.
  ZrClassLockElement element;
  element.lock = lock;
  t.classLocks.push_back(element);
  t.NoteClassLocks();
  if (lock.mode > t.strongestClassLock.mode) t.strongestClassLock = lock;
  return 0;
}

// Returns 0 for all modes but EXCLUSIVE, which is the one mode that needs the class and all
// classes below it free of objects in use. A failure to collect the classes is passed on and
// refuses the lock.
int ZrLocalBucket::TestClassesInUse(const ZrLockEntry& lock) {
  if (lock.mode != EXCLUSIVE) return 0;
  std::vector<ZrMetaPersClass*> classes;
  const int collected = CollectClasses(classes);
  if (collected != 0) return collected;
  ZrClassNumberList numbers;
  for (ZrMetaPersClass* cls : classes) numbers.Add(cls->GetDatabaseClassId().number);
  return ZrObjectManager().TestClassesInUse(registeredBase_, numbers) < 0 ? ERR_ZR_LOCK_NOT_POSSIBLE : 0;
}

// The object manager is asked about objects in use before section 5 is
// taken: an object lock registers with the bucket inside the manager's
// section, so section 5 is never held while that one is taken.
int ZrLocalBucket::AddLock(const ZrLockEntry& lock) {
  const int inUse = TestClassesInUse(lock);
  TablesSection section(registeredBase_, "ZrLocalBucket::AddLock");
  return nts_AddLock(lock, inUse);
}

// Gives back one count of an equal lock: after two equal AddLock calls the first DelLock leaves
// the lock in force and the second removes it. Section 5 must be held by the caller.
int ZrLocalBucket::nts_DelLock(const ZrLockEntry& lock) {
  ZrBucketLockTables& t = lockTables_;
  for (size_t i = 0; i < t.classLocks.size(); ++i) {
    ZrClassLockElement& element = t.classLocks[i];
    if (!element.lock.SameLock(lock)) continue;
    if (element.count > 1) {
      --element.count;
      return 0;
    }
    t.classLocks.erase(t.classLocks.begin() + static_cast<long>(i));
    t.NoteClassLocks();
    if (t.classLocks.empty())
      t.strongestClassLock = kNoLock;
    else if (lock.mode == t.strongestClassLock.mode)
      RecomputeStrongestClassLock();
    return 0;
  }
  return ERR_ZR_NOT_LOCKED;
}

int ZrLocalBucket::DelLock(const ZrLockEntry& lock) {
  TablesSection section(registeredBase_, "ZrLocalBucket::DelLock");
  return nts_DelLock(lock);
}

// ---- Class watches

int ZrLocalBucket::AddWatch(const ZrWatchDesc& watch) {
  TablesSection section(registeredBase_, "ZrLocalBucket::AddWatch");
  for (ZrClassWatchElement& element : lockTables_.classWatches) {
    if (element.watch.IsEqual(watch) && element.watch.target == watch.target) {
      ++element.count;
      return 0;
    }
  }
  ZrClassWatchElement element;
  element.watch = watch;
  lockTables_.classWatches.push_back(element);
  lockTables_.NoteClassWatches();
  return 0;
}

// Works in two passes so that a request that cannot be met in full changes nothing. The first pass
// removes an exactly equal watch or collects the bits the owner has for this target and reference;
// the second takes the bits from several elements. With elements of modes 1 and 2, a request for 3
// is met by both, and a request for 4 is refused.
int ZrLocalBucket::DelWatch(const ZrWatchDesc& watch) {
  TablesSection section(registeredBase_, "ZrLocalBucket::DelWatch");
  std::vector<ZrClassWatchElement>& list = lockTables_.classWatches;
  // 1. An equal element loses one count; the union of the owner's bits.
  unsigned bits = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    ZrClassWatchElement& element = list[i];
    if (element.watch.owner != watch.owner) continue;
    if (element.watch.IsEqual(watch) && element.watch.target == watch.target) {
      // The list must not be touched through `element` after the erase, so the function returns at
      // once.
      if (--element.count <= 0) list.erase(list.begin() + static_cast<long>(i));
      lockTables_.NoteClassWatches();
      return 0;
    }
    if (element.watch.target == watch.target && (element.watch.watched == watch.watched) != 0)
      bits |= element.watch.mode;
  }
  // 2.
  if ((watch.mode & ~bits) != 0) return ERR_ZR_NOT_WATCHED;
  // 3. Elements of the owner, target and reference give up their bits.
  unsigned remaining = watch.mode;
  for (size_t i = 0; i < list.size() && remaining != 0;) {
    ZrClassWatchElement& element = list[i];
    if (element.watch.owner == watch.owner && element.watch.target == watch.target &&
        (element.watch.watched == watch.watched) != 0 && (element.watch.mode & remaining) != 0) {
      // Bits already given up are not asked for again, so a later element that offers only those
      // bits keeps its count.
      remaining &= ~static_cast<unsigned>(element.watch.mode);
      if (--element.count <= 0) {
        list.erase(list.begin() + static_cast<long>(i));
        // The erase moved the next element into position `i`, so the index must not advance or
        // that element would be skipped.
        continue;
      }
    }
    ++i;
  }
  lockTables_.NoteClassWatches();
  return 0;
}

// ---- Object-lock summaries

int ZrLocalBucket::AddObjLock(const ZrLockEntry& lock) {
  TablesSection section(registeredBase_, "ZrLocalBucket::AddObjLock");
  ZrBucketLockTables& t = lockTables_;
  // 1. The class locks.
  const int c = t.strongestClassLock.CompareOwner(lock);
  if (c == -1) return ERR_ZR_ALLSET_LOCKED;
  if (c == 0) {
    for (const ZrClassLockElement& element : t.classLocks)
      if (element.lock.CompareOwner(lock) == -1) return ERR_ZR_ALLSET_LOCKED;
  }
  const int index = ZrLockModeRank(lock.mode);
  // A mode without a rank from 0 to 7 has no counter; it is accepted and leaves no trace, and
  // DelObjLock answers ERR_ZR_NOT_LOCKED for it.
  if (index < 0 || index > 7) return 0;
  auto count = [&](ZrClientObjectLock& record) {
    uint32_t& counter = record.counters[index];
    ++counter;
    // The mode of a record can only rise when a counter goes from 0 to 1. If an owner holds a weak
    // lock and adds two stronger equal ones, the first raises the mode and the second just counts.
    if (counter == 1 && lock.mode > record.mode) record.RecomputeMode();
    if (counter == 1 && record.mode > t.strongestObjectLock.mode) t.strongestObjectLock = record;
  };
  // 2. The owner's record, searched from the last.
  for (size_t i = t.objectLocks.size(); i-- > 0;) {
    if (t.objectLocks[i].owner == lock.owner) {
      count(t.objectLocks[i]);
      return 0;
    }
  }
  // 3. A new record.
  ZrClientObjectLock record(lock);
  t.objectLocks.push_back(record);
  count(t.objectLocks.back());
  return 0;
}

// Undoes one AddObjLock of the same owner and mode. The counter for exactly that mode must be
// above zero, so a lock taken in one mode cannot be given back in another.
int ZrLocalBucket::DelObjLock(const ZrLockEntry& lock) {
  TablesSection section(registeredBase_, "ZrLocalBucket::DelObjLock");
  ZrBucketLockTables& t = lockTables_;
  for (size_t i = t.objectLocks.size(); i-- > 0;) {
    ZrClientObjectLock& record = t.objectLocks[i];
    if (record.owner != lock.owner) continue;
    const int index = ZrLockModeRank(lock.mode);
    if (index < 0 || index > 7 || record.counters[index] == 0) return ERR_ZR_NOT_LOCKED;
    if (--record.counters[index] != 0) return 0;
    if (lock.mode >= record.mode) record.RecomputeMode();
    // Copied after the recompute and before the erase, because `record` refers into the vector and
    // is no longer valid once its element is gone.
    const uint16_t mode = record.mode;
    if (!record.AnyCounted()) t.objectLocks.erase(t.objectLocks.begin() + static_cast<long>(i));
    if (mode <= t.strongestObjectLock.mode) ResetObjMaxLock();
    return 0;
  }
  return ERR_ZR_NOT_LOCKED;
}

// Rebuilds the copy of the strongest object lock from the records. It enters section 5 itself,
// also when the caller already holds it. Scanning from the end with a strict comparison, it takes
// the last record among those of equal mode.
void ZrLocalBucket::ResetObjMaxLock() {
  TablesSection section(registeredBase_, "ZrLocalBucket::ResetObjMaxLock");
  ZrBucketLockTables& t = lockTables_;
  t.strongestObjectLock = kNoLock;
  for (size_t i = t.objectLocks.size(); i-- > 0;) {
    if (t.objectLocks[i].mode > t.strongestObjectLock.mode) t.strongestObjectLock = t.objectLocks[i];
  }
}

// Drops everything the owner has in this bucket whatever the counts say, so locks taken several
// times go at once. The lists are scanned from the end, so an erase does not shift elements still
// to be visited. Access entries stay, since they belong to clients and not to transactions.
int ZrLocalBucket::CleanLockWatch(ZrTransaction* owner) {
  TablesSection section(registeredBase_, "ZrLocalBucket::CleanLockWatch");
  ZrBucketLockTables& t = lockTables_;
  for (size_t i = t.classLocks.size(); i-- > 0;)
    if (t.classLocks[i].lock.owner == owner) t.classLocks.erase(t.classLocks.begin() + static_cast<long>(i));
  t.NoteClassLocks();
  RecomputeStrongestClassLock();
  for (size_t i = t.classWatches.size(); i-- > 0;)
    if (t.classWatches[i].watch.owner == owner) t.classWatches.erase(t.classWatches.begin() + static_cast<long>(i));
  t.NoteClassWatches();
  for (size_t i = t.objectLocks.size(); i-- > 0;)
    if (t.objectLocks[i].owner == owner) t.objectLocks.erase(t.objectLocks.begin() + static_cast<long>(i));
  ResetObjMaxLock();
  return 0;
}

// Cleans the bucket of the class and then descends into the derived classes. A class without a
// bucket is no error, and the descent goes on below it; a null class ends its branch. The first
// nonzero result stops the whole walk.
int ZrMgr::CleanLockWatch(ZrMetaPersClass* cls, ZrTransaction* owner) {
  if (cls == nullptr) return 0;
  ZrBucket* bucket = nullptr;
  if (GetBucket(cls->GetDatabaseClassId(), bucket, 0) == 0) {
    if (auto* local = dynamic_cast<ZrLocalBucket*>(bucket)) {
      const int result = local->CleanLockWatch(owner);
      if (result != 0) return result;
    }
  }
  ZrMetaClass* derived = nullptr;
  for (long i = 0; cls->GetDerived(derived, i) == 0; ++i) {
    ZrMetaPersClass* pers = derived != nullptr ? derived->Cast2ZrMetaPersClass() : nullptr;
    const int result = CleanLockWatch(pers, owner);
    if (result != 0) return result;
  }
  return 0;
}

// ---- Access

int ZrLocalBucket::TestAccess(ZrTransactionResource* resource, unsigned short accessBits, void** rights,
                              unsigned short* propertyFlags) {
  ZrBucketLockTables& t = lockTables_;
  // 1.
  if (rights != nullptr) *rights = nullptr;
  // Only the low three bits are cleared here; TestClientRight later adds the flags of the client's
  // entry. An early return thus leaves no old flags behind in those bits.
  if (propertyFlags != nullptr) *propertyFlags = static_cast<unsigned short>(*propertyFlags & ~0x7u);
  // 2.
  ZrAdmin* admin = Admin();
  const bool authorization = admin != nullptr && admin->AuthorizationEnabled() != 0;
  // Without class locks the strongest one is none, which lets the load,
  // store and delete bits pass; without rights to check that is the
  // answer, given without section 5.
  if ((accessBits & ~0x7u) == 0 && t.classLockCount.load(std::memory_order_acquire) == 0 &&
      (resource == nullptr || !authorization || resource->NeedsAuthorization() == 0 ||
       (registeredBase_ != nullptr && registeredBase_->IsDictionary() != 0)))
    return 0;
  TablesSection section(registeredBase_, "ZrLocalBucket::TestAccess");
  // The same -3 goes into the class locks that WalkClasses builds when authorization is off, so
  // both sides of the compatibility test carry the same user.
  const int16_t user = authorization ? admin->GetUserId() : -3;
  ZrTransaction* owner = resource != nullptr ? resource->GetTransaction() : nullptr;
  // 3. The class locks.
  const int a = t.strongestClassLock.IsCompatible(accessBits, owner, user);
  if (a == -1) return ERR_ZR_LOCK_NOT_POSSIBLE;
  if (a == 0) {
    for (const ZrClassLockElement& element : t.classLocks)
      if (element.lock.IsCompatible(accessBits, owner, user) == -1) return ERR_ZR_LOCK_NOT_POSSIBLE;
  }
  // 4. The client's class right.
  return TestClientRight(resource, accessBits, rights, propertyFlags);
}

// Tests rights alone, without class locks. A refusal by the class right is final only if the
// client has no attribute rights; otherwise the object behind `ref` decides.
int ZrLocalBucket::TestRights(ZrTransactionResource* resource, unsigned short accessBits, const ZrRef& ref) {
  void* rights = nullptr;
  int result = 0;
  {
    TablesSection section(registeredBase_, "ZrLocalBucket::TestRights");
    result = TestClientRight(resource, accessBits, &rights, nullptr);
  }
  // The attribute rights read the object: outside the section.
  if (result != ERR_ZR_PERMISSION_DENIED || rights == nullptr) return result;
  return ZrClientClassRight::TestObject(static_cast<ZrClientClassRight*>(rights), accessBits, resource, &ref);
}

int ZrLocalBucket::TestLockRights(ZrTransactionResource* resource, unsigned short lockMode, const ZrRef& ref) {
  // Taking a lock always asks for load on top of the access that the lock mode stands for, so a
  // client that may not read an object cannot lock it either.
  return TestRights(resource, static_cast<unsigned short>(ZR_ACCESS_LOAD | ZrLockModeKind(lockMode)), ref);
}

// Reads and extends the access list, so section 5 must be held. Without a resource, without
// authorization or in a dictionary base there is nothing to check and the answer is 0, with
// `rights` left as the caller set it.
int ZrLocalBucket::TestClientRight(ZrTransactionResource* resource, unsigned short accessBits, void** rights,
                                   unsigned short* propertyFlags) {
  ZrBucketLockTables& t = lockTables_;
  ZrAdmin* admin = Admin();
  const bool authorization = admin != nullptr && admin->AuthorizationEnabled() != 0;
  const bool dictionary = registeredBase_ != nullptr && registeredBase_->IsDictionary() != 0;
  if (resource == nullptr || !authorization || resource->NeedsAuthorization() == 0 || dictionary) return 0;
  const ZrClient* client = ClientOf(resource);
  // The first round searches the list, and a miss loads the entry and appends it; the second round
  // finds it there. A failed load leaves the loop and ends in a refusal.
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (const ZrClassAccessEntry& entry : t.access) {
      if (entry.client != client) continue;
      if (propertyFlags != nullptr) *propertyFlags = static_cast<unsigned short>(*propertyFlags | entry.propertyFlags);
      if (rights != nullptr) *rights = entry.attributeRights;
      // A request without access bits asks for read.
      const unsigned short asked = accessBits != 0 ? accessBits : ZR_ACCESS_LOAD;
      // All requested bits must be present, not just one. With a right of 6 (load and store), a
      // request for 2 passes, while 3 is refused because delete is missing.
      return (entry.right & asked) == asked ? 0 : ERR_ZR_PERMISSION_DENIED;
    }
    if (attempt > 0) break;
    if (GetDesc() == nullptr) return ERR_ZR_NO_CLASS;
    ZrClassAccessEntry loaded;
    loaded.client = client;
    if (Loader().Load(resource, this, loaded) != 0) break;
    t.access.push_back(loaded);
    if (loaded.attributeRights != nullptr) {
      ++t.attributeEntries;
      t.NoteAttributeEntries();
    }
  }
  return ERR_ZR_PERMISSION_DENIED;
}

// Entries are cached at first use and not refreshed, so a change of the client's rights takes
// effect in this bucket only after its entry is dropped and loaded anew. The rights item itself is
// not deleted.
void ZrLocalBucket::DropClientAccess(const ZrClient* client) {
  TablesSection section(registeredBase_, "ZrLocalBucket::DropClientAccess");
  ZrBucketLockTables& t = lockTables_;
  for (size_t i = t.access.size(); i-- > 0;) {
    if (t.access[i].client != client) continue;
    // The number of entries with attribute rights must follow each removal, because
    // AccumulateAttributeRights skips its work when the count is zero.
    if (t.access[i].attributeRights != nullptr && t.attributeEntries > 0) {
      --t.attributeEntries;
      t.NoteAttributeEntries();
    }
    t.access.erase(t.access.begin() + static_cast<long>(i));
  }
}

int ZrLocalBucket::AccumulateAttributeRights(ZrTransactionResource* resource, const ZrRef& ref, ZrObjDesc* desc) {
  // No access entry of the class carries attribute rights: nothing widens
  // the class right, and the client's entry is not looked for.
  if (lockTables_.attributeEntryCount.load(std::memory_order_acquire) == 0) return 0;
  ZrObjectDesc* object = desc != nullptr ? desc->GetObjectDesc() : nullptr;
  if (resource == nullptr || object == nullptr || resource->NeedsAuthorization() == 0) return 0;
  const ZrClient* client = ClientOf(resource);
  ZrClientClassRight* item = nullptr;
  {
    TablesSection section(registeredBase_, "ZrLocalBucket::AccumulateAttributeRights");
    ZrBucketLockTables& t = lockTables_;
    // The count is tested again inside the section, since entries may have been dropped after the
    // unlocked test above.
    if (t.attributeEntries == 0) return 0;
    for (const ZrClassAccessEntry& entry : t.access) {
      if (entry.client != client || entry.attributeRights == nullptr) continue;
      item = static_cast<ZrClientClassRight*>(entry.attributeRights);
      break;
    }
  }
  if (item == nullptr) return 0;
  // The resource's client entry of the object keeps the object's own
  // rights: the locks it takes later are tested against them.
  ZrClientInfo* info = object->FindClient(resource);
  if (info == nullptr) return 0;
  // The class right widened by the attribute rights whose range holds the
  // object.
  ZrRights rights(item->Rights().Word());
  auto* first = dynamic_cast<ZrClientAttrRight*>(item->AttributeRights().First());
  int result = first != nullptr ? first->AccumulateAccess(resource, ref, rights) : 0;
  // Refusal by the attribute rights only means that none of them widens the access. The class
  // right still stands and is recorded; other negative results are real errors and are returned
  // with the client entry unchanged.
  if (result == ERR_ZR_PERMISSION_DENIED || result == -ERR_ZR_PERMISSION_DENIED) result = 0;
  if (result < 0) return result;
  // For example, a class right of load alone, widened by an attribute right with update, is stored
  // as 4 + 2 = 6.
  info->rights = AccessBits(rights);
  info->rightsSet = true;
  return 0;
}

// Turns errors about single objects into warnings so that the caller can go on. An invalid
// reference counts as unstored or deleted whatever the error is, even 0. The first warning is kept
// when more follow, and an error that is not listed stays as it is.
void ZrLocalBucket::MapAccessError(int& error, int& warning, const ZrRef* ref) {
  int mapped = 0;
  if (error == WRN_ZR_UNSTORED_OR_DELETED || error == -2105 || error == kObjectGone || (ref != nullptr && ref->IsInvalid()))
    mapped = WRN_ZR_UNSTORED_OR_DELETED;
  else if (error == WRN_ZR_INACCESSIBLE_OBJECTS)
    mapped = WRN_ZR_INACCESSIBLE_OBJECTS;
  else if (error == ERR_ZR_LOCK_NOT_POSSIBLE || error == -2041)
    mapped = WRN_ZR_LOCKED_OBJECTS;
  if (mapped == 0) return;
  if (warning == 0) warning = mapped;
  error = 0;
}

// ---- The class-level walk

int ZrLocalBucket::StepClasses(ZrLocalBucket* const* buckets, uint32_t count, const ZrLockEntry* lock,
                               const ZrWatchDesc* watch, bool unlock) {
  auto forward = [&](ZrLocalBucket* bucket) -> int {
    if (!unlock) {
      if (lock != nullptr) {
        const int locked = bucket->AddLock(*lock);
        if (locked != 0) return locked;
      }
      if (watch != nullptr) {
        const int watched = bucket->AddWatch(*watch);
        if (watched != 0) {
          if (lock != nullptr) bucket->DelLock(*lock);
          return watched;
        }
      }
      return 0;
    }
    if (lock != nullptr) {
      const int unlocked = bucket->DelLock(*lock);
      if (unlocked != 0) return unlocked;
    }
    if (watch != nullptr) {
      const int unwatched = bucket->DelWatch(*watch);
      if (unwatched != 0) {
        if (lock != nullptr) bucket->AddLock(*lock);
        return unwatched;
      }
    }
    return 0;
  };
  auto inverse = [&](ZrLocalBucket* bucket) {
    if (!unlock) {
      if (lock != nullptr) bucket->DelLock(*lock);
      if (watch != nullptr) bucket->DelWatch(*watch);
    } else {
      if (lock != nullptr) bucket->AddLock(*lock);
      if (watch != nullptr) bucket->AddWatch(*watch);
    }
  };
  for (uint32_t i = 0; i < count; ++i) {
    // A null bucket is a class whose bucket could not be had. It counts as a failure, so the
    // earlier buckets are restored as well.
    const int result = buckets[i] != nullptr ? forward(buckets[i]) : ERR_ZR_CLASS_UNUSABLE;
    if (result == 0) continue;
    for (uint32_t done = i; done-- > 0;) inverse(buckets[done]);
    return result;
  }
  return 0;
}

namespace {

// Checks both specs completely before any bucket is touched. A lock mode of NONE or a watch mode
// of 0 switches that half off. Only FLAT is accepted for an active half, because classes have no
// sub-objects to carry a depth to.
int WalkClasses(ZrLocalBucket* start, const ZrLockSpec* lockSpec, const ZrWatchSpec* watchSpec, bool unlock,
                std::vector<ZrMetaPersClass*>& classes) {
  // 1.
  if (lockSpec == nullptr && watchSpec == nullptr) return 0;
  ZrBase* base = start->GetRegisteredBase();
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  // 2.
  ZrTransaction* owner = base != nullptr ? base->CurrentTransaction() : nullptr;
  const int16_t user = admin != nullptr && admin->AuthorizationEnabled() != 0 ? admin->GetUserId() : -3;
  ZrLockDesc lock;
  bool useLock = false;
  if (lockSpec != nullptr) {
    lock = ZrLockDesc(*lockSpec, owner, user);
    // 3.
    if (lockSpec->GetMode() != NONE) {
      if (lockSpec->GetDepth() != FLAT) return ERR_ZR_INVALID_PARAMETER;
      useLock = true;
    }
  }
  ZrWatchDesc watch;
  bool useWatch = false;
  if (watchSpec != nullptr) {
    watch = ZrWatchDesc(*watchSpec, owner);
    if (watchSpec->watchMode != 0) {
      if (watchSpec->depthMode != FLAT) return ERR_ZR_INVALID_PARAMETER;
      useWatch = true;
    }
  }
  // 4.
  if (start->GetDesc() == nullptr) return ERR_ZR_NO_CLASS;
  // 5. The buckets of the class and its derived classes.
  std::vector<ZrLocalBucket*> buckets;
  ZrMgr* registry = admin != nullptr ? admin->GetZrMgr() : nullptr;
  for (ZrMetaPersClass* cls : classes) {
    ZrLocalBucket* local = nullptr;
    // The starting bucket is used directly, so it takes part even when there is no registry.
    if (cls == start->GetDesc()) {
      local = start;
    } else if (registry != nullptr) {
      ZrBucket* bucket = nullptr;
      if (registry->GetBucket(cls->GetDatabaseClassId(), bucket, 1) == 0) local = dynamic_cast<ZrLocalBucket*>(bucket);
    }
    // A failed lookup is entered as null instead of being left out, so StepClasses reports it and
    // the class is not silently passed over.
    buckets.push_back(local);
  }
  return ZrLocalBucket::StepClasses(buckets.data(), static_cast<uint32_t>(buckets.size()),
                                    useLock ? &lock : nullptr, useWatch ? &watch : nullptr, unlock);
}

}  // namespace

// The result of CollectClasses needs no test here: its one error is a bucket without a class, and
// WalkClasses tests for that itself before it uses the list.
int ZrLocalBucket::LockWatchClass(const ZrLockSpec* lockSpec, const ZrWatchSpec* watchSpec) {
  std::vector<ZrMetaPersClass*> classes;
  CollectClasses(classes);
  return WalkClasses(this, lockSpec, watchSpec, false, classes);
}

int ZrLocalBucket::UnlockWatchClass(const ZrLockSpec* lockSpec, const ZrWatchSpec* watchSpec) {
  std::vector<ZrMetaPersClass*> classes;
  CollectClasses(classes);
  return WalkClasses(this, lockSpec, watchSpec, true, classes);
}

// ---- Depth locks and watches on sub-objects

int ZrLocalBucket::TestSubObjectLockRights(ZrTransactionResource* resource, const ZrRef& ref,
                                           unsigned short lockMode) {
  if (resource == nullptr || resource->NeedsAuthorization() == 0) return 0;
  ZrAdmin* admin = Admin();
  ZrMgr* registry = admin != nullptr ? admin->GetZrMgr() : nullptr;
  ZrBucket* bucket = nullptr;
  const int found = registry != nullptr ? registry->GetBucket(ref.classId, bucket, 1) : ERR_ZR_NO_CLASS;
  if (found != 0) return found;
  auto* local = dynamic_cast<ZrLocalBucket*>(bucket);
  return local != nullptr ? local->TestLockRights(resource, lockMode, ref) : 0;
}

// Carries a depth lock to the objects the queue refers to, all or nothing. Rights are tested
// before an object is resolved, so a refused object is not touched. Results of 0 and above let the
// loop go on.
int ZrLocalBucket::LockSubObjs(ZrTransactionResource* resource, ZrObjDesc* desc, ZrLockDesc* lock,
                               ZrSubObjQueue* queue) {
  if (queue == nullptr || lock == nullptr) return 0;
  ZrObjectManagerDoor& door = ZrObjectManager();
  ZrSubObjQueuePosition position;
  if (queue->InitR(queue->GetClass(), &position) != 0) return 0;
  ZrMember* member = nullptr;
  ZrRef ref;
  uint32_t flags = 0;
  uint32_t failedAt = 0;
  int error = 0;
  while (queue->GetNextEntry(position, member, ref, flags) == 0) {
    if (!Reaches(lock->depth, flags)) continue;
    int result = TestSubObjectLockRights(resource, ref, lock->mode);
    if (result == 0) result = door.ResolveObject(resource, ref, lock, nullptr, desc, this);
    if (result >= 0 || result == kObjectGone) continue;
    error = result;
    // GetNextEntry has already moved the position past the entry it returned. Going back one entry
    // size gives the start of the failing entry, which is where the undo loop must stop.
    failedAt = position.offset - ZrSubObjQueue::kEntrySize;
    break;
  }
  if (error == 0) return 0;
  // Take the lock off the objects reached before the failing entry.
  ZrSubObjQueuePosition again;
  queue->InitR(queue->GetClass(), &again);
  while (again.offset < failedAt && queue->GetNextEntry(again, member, ref, flags) == 0) {
    if (Reaches(lock->depth, flags)) door.UnLockWatchTree(resource, ref, lock, nullptr, desc, 0);
  }
  return error;
}

namespace {

template <typename Step>
void ForReached(ZrSubObjQueue* queue, int depth, Step step) {
  if (queue == nullptr) return;
  ZrSubObjQueuePosition position;
  if (queue->InitR(queue->GetClass(), &position) != 0) return;
  ZrMember* member = nullptr;
  ZrRef ref;
  uint32_t flags = 0;
  while (queue->GetNextEntry(position, member, ref, flags) == 0)
    if (Reaches(depth, flags)) step(ref);
}

}  // namespace

int ZrLocalBucket::UnlockSubObjs(ZrTransactionResource* resource, ZrObjDesc* desc, ZrLockDesc* lock,
                                 ZrSubObjQueue* queue) {
  if (lock == nullptr) return 0;
  ForReached(queue, lock->depth, [&](const ZrRef& ref) {
    ZrObjectManager().UnLockWatchTree(resource, ref, lock, nullptr, desc, 0);
  });
  return 0;
}

int ZrLocalBucket::WatchSubObjs(ZrTransactionResource* resource, ZrObjDesc* desc, ZrWatchDesc* watch,
                                ZrSubObjQueue* queue) {
  if (watch == nullptr) return 0;
  ForReached(queue, watch->depth, [&](const ZrRef& ref) {
    // The lock argument is null, so this pass sets the watch alone; the unlock counterparts use
    // the null the other way round.
    ZrObjectManager().ResolveObject(resource, ref, nullptr, watch, desc, this);
  });
  return 0;
}

int ZrLocalBucket::UnwatchSubObjs(ZrTransactionResource* resource, ZrObjDesc* desc, ZrWatchDesc* watch,
                                  ZrSubObjQueue* queue) {
  if (watch == nullptr) return 0;
  ForReached(queue, watch->depth, [&](const ZrRef& ref) {
    ZrObjectManager().UnLockWatchTree(resource, ref, nullptr, watch, desc, 0);
  });
  return 0;
}

// Brings depth locks and watches in line after the references of an object change from those in
// `b` to those in `a`. With a = {1, 2, 3} and b = {2, 4}, locks go onto 1 and 3 and come off 4,
// while 2 keeps its lock throughout. The queue `b` is changed in the process.
int ZrLocalBucket::AdjustSubObjLockWatch(ZrTransactionResource* resource, ZrObjDesc* desc, ZrSubObjQueue* a,
                                         ZrSubObjQueue* b) {
  ZrObjectManagerDoor& door = ZrObjectManager();
  // 1.
  if (desc == nullptr || (door.Flags(desc) & 0x1) == 0) return 0;
  const uint16_t kChanged = 0x10;
  auto mark = [&]() { door.SetFlags(desc, static_cast<uint16_t>(door.Flags(desc) | kChanged)); };
  const bool aEmpty = a == nullptr || a->IsEmpty();
  const bool bEmpty = b == nullptr || b->IsEmpty();
  // 2.
  bool locks = door.GetLockAt(desc, 0) != nullptr;
  bool watches = door.GetWatchAt(desc, 0) != nullptr;
  if (!aEmpty || !bEmpty) {
    bool deepLock = false;
    for (uint32_t n = 0; ZrLockDesc* lock = door.GetLockAt(desc, n); ++n)
      if (lock->depth != FLAT) deepLock = true;
    locks = locks && deepLock;
    // With a depth lock present the work goes on in any case, so watches are examined only without
    // one. The loops below skip FLAT watches themselves.
    if (!deepLock) {
      bool deepWatch = false;
      for (uint32_t n = 0; ZrWatchDesc* watch = door.GetWatchAt(desc, n); ++n)
        if (watch->depth != FLAT) deepWatch = true;
      watches = watches && deepWatch;
    }
  }
  // 3.
  if ((!locks && !watches) || (aEmpty && bEmpty)) {
    if ((a != nullptr ? a->GetSize() : 0) != (b != nullptr ? b->GetSize() : 0)) mark();
    return 0;
  }
  // 4. C = A without the references B has; B keeps those A has not.
  ZrSubObjQueue c = a != nullptr ? ZrSubObjQueue(*a) : ZrSubObjQueue(b->GetClass());
  if (b != nullptr) c.RemoveCommon(*b);
  const bool cEmpty = c.IsEmpty();
  const bool bNowEmpty = b == nullptr || b->IsEmpty();
  // 5.
  if (cEmpty && bNowEmpty) return 0;
  // 6.
  mark();
  // 7. Depth locks onto the new references.
  if (locks && !cEmpty) {
    std::vector<ZrLockDesc*> taken;
    for (uint32_t n = 0; ZrLockDesc* lock = door.GetLockAt(desc, n); ++n) {
      if (lock->depth == FLAT) continue;
      const int result = LockSubObjs(resource, desc, lock, &c);
      if (result != 0) {
        // LockSubObjs has cleaned up after the lock that failed; this loop removes the locks that
        // had gone through completely, the last one first.
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) UnlockSubObjs(resource, desc, *it, &c);
        return result;
      }
      taken.push_back(lock);
    }
  }
  // 8. Off the dropped ones.
  if (locks && !bNowEmpty) {
    for (uint32_t n = 0; ZrLockDesc* lock = door.GetLockAt(desc, n); ++n)
      if (lock->depth != FLAT) UnlockSubObjs(resource, desc, lock, b);
  }
  // 9.
  if (watches) {
    for (uint32_t n = 0; ZrWatchDesc* watch = door.GetWatchAt(desc, n); ++n) {
      if (watch->depth == FLAT) continue;
      if (!cEmpty) WatchSubObjs(resource, desc, watch, &c);
    }
    for (uint32_t n = 0; ZrWatchDesc* watch = door.GetWatchAt(desc, n); ++n) {
      if (watch->depth == FLAT) continue;
      if (!bNowEmpty) UnwatchSubObjs(resource, desc, watch, b);
    }
  }
  return 0;
}

// ---- Object actions

int32_t ZrLocalBucket::TraceMask() {
  // Read once per process: a forked child reads it again. The child's
  // handler clears the flag, so a read costs no system call.
  static std::atomic<int32_t> mask{0};
  static std::atomic<bool> read{false};
  static std::once_flag forkHandler;
  if (read.load(std::memory_order_acquire)) return mask.load(std::memory_order_relaxed);
  // The third handler of pthread_atfork runs in the child. The once flag is copied by the fork as
  // already done, so the child reads the setting again but does not register a second handler.
  std::call_once(forkHandler, [] { pthread_atfork(nullptr, nullptr, [] { read.store(false); }); });
  int32_t value = 0;
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  const char* section[] = {"debug", nullptr};
  if (config == nullptr || config->Get("traceObjectActions", value, section) != 0) value = 0;
  mask.store(value < 0 ? 0 : value, std::memory_order_relaxed);
  // Set after the mask and with release order, so a thread that sees the flag also sees the mask.
  // Threads that arrive together may each read the setting, which costs time but stores the same
  // kind of result.
  read.store(true, std::memory_order_release);
  return mask.load(std::memory_order_relaxed);
}

// Reports one action on an object in three ways: a trace line, the watchers of the object itself,
// and the class watches. The object's watchers get the action flags as passed, while class watches
// see a new object as an insert.
int ZrLocalBucket::TraceAction(ZrTransactionResource* resource, const ZrRef& ref, unsigned long actionFlags,
                               ZrObject* object, ZrTransaction* ownerFilter, ZrObjDesc* desc,
                               ZrTransaction* excluded, unsigned short isNew, int depth, unsigned short lockMode,
                               ZrPersClassBuffer* image) {
  // 1. The trace line.
  if ((static_cast<unsigned long>(TraceMask()) & actionFlags) != 0) {
    ZrString names;
    ZrObjectActionNames(actionFlags, names);
    const bool lockAction = (actionFlags & (ZR_ACTION_LOCK | ZR_ACTION_UNLOCK)) != 0;
    char text[160];
    std::snprintf(text, sizeof text, "[%d-%ld#%ld,%d%s%s%s%s] ", static_cast<int>(ref.id.high),
                  static_cast<long>(ref.id.low), static_cast<long>(ref.id.base), static_cast<int>(ref.classId.number),
                  lockAction ? ";" : "", lockAction ? ZrLockModeName(lockMode) : "", lockAction ? "-" : "",
                  lockAction ? ZrDepthModeName(depth) : "");
    if (smp_io* console = GetConsole()) *console << "Action:" << names << " on " << text << endl;
  }
  // 2. The object's own watchers.
  if (desc != nullptr && ZrObjectManager().GetWatchAt(desc, 0) != nullptr)
    ZrObjectManager().NotifyWatchers(desc, actionFlags, ownerFilter, excluded, depth, lockMode, image);
  // 3. A new object is an insert for class watches.
  unsigned long action = isNew != 0 ? ZR_ACTION_INSERT : actionFlags;
  ZrTransaction* acting = ownerFilter != nullptr ? ownerFilter : resource != nullptr ? resource->GetTransaction()
                                                                                     : nullptr;
  // 4. The class watches, from the last.
  struct Delivery {
    // Held by value, because the list may change once the section is left.
    ZrWatchDesc watch;
    unsigned long action;
  };
  // Collecting first and notifying later keeps section 5 free while the exception hub runs, whose
  // handling may take time or come back to this bucket.
  std::vector<Delivery> deliveries;
  if (lockTables_.classWatchCount.load(std::memory_order_acquire) != 0) {
    TablesSection section(registeredBase_, "ZrLocalBucket::TraceAction");
    const std::vector<ZrClassWatchElement>& list = lockTables_.classWatches;
    for (size_t i = list.size(); i-- > 0;) {
      const ZrWatchDesc& watch = list[i].watch;
      if (ownerFilter != nullptr && watch.owner != ownerFilter) continue;
      if (excluded != nullptr && watch.owner == excluded) continue;
      if ((watch.mode & action) == 0) continue;
      unsigned long reported = action;
      // A plain store is reported as an update if the watch asks for the full update pattern and
      // belongs to another transaction. A watch of the acting transaction gets the store as it is.
      if (action == ZR_ACTION_STORE && (watch.mode & ZR_ACTION_UPDATE) == ZR_ACTION_UPDATE && watch.owner != acting)
        reported = ZR_ACTION_UPDATE;
      deliveries.push_back({watch, reported});
    }
  }
  // 5. Each notification through the base's exception hub.
  int result = 0;
  ZrBase* base = registeredBase_;
  ZrExcept* hub = base != nullptr ? base->GetExcept() : nullptr;
  ZrNoteTrigger trigger;
  if (base != nullptr) trigger.clientId = base->GetClientId();
  trigger.transaction = acting;
  for (Delivery& delivery : deliveries) {
    // Without a base or an exception hub the collected watches are dropped and the result stays 0.
    if (hub == nullptr) break;
    ZrOnDemand target(resource, ref);
    ZrOnDemand key(resource, delivery.watch.watched);
    ZrObjectNote note(target, key, static_cast<unsigned short>(delivery.action), delivery.watch.depth, lockMode);
    note.trigger = &trigger;
    ZrWatchSpec spec(delivery.watch.mode, delivery.watch.depth);
    spec.watched = delivery.watch.watched;
    (void)object;
    // The image is handed on only for updates; for other actions the hub gets null.
    result = hub->Watch(delivery.watch.owner, &note, &spec, delivery.action == ZR_ACTION_UPDATE ? image : nullptr);
  }
  return result;
}
