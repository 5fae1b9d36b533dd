// The object state reports and how each fills itself from an object
// descriptor: the owner of a lock or watch gives the client id and name,
// the user name only when the owner's user is the lock's; an entry without
// owner names the base's client (a max lock) or nobody.
#include "zrobjstate.h"

#include <new>

#include "zradmin.h"
#include "zrbase.h"
#include "zrerrcodes.h"
#include "zrlockdesc.h"
#include "zrobjcodes.h"
#include "zrobjdesc.h"
#include "zrtrares.h"
#include "zrtransaction.h"

namespace {

// The client id of a transaction for a base; 0 without either.
// Reports are filled inside the object manager's section, which comes
// after every transaction's own section: the owner's resource is found in
// the base's list and read directly, never through the owner's section.
ZrClientId ClientOfResource(const ZrTransactionResource* resource, ZrBase* base) {
  ZrClientId id;
  if (resource != nullptr && base != nullptr) {
    id = base->GetClientId();
    id = static_cast<unsigned long>(resource->GetServerTransactionId());
  }
  return id;
}

// Both the owner and the base are needed here. An owner with no resource in this base also ends as
// a default id, because ClientOfResource accepts the null that the lookup then gives.
ZrClientId ClientOf(ZrTransaction* owner, ZrBase* base) {
  if (owner == nullptr || base == nullptr) return ZrClientId();
  return ClientOfResource(base->TransactionResourceOf(owner), base);
}

ZrString BaseClientName(ZrBase* base) { return base != nullptr ? base->GetClientName() : ZrString(""); }

// The user of the base's session: its id and name.
void SessionUser(ZrBase* base, short& id, ZrString& name) {
  // A null base and a base without an administration object end alike: id -3 and an empty name.
  // FillLock starts its own variable at the same -3, so an unknown session user looks the same to
  // it on either path.
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  id = admin != nullptr ? admin->GetUserId() : -3;
  name = admin != nullptr ? admin->GetUserName() : ZrString("");
}

}  // namespace

ZrObjectState::~ZrObjectState() = default;

// The base report has nothing to fill, so it ignores both arguments; the reports below override
// this.
void ZrObjectState::Fill(const ZrObjectDesc*, uint32_t) {}

// ---- The max lock and the lock entry

ZrObjStateMaxLock::ZrObjStateMaxLock(const ZrClientId& client, const ZrString& name, unsigned short mode,
                                     char user, short userNumber, const ZrString& userText)
    : clientId(client), clientName(name), lockMode(mode), userLock(user), userId(userNumber), userName(userText) {}

// Reads desc without a test, so callers must pass a descriptor that is not null. Every field that
// comes from the lock is overwritten, which lets one report be filled again for another object
// without leftovers.
void ZrObjStateMaxLock::FillLock(const ZrObjectDesc* desc, const ZrLockEntry& lock, const ZrString& ownerless) {
  ZrBase* base = desc->GetBase();
  if (lock.owner != nullptr) {
    clientId = ClientOf(lock.owner, base);
    clientName = BaseClientName(base);
    short ownerUser = -3;
    ZrString ownerName;
    SessionUser(base, ownerUser, ownerName);
    // Only the session's user name is at hand, so it is used just when the numbers agree. With
    // session user 12, a lock of user 12 gets the name, while a lock of user 7 gets an empty name
    // and still reports 7 in userId.
    userName = ownerUser == lock.user ? ownerName : ZrString("");
  } else {
    clientId = ZrClientId();
    clientName = ownerless;
    userName = "";
  }
  lockMode = lock.mode;
  userLock = static_cast<char>(lock.userLock);
  userId = lock.user;
}

// A null descriptor leaves the report as it was. For a max lock without owner, the name passed on
// is that of the base's client.
void ZrObjStateMaxLock::Fill(const ZrObjectDesc* desc, uint32_t) {
  if (desc == nullptr) return;
  FillLock(desc, desc->GetMaxLock(), BaseClientName(desc->GetBase()));
}

ZrObjStateLockEntry::ZrObjStateLockEntry(const ZrClientId& client, const ZrString& name, unsigned short mode,
                                         char user, short userNumber, const ZrString& userText,
                                         ZrDepthMode lockDepth, uint32_t holders)
    : ZrObjStateMaxLock(client, name, mode, user, userNumber, userText), depth(lockDepth), count(holders) {}

// The common part goes through FillLock with an empty ownerless name, so that an entry without
// owner is reported as nobody's, unlike the max lock.
void ZrObjStateLockEntry::FillEntry(const ZrObjectDesc* desc, const ZrLockListEntry& lock) {
  FillLock(desc, lock, ZrString(""));
  depth = lock.depth;
  count = lock.count;
}

// Used alone, a single entry shows only the front lock of the object's list. With no locks the
// fields keep their earlier values, so an unchanged report doesn't prove that a lock exists.
void ZrObjStateLockEntry::Fill(const ZrObjectDesc* desc, uint32_t) {
  if (desc != nullptr && !desc->GetLocks().empty()) FillEntry(desc, *desc->GetLocks().front());
}

// ---- The watch entry

void ZrObjStateWatchEntry::FillEntry(const ZrObjectDesc* desc, const ZrWatchListEntry& watch) {
  ZrBase* base = desc->GetBase();
  clientId = ClientOf(watch.owner, base);
  // The name must follow the same test as the id: without an owner both stay empty, even though
  // the base could supply a client name.
  clientName = watch.owner != nullptr ? BaseClientName(base) : ZrString("");
  watchMode = watch.mode;
  depth = watch.depth;
  watched = watch.watched;
  key = ZrOnDemand(watch.key, base);
  count = watch.count;
}

// Like the single lock entry, this takes the front watch only and changes nothing when there is
// none.
void ZrObjStateWatchEntry::Fill(const ZrObjectDesc* desc, uint32_t) {
  if (desc != nullptr && !desc->GetWatches().empty()) FillEntry(desc, *desc->GetWatches().front());
}

// ---- The lists

namespace {

// An index outside the list gives null instead of an error: in a list of 3, the indexes 0 to 2
// give entries, 3 and -1 give null. The pointer still belongs to the list and dies with its next
// Clear, Fill or assignment.
template <typename Entry>
Entry* At(const std::vector<Entry*>& entries, short index) {
  if (index < 0 || static_cast<size_t>(index) >= entries.size()) return nullptr;
  return entries[static_cast<size_t>(index)];
}

// Ownership passes to the list only when 0 comes back. After an error the caller still owns the
// entry and has to delete it, as CopyEntries and both list Fill methods do.
template <typename Entry>
int AppendTo(std::vector<Entry*>& entries, Entry* entry) {
  if (entry == nullptr) return ERR_ZR_NOT_ALLOWED;
  try {
    entries.push_back(entry);
  } catch (const std::bad_alloc&) {
    return ERR_ZR_NOT_ALLOWED;
  }
  return 0;
}

// Deletes each entry before its pointer is dropped and leaves an empty list that can be used
// again.
template <typename Entry>
void ClearEntries(std::vector<Entry*>& entries) {
  while (!entries.empty()) {
    delete entries.back();
    entries.pop_back();
  }
}

// Each list holds copies of its own.
template <typename Entry>
void CopyEntries(std::vector<Entry*>& to, const std::vector<Entry*>& from) {
  for (const Entry* entry : from) {
    // When memory runs out, copying stops and the target keeps the entries made so far. No error
    // is reported, so a copy may be shorter than its source.
    Entry* copy = new (std::nothrow) Entry(*entry);
    if (copy == nullptr || AppendTo(to, copy) != 0) {
      delete copy;
      return;
    }
  }
}

}  // namespace

ZrObjStateLockList::ZrObjStateLockList(const ZrObjStateLockList& other) : ZrObjectState(other) {
  CopyEntries(entries_, other.entries_);
}

// The self test is needed because Clear would delete the very entries that are to be copied next.
ZrObjStateLockList& ZrObjStateLockList::operator=(const ZrObjStateLockList& other) {
  if (this != &other) {
    Clear();
    CopyEntries(entries_, other.entries_);
  }
  return *this;
}

ZrObjStateLockList::~ZrObjStateLockList() { Clear(); }

ZrObjStateLockEntry* ZrObjStateLockList::GetLockEntry(short index) const { return At(entries_, index); }

int ZrObjStateLockList::Append(ZrObjStateLockEntry* entry) { return AppendTo(entries_, entry); }

void ZrObjStateLockList::Clear() { ClearEntries(entries_); }

// Clearing first makes a second Fill replace the report instead of adding to it. A null descriptor
// therefore gives an empty list, and a shortage of memory gives a list cut off at that point.
void ZrObjStateLockList::Fill(const ZrObjectDesc* desc, uint32_t) {
  Clear();
  if (desc == nullptr) return;
  for (const ZrLockListEntry* lock : desc->GetLocks()) {
    auto* entry = new (std::nothrow) ZrObjStateLockEntry;
    if (entry == nullptr) return;
    entry->FillEntry(desc, *lock);
    if (Append(entry) != 0) {
      delete entry;
      return;
    }
  }
}

ZrObjStateWatchList::ZrObjStateWatchList(const ZrObjStateWatchList& other) : ZrObjectState(other) {
  CopyEntries(entries_, other.entries_);
}

ZrObjStateWatchList& ZrObjStateWatchList::operator=(const ZrObjStateWatchList& other) {
  if (this != &other) {
    Clear();
    CopyEntries(entries_, other.entries_);
  }
  return *this;
}

ZrObjStateWatchList::~ZrObjStateWatchList() { Clear(); }

ZrObjStateWatchEntry* ZrObjStateWatchList::GetWatchEntry(short index) const { return At(entries_, index); }

int ZrObjStateWatchList::Append(ZrObjStateWatchEntry* entry) { return AppendTo(entries_, entry); }

void ZrObjStateWatchList::Clear() { ClearEntries(entries_); }

// Works as the lock list does: old entries go first, and each new one belongs to this list once
// Append has accepted it.
void ZrObjStateWatchList::Fill(const ZrObjectDesc* desc, uint32_t) {
  Clear();
  if (desc == nullptr) return;
  for (const ZrWatchListEntry* watch : desc->GetWatches()) {
    auto* entry = new (std::nothrow) ZrObjStateWatchEntry;
    if (entry == nullptr) return;
    entry->FillEntry(desc, *watch);
    if (Append(entry) != 0) {
      delete entry;
      return;
    }
  }
}

// ---- The object info

ZrObjStateObjectInfo::~ZrObjStateObjectInfo() = default;

// A null descriptor returns before anything is touched, so the contained lists keep their old
// entries too, although their own Fill would clear them.
void ZrObjStateObjectInfo::Fill(const ZrObjectDesc* desc, uint32_t unused) {
  if (desc == nullptr) return;
  ZrBase* base = desc->GetBase();
  objectState = static_cast<short>(desc->GetStateWord());
  properties.flags = desc->GetStateFlags();
  subObjects.clear();
  // The reserved sizes here and below only save reallocations; longer queues still fit.
  subObjects.reserve(20);
  for (const ZrSubObjEntry& entry : desc->GetSubObjQueue()) subObjects.emplace_back(entry.ref, base);
  clientIds.clear();
  clientNames.clear();
  clientIds.reserve(10);
  clientNames.reserve(10);
  // Ids and names are pushed in pairs, also for a client without a transaction, which gets a
  // default id. GetClientName relies on this: it checks the index against clientIds alone and then
  // reads both vectors.
  for (const ZrClientInfo* client : desc->GetClients()) {
    ZrTransaction* owner = client->resource != nullptr ? client->resource->GetTransaction() : nullptr;
    clientIds.push_back(owner != nullptr ? ClientOfResource(client->resource, base) : ZrClientId());
    clientNames.push_back(BaseClientName(base));
  }
  object = ZrOnDemand(desc->GetRef(), base);
  lockList.Fill(desc, unused);
  watchList.Fill(desc, unused);
}

// On a bad index neither name nor id is written.
int ZrObjStateObjectInfo::GetClientName(ZrString& name, ZrClientId& id, short index) const {
  if (index < 0 || static_cast<size_t>(index) >= clientIds.size()) return ERR_ZR_NOT_ALLOWED;
  name = clientNames[static_cast<size_t>(index)];
  id = clientIds[static_cast<size_t>(index)];
  return 0;
}

// The sub-object is asked through its on-demand reference at the time of this call, so the answer
// describes its state now, not when this report was filled.
int ZrObjStateObjectInfo::GetSubObjectInfo(ZrObjectState& state, long index) {
  if (index < 0 || static_cast<size_t>(index) >= subObjects.size()) return ERR_ZR_NOT_ALLOWED;
  return subObjects[static_cast<size_t>(index)].GetObjectInfo(state);
}
