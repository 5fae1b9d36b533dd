// The class list: entries by class number with their version chains, the
// name tables, registration of descriptions and handles, the lookups, the
// numbering of user classes and the class directory.
#include "zrmetaclasses.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "zradmin.h"
#include "zrclassdict.h"
#include "zrconfiglookup.h"
#include "zrconsole.h"
#include "zrdictsteps.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zrfactab.h"
#include "zrimage.h"
#include "zrlngcxt.h"
#include "zrmemfile.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrbuckl.h"
#include "zrassert.h"
#include "zrobjset.h"
#include "zrstaticdescs.h"
#include "zrtempsurrs.h"
#include "zrtypemgr.h"

#define ERR_ZR_FACTORY_VERSION (-2073)  // a factory row of another version for the class number
#define ZR_HANDLE_EXISTS 2052           // a handle of that class id was registered before
#ifndef ERR_ZR_BUCKET_OPEN_FAILED
#define ERR_ZR_BUCKET_OPEN_FAILED (-2074)   // a class bucket could not be opened
#endif

namespace {

const unsigned short kCompareMode = 257;
// This format and the type codes below fix the byte layout of the class directory. Writer and
// reader share them, so changing one makes directories already stored unreadable.
const unsigned char kStoredFormat = 1;
const char kDWordType = 6;
const char kObjIdType = 15;
const char kClassIdType = 16;
const char kStringType = 11;
// A link name that stands for no class; FindByName answers it with success and a null handle.
const char kNoLink[] = "__ZrNoLink";

// Orders entries by class number for the binary searches. Each entry list must stay sorted by
// number, or lookups miss entries that are present.
struct ByNumber {
  bool operator()(const ZrMetaClEntry* entry, uint32_t number) const { return entry->number < number; }
};

}  // namespace

// ---- ZrNameMapper

namespace {

// The key is the address of a ZrString passed as a char pointer, not text, so a plain C string
// must never be handed to these tables. When an entry is given, only its hash is worked out.
// Otherwise the bucket is searched, and previous ends as the element before the match, or null
// when the match comes first.
ZrHashEntry* NameFind(const ZrHashTable* table, const char* key, uint32_t& hash, ZrHashEntry* entry,
                      ZrHashEntry*& previous) {
  if (entry != nullptr) {
    hash = ZrNameMapper::HashOf(static_cast<ZrMetaClEntry*>(entry->value)->name);
    return entry;
  }
  const auto* name = reinterpret_cast<const ZrString*>(key);
  hash = ZrNameMapper::HashOf(*name);
  previous = nullptr;
  for (ZrHashEntry* e = table->Bucket(hash); e != nullptr; e = e->next) {
    if (static_cast<ZrMetaClEntry*>(e->value)->name.Compare(*name, -1, kCompareMode) == 0) return e;
    previous = e;
  }
  return nullptr;
}

}  // namespace

ZrNameMapper::ZrNameMapper(uint32_t expectedSize) : ZrHashTable(kKeyInValue, NameFind) {
  SetExpectedSize(expectedSize);
}

ZrNameMapper::~ZrNameMapper() { EmptyTable(nullptr); }

// Multiplies by 9 and adds each byte: "ab" gives 97 * 9 + 98 = 971. Names of another width are
// first mapped to the default code set, so that they hash by the same bytes as narrow ones.
uint32_t ZrNameMapper::HashOf(const ZrString& name) {
  const ZrString* text = &name;
  ZrString native;
  if (name.Width() != 1) {
    native.CopyMapped(name, ZrLanguageContext::GetDefaultCodeSet(), -1);
    text = &native;
  }
  uint32_t h = 0;
  // The cast through signed char gives the same hash whether plain char is signed or not: byte
  // 0xE4 adds -28 on every platform.
  for (const char* c = text->StrGet(); c != nullptr && *c != 0; ++c)
    h = h * 9 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c)));
  return h;
}

// The key lives inside the entry. An entry must therefore leave the table, or the table be
// cleared, before the entry is deleted or its name changed.
const char* ZrNameMapper::GetKey(const ZrHashEntry& entry) const {
  return reinterpret_cast<const char*>(&static_cast<const ZrMetaClEntry*>(entry.value)->name);
}

// A name already present is not an error: the first entry keeps it and the new one is not entered
// under that name.
int ZrNameMapper::Insert(ZrMetaClEntry* entry) {
  const char* key = reinterpret_cast<const char*>(&entry->name);
  if (LookUp(key) != nullptr) return 0;
  return ChangeValue(key, entry, 1, 0, nullptr);
}

ZrMetaClEntry* ZrNameMapper::Find(const ZrString& name) {
  return static_cast<ZrMetaClEntry*>(GetValueFast(reinterpret_cast<const char*>(&name)));
}

void ZrNameMapper::Remove(const ZrString& name) { ZrHashTable::Remove(reinterpret_cast<const char*>(&name)); }

// ---- ZrMetaClasses

std::atomic<uint64_t> ZrClassListChanges{0};

namespace {
std::atomic<uint64_t> listSerials{0};  // numbers the lists for their threads' kind cursors
}  // namespace

// Flag 0x1 marks a shared list. Flags 0x2 and 0x4 say that names_ and addedNames_ are up to date;
// both start set because empty tables match empty lists.
ZrMetaClasses::ZrMetaClasses(ZrClassDict* dictionary, short shared)
    : dict_(dictionary),
      names_(50),
      addedNames_(10),
      serial_(++listSerials),
      flags_(static_cast<uint16_t>((shared ? 0x1 : 0) | 0x6)) {}

ZrMetaClasses::~ZrMetaClasses() {
  delete branches_;
  Clear();
}

// The entry owns its whole version chain. The next pointer is read before the handle is deleted.
void ZrMetaClasses::FreeEntry(ZrMetaClEntry* entry) {
  ZrMetaTypeHandle* handle = entry->newest;
  while (handle != nullptr) {
    ZrMetaTypeHandle* next = handle->GetNext();
    delete handle;
    handle = next;
  }
  delete entry;
}

// Empties the list in an order that matters: descriptions are unloaded while all handles still
// exist, and the name tables are cleared before the entries that hold their keys are freed.
// addedHandles_ is only emptied, without deleting what it points to.
void ZrMetaClasses::Clear() {
  ChangeScope changed;
  UnloadAllClassDesc(1);
  for (ZrMetaTypeHandle* handle : retired_) delete handle;
  retired_.clear();
  for (ZrTmpDelHandlesEntry* deleted : deletedHandles_) {
    delete deleted->handle;
    delete deleted;
  }
  deletedHandles_.clear();
  addedHandles_.clear();
  names_.Clear();
  for (ZrMetaClEntry* entry : entries_) FreeEntry(entry);
  for (ZrMetaClEntry* entry : high_) FreeEntry(entry);
  entries_.clear();
  high_.clear();
  flags_ |= 0x2;
  // The lock is taken only now because UnloadAllClassDesc above takes it too, through GetEntry,
  // and a std::mutex must not be locked twice by one thread.
  if (IsShared()) {
    std::lock_guard<std::mutex> guard(addedLock_);
    addedNames_.Clear();
    for (ZrMetaClEntry* entry : added_) FreeEntry(entry);
    added_.clear();
    flags_ |= 0x4;
  }
}

// Finds the list and position of a class number. On a miss, position is where the number would be
// inserted into the list chosen by its size.
bool ZrMetaClasses::Locate(uint32_t number, EntryList*& list, size_t& position, short* beingAdded) {
  if (beingAdded != nullptr) *beingAdded = 0;
  list = number > ZR_LAST_LOW_CLASS_NUMBER ? &high_ : &entries_;
  auto at = std::lower_bound(list->begin(), list->end(), number, ByNumber());
  position = static_cast<size_t>(at - list->begin());
  if (at != list->end() && (*at)->number == number) return true;
  // Classes being added have numbers above all of entries_, so they are searched only when the
  // number falls past its end. With entries_ ending at 150, a missing 120 is refused at once,
  // while 60000 is looked for in added_ if it is still a low number.
  if (list == &entries_ && IsShared() && position == entries_.size()) {
    std::lock_guard<std::mutex> guard(addedLock_);
    auto added = std::lower_bound(added_.begin(), added_.end(), number, ByNumber());
    if (added != added_.end() && (*added)->number == number) {
      list = &added_;
      position = static_cast<size_t>(added - added_.begin());
      if (beingAdded != nullptr) *beingAdded = 1;
      return true;
    }
  }
  return false;
}

ZrMetaClEntry* ZrMetaClasses::FindEntry(uint32_t number) {
  EntryList* list = nullptr;
  size_t position = 0;
  return Locate(number, list, position, nullptr) ? (*list)[position] : nullptr;
}

void ZrMetaClasses::AddName(ZrNameMapper& names, uint16_t validBit, ZrMetaClEntry* entry) {
  // An empty name, or a table that cannot take it, leaves the table to be
  // rebuilt at the next lookup by name.
  if (entry->name.IsEmpty() || ((flags_ & validBit) != 0 && names.Insert(entry) != 0))
    flags_ &= static_cast<uint16_t>(~validBit);
}

// Only a shared list takes classes numbered 100 and up, and only a shared list has classes being
// added. On an error nothing was inserted and the entry still belongs to the caller.
int ZrMetaClasses::Insert(ZrMetaClEntry* entry, short beingAdded) {
  if (!IsShared() && entry->number >= 100) return ERR_ZR_INTERNAL;
  if (beingAdded && !IsShared()) return ERR_ZR_INTERNAL;
  if (beingAdded) {
    std::lock_guard<std::mutex> guard(addedLock_);
    auto at = std::lower_bound(added_.begin(), added_.end(), entry->number, ByNumber());
    added_.insert(at, entry);
    AddName(addedNames_, 0x4, entry);
    return 0;
  }
  EntryList& list = entry->number > ZR_LAST_LOW_CLASS_NUMBER ? high_ : entries_;
  auto at = std::lower_bound(list.begin(), list.end(), entry->number, ByNumber());
  list.insert(at, entry);
  AddName(names_, 0x2, entry);
  return 0;
}

// Keeps the chain sorted from the highest version down. Putting 4 into 5, 3 stops at 3 and links 4
// between them. Callers check first that the version is not there yet, and decide themselves
// whether current moves.
void ZrMetaClasses::LinkVersion(ZrMetaClEntry* entry, ZrMetaTypeHandle* handle) {
  ZrMetaTypeHandle* before = nullptr;
  ZrMetaTypeHandle* at = entry->newest;
  while (at != nullptr && at->GetOwnClassId().version > handle->GetOwnClassId().version) {
    before = at;
    at = at->GetNext();
  }
  handle->SetPrevious(before);
  handle->SetNext(at);
  if (at != nullptr) at->SetPrevious(handle);
  if (before != nullptr)
    before->SetNext(handle);
  else
    entry->newest = handle;
  ++entry->versions;
}

// Tells whether the current version stays current when a newer one arrives: its class must carry
// attribute bit 0x1 in a dictionary that is not generic. A failed load answers false and leaves
// the error for the caller to weigh.
bool ZrMetaClasses::KeepsCurrent(ZrMetaTypeHandle* current, int& error) {
  error = 0;
  if (current == nullptr) return false;
  ZrClassDict* dict = current->GetDictionary();
  if (dict == nullptr || dict->IsGeneric()) return false;
  ZrMetaType* desc = current->GetClassPtr(error, 1);
  if (error < 0 || desc == nullptr) return false;
  ZrMetaClass* cls = desc->Cast2ZrMetaClass();
  return cls != nullptr && (cls->GetClassAttributes() & 0x1) != 0;
}

// Registers a loaded description. An unknown class number gets a new entry, a known version has
// its description replaced, and a new version is linked into the chain. A factory row counts only
// when it has the same class number; with another version it stops the call before anything is
// changed.
int ZrMetaClasses::AddDesc(ZrMetaType* desc, const ZrFactoryTab* row, short entryFlag, short beingAdded) {
  ChangeScope changed;
  if (desc == nullptr) return ERR_ZR_INTERNAL;
  const ZrClassId id = desc->GetClassId();
  if (row != nullptr && row->classIdentifier != nullptr) {
    const ZrClassId& rowId = row->classIdentifier->GetLocalClassId();
    if (rowId.number == id.number && rowId.version != id.version) return ERR_ZR_FACTORY_VERSION;
    if (rowId.number == id.number) desc->BindFactoryRow(row);
  }
  ZrMetaTypeHandle* handle = desc->GetOwnHandle();
  ZrMetaClEntry* entry = FindEntry(id.number);
  if (entry == nullptr) {
    const bool made = handle == nullptr;
    if (made) handle = new ZrMetaTypeHandle(desc->GetObjectId(), id, desc, dict_);
    // The unique_ptr frees the entry if Insert refuses it. The handle is not freed with it and is
    // dealt with below.
    std::unique_ptr<ZrMetaClEntry> fresh(new ZrMetaClEntry);
    fresh->number = id.number;
    fresh->current = fresh->newest = handle;
    fresh->versions = 1;
    fresh->name = desc->GetName();
    if (entryFlag) fresh->flags |= 0x1;
    int error = Insert(fresh.get(), beingAdded);
    if (error != 0) {
      if (made) {
        // Handle and description are parted before the handle is deleted, so the description stays
        // with the caller and keeps no pointer to a dead handle.
        handle->desc_.store(nullptr, std::memory_order_release);
        desc->SetOwnHandle(nullptr);
        delete handle;
      }
      return error;
    }
    fresh.release();
    return 0;
  }
  for (ZrMetaTypeHandle* at = entry->newest; at != nullptr; at = at->GetNext()) {
    if (at->GetOwnClassId().number != id.number || at->GetOwnClassId().version != id.version) continue;
    ZrMetaType* old = at->GetLoaded();
    // The version is known, so its handle stays and only the description is exchanged. The old one
    // is deleted here, which makes pointers to it invalid; handing in the same description again
    // deletes nothing.
    if (old != desc) {
      at->desc_.store(desc, std::memory_order_release);
      delete old;
    }
    at->objectId_ = desc->GetObjectId();
    desc->SetOwnHandle(at);
    if (entry->name.IsEmpty()) {
      entry->name = desc->GetName();
      // The entry may belong to either name table, so both are marked for rebuilding.
      flags_ &= static_cast<uint16_t>(~0x6);
    }
    if (entryFlag) entry->flags |= 0x1;
    return 0;
  }
  if (handle == nullptr) handle = new ZrMetaTypeHandle(desc->GetObjectId(), id, desc, dict_);
  // This has to be read before LinkVersion, which may change newest. A list whose current is 2 and
  // newest is 3 keeps 2 as current when 4 arrives; with 3 as both, 4 becomes current unless
  // KeepsCurrent holds it back.
  const bool currentWasNewest = entry->current == entry->newest;
  ZrMetaTypeHandle* oldCurrent = entry->current;
  LinkVersion(entry, handle);
  if (entry->newest == handle && currentWasNewest) {
    int error = 0;
    if (!KeepsCurrent(oldCurrent, error)) entry->current = handle;
  }
  if (entryFlag) entry->flags |= 0x1;
  return 0;
}

// Registers a handle that may have no description yet. nameOut points at the entry's own name,
// which the caller fills when it is empty. With ZR_HANDLE_EXISTS the known handle takes over the
// object id and the new one still belongs to the caller.
int ZrMetaClasses::InsertHandle(ZrMetaTypeHandle* handle, ZrString*& nameOut) {
  ChangeScope changed;
  nameOut = nullptr;
  if (handle == nullptr) return ERR_ZR_INTERNAL;
  const ZrClassId id = handle->GetOwnClassId();
  ZrMetaClEntry* entry = FindEntry(id.number);
  if (entry == nullptr) {
    std::unique_ptr<ZrMetaClEntry> fresh(new ZrMetaClEntry);
    fresh->number = id.number;
    fresh->current = fresh->newest = handle;
    fresh->versions = 1;
    int error = Insert(fresh.get(), 0);
    if (error != 0) return error;
    nameOut = &fresh->name;
    fresh.release();
    return 0;
  }
  nameOut = &entry->name;
  for (ZrMetaTypeHandle* at = entry->newest; at != nullptr; at = at->GetNext()) {
    if (at->GetOwnClassId().version != id.version) continue;
    at->objectId_ = handle->GetObjectId();
    return ZR_HANDLE_EXISTS;
  }
  const bool currentWasNewest = entry->current == entry->newest;
  ZrMetaTypeHandle* oldCurrent = entry->current;
  LinkVersion(entry, handle);
  if (entry->newest == handle && currentWasNewest) {
    int error = 0;
    bool keep = KeepsCurrent(oldCurrent, error);
    // The handle is already in the chain at this point, so after an error the caller cannot tell
    // by the code alone who owns it; FreeUnchained settles that.
    if (error < 0) return error;
    if (!keep) entry->current = handle;
  }
  return 0;
}

// Deletes the handle only if the chain does not hold this very object. The comparison is by
// address, since another handle of the same class id may be registered.
void ZrMetaClasses::FreeUnchained(ZrMetaTypeHandle* handle) {
  ZrMetaTypeHandle* linked = nullptr;
  if (FindHandle(handle->GetOwnClassId(), linked) != 0 || linked != handle) delete handle;
}

// ---- Lookups

int ZrMetaClasses::FindHandle(const ZrClassId& id, ZrMetaTypeHandle*& out) {
  out = nullptr;
  ZrMetaClEntry* entry = FindEntry(id.number);
  if (entry == nullptr) return ERR_ZR_NO_CLASS;
  for (ZrMetaTypeHandle* at = entry->newest; at != nullptr; at = at->GetNext()) {
    if (at->GetOwnClassId().version == id.version) {
      out = at;
      return 0;
    }
  }
  return ERR_ZR_NO_CLASS;
}

// An entry can exist without a current version, for instance after RemoveHandle took the current
// one, and then this gives ERR_ZR_NO_CLASS as for an unknown number.
int ZrMetaClasses::GetCurrentHandle(uint32_t number, ZrMetaTypeHandle*& out) {
  ZrMetaClEntry* entry = FindEntry(number);
  out = entry != nullptr ? entry->current : nullptr;
  return out != nullptr ? 0 : ERR_ZR_NO_CLASS;
}

int ZrMetaClasses::GetNewestHandle(uint32_t number, ZrMetaTypeHandle*& out) {
  ZrMetaClEntry* entry = FindEntry(number);
  out = entry != nullptr ? entry->newest : nullptr;
  return out != nullptr ? 0 : ERR_ZR_NO_CLASS;
}

// Rebuilds whichever table is marked out of date. The caller must hold addedLock_, because added_
// and the tables are read and changed here without taking it.
void ZrMetaClasses::RebuildNames() {
  if ((flags_ & 0x2) == 0) {
    names_.Clear();
    for (EntryList* list : {&entries_, &high_})
      for (ZrMetaClEntry* entry : *list)
        if (!entry->name.IsEmpty()) names_.Insert(entry);
    flags_ |= 0x2;
  }
  if (IsShared() && (flags_ & 0x4) == 0) {
    addedNames_.Clear();
    for (ZrMetaClEntry* entry : added_)
      if (!entry->name.IsEmpty()) addedNames_.Insert(entry);
    flags_ |= 0x4;
  }
}

// Finds the current version by class name. Success does not promise a handle: kNoLink gives 0 with
// a null one, so callers must test both.
int ZrMetaClasses::FindByName(const ZrString& name, ZrMetaTypeHandle*& out) {
  out = nullptr;
  const char* text = name.StrGet();
  if (name.Width() == 1 && text != nullptr && std::strcmp(text, kNoLink) == 0) return 0;
  ZrMetaClEntry* entry = nullptr;
  {
    std::lock_guard<std::mutex> guard(addedLock_);
    RebuildNames();
    entry = names_.Find(name);
    // Registered classes win over classes being added that have the same name.
    if (entry == nullptr && IsShared()) entry = addedNames_.Find(name);
  }
  if (entry == nullptr || entry->current == nullptr) return ERR_ZR_NO_CLASS;
  out = entry->current;
  return 0;
}

// Numbers the three lists as one sequence: entries_, then added_, then high_. With 10, 2 and 3
// entries, position 11 is the second added one and position 12 the first high one. Insertions and
// removals shift the positions, so none should be kept across a change.
int ZrMetaClasses::GetEntry(uint32_t position, ZrMetaClEntry*& out, short* beingAdded) {
  out = nullptr;
  if (beingAdded != nullptr) *beingAdded = 0;
  if (position < entries_.size()) {
    out = entries_[position];
    return 0;
  }
  position -= static_cast<uint32_t>(entries_.size());
  if (IsShared()) {
    std::lock_guard<std::mutex> guard(addedLock_);
    if (position < added_.size()) {
      out = added_[position];
      if (beingAdded != nullptr) *beingAdded = 1;
      return 0;
    }
    position -= static_cast<uint32_t>(added_.size());
  }
  if (position < high_.size()) {
    out = high_[position];
    return 0;
  }
  return ERR_ZR_NOT_FOUND;
}

uint32_t ZrMetaClasses::GetNumEntries() {
  std::lock_guard<std::mutex> guard(addedLock_);
  return static_cast<uint32_t>(entries_.size() + added_.size() + high_.size());
}

// Gives one more than the highest low number, but at least 100: after 57 comes 100, after 142
// comes 143. Number 0 means none is left, because the next one would reach the classes being added
// or pass the low range. The return value is 0 either way, so callers must test the number.
int ZrMetaClasses::NextUserClassId(ZrClassId& out) {
  uint32_t next = entries_.empty() ? 100 : std::max<uint32_t>(entries_.back()->number + 1, 100);
  {
    std::lock_guard<std::mutex> guard(addedLock_);
    if (!added_.empty()) {
      if (next >= added_.front()->number) next = 0;
    } else if (next > ZR_LAST_LOW_CLASS_NUMBER) {
      next = 0;
    }
  }
  out = ZrClassId(static_cast<uint16_t>(next), 0);
  return 0;
}

// Reserved numbers are given from the top of the low range downwards, while user numbers grow
// upwards. Once the two would meet, or in a list that is not shared, the number is 0.
int ZrMetaClasses::NextReservedClassId(ZrClassId& out) {
  out = ZrClassId(0, 0);
  if (!IsShared()) return 0;
  std::lock_guard<std::mutex> guard(addedLock_);
  uint32_t number = added_.empty() ? ZR_LAST_LOW_CLASS_NUMBER : added_.front()->number - 1;
  uint32_t highest = entries_.empty() ? 0 : entries_.back()->number;
  if (number <= highest) number = 0;
  out = ZrClassId(static_cast<uint16_t>(number), 0);
  return 0;
}

// ---- Removing, renaming, unloading

int ZrMetaClasses::Unchain(const ZrClassId& id, ZrMetaTypeHandle*& handle, short moveCurrent) {
  ChangeScope changed;
  handle = nullptr;
  EntryList* list = nullptr;
  size_t position = 0;
  if (!Locate(id.number, list, position, nullptr)) return ERR_ZR_NO_CLASS;
  ZrMetaClEntry* entry = (*list)[position];
  for (ZrMetaTypeHandle* at = entry->newest; at != nullptr && handle == nullptr; at = at->GetNext())
    if (at->GetOwnClassId().version == id.version) handle = at;
  if (handle == nullptr) return ERR_ZR_NO_CLASS;
  if (entry->versions <= 1) {
    {
      std::unique_lock<std::mutex> guard(addedLock_, std::defer_lock);
      // Only added_ is guarded by this lock; the other two lists are erased from without it.
      if (list == &added_) guard.lock();
      list->erase(list->begin() + static_cast<std::ptrdiff_t>(position));
    }
    flags_ &= static_cast<uint16_t>(~0x6);
    // It was the only version, so the entry goes too. The name tables still hold its address until
    // they are rebuilt, which is why their flags were cleared just before.
    entry->newest = nullptr;
    delete entry;
  } else {
    if (handle == entry->newest) {
      // Removing the version that is both newest and current leaves current null unless
      // moveCurrent is set. Lookups of the current version then fail until something chooses one,
      // as BindStaticDescs does.
      if (entry->current == handle) entry->current = nullptr;
      entry->newest = handle->GetNext();
      entry->flags &= static_cast<uint16_t>(~0x1);
      if (entry->current == nullptr && moveCurrent != 0) entry->current = entry->newest;
    } else if (entry->current == handle) {
      // An older current version hands over to the next lower one when moveCurrent is set and
      // there is one, else to the newest. From 5, 4, 3 with 4 current, that is 3 or 5.
      entry->current = moveCurrent != 0 && handle->GetNext() != nullptr ? handle->GetNext() : entry->newest;
    }
    if (handle->GetPrevious() != nullptr) handle->GetPrevious()->SetNext(handle->GetNext());
    if (handle->GetNext() != nullptr) handle->GetNext()->SetPrevious(handle->GetPrevious());
    --entry->versions;
  }
  // The old links would point into a chain that no longer knows this handle.
  handle->SetNext(nullptr);
  handle->SetPrevious(nullptr);
  return 0;
}

// Passes ownership of the loaded description, which may be null, to the caller.
int ZrMetaClasses::RemoveHandle(const ZrClassId& id, ZrMetaType*& out) {
  out = nullptr;
  ZrMetaTypeHandle* handle = nullptr;
  int error = Unchain(id, handle, 0);
  if (error < 0) return error;
  out = handle->GetLoaded();
  // The description now belongs to the caller.
  handle->desc_.store(nullptr, std::memory_order_release);
  // The handle itself is kept until Clear, so pointers to it held elsewhere stay valid.
  retired_.push_back(handle);
  return 0;
}

// Takes over the name of the loaded description. The name is also the hash key, so a change leaves
// the entry in the wrong bucket, and the tables must be rebuilt before the next lookup.
int ZrMetaClasses::Rename(ZrMetaTypeHandle* handle) {
  if (handle == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrMetaType* desc = handle->GetLoaded();
  ZrMetaClEntry* entry = FindEntry(handle->GetOwnClassId().number);
  if (desc == nullptr || entry == nullptr) return ERR_ZR_NO_CLASS;
  if (entry->name.Compare(desc->GetName(), -1, kCompareMode) != 0) {
    entry->name = desc->GetName();
    flags_ &= static_cast<uint16_t>(~0x6);
  }
  return 0;
}

// Unloads one version, or all of them when allVersions is set. The result tells only whether such
// a version exists, not whether its unloading succeeded.
int ZrMetaClasses::UnloadClassDesc(const ZrClassId& id, short allVersions, int mode) {
  ZrMetaClEntry* entry = FindEntry(id.number);
  if (entry == nullptr) return ERR_ZR_NO_CLASS;
  bool found = false;
  for (ZrMetaTypeHandle* h = entry->newest; h != nullptr; h = h->GetNext()) {
    if (!allVersions && h->GetOwnClassId().version != id.version) continue;
    found = true;
    h->UnloadClassDesc(static_cast<ZrDepthMode>(mode));
  }
  return found ? 0 : ERR_ZR_NO_CLASS;
}

// With all at 0 the newest version of each class stays loaded and only the older ones go.
int ZrMetaClasses::UnloadAllClassDesc(unsigned short all) {
  ZrMetaClEntry* entry = nullptr;
  for (uint32_t i = 0; GetEntry(i, entry, nullptr) == 0; ++i)
    for (ZrMetaTypeHandle* h = entry->newest; h != nullptr; h = h->GetNext())
      if (all || h != entry->newest) h->UnloadClassDesc(FLAT);
  return 0;
}

// ---- The three passes

namespace {

// A negative value means that the level has not been read from the configuration yet.
std::atomic<int16_t> passTraceLevel{-1};

}  // namespace

// Reads the level once and keeps it. Threads that arrive together may each read it, and each
// stores what it read. Setting a negative level with SetPassTraceLevel makes the next call read
// the configuration again.
int16_t ZrMetaClasses::GetPassTraceLevel() {
  int16_t level = passTraceLevel.load(std::memory_order_relaxed);
  if (level >= 0) return level;
  int32_t value = 0;
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  const char* debug[] = {"debug", nullptr};
  if (config == nullptr || config->Get("schemaUpdate", value, debug) != 0) value = 0;
  // The mask keeps the level from turning negative as an int16_t, which would look like "not read
  // yet": 0x8001 becomes 1.
  level = value < 0 ? 0 : static_cast<int16_t>(value & 0x7FFF);
  passTraceLevel.store(level, std::memory_order_relaxed);
  return level;
}

void ZrMetaClasses::SetPassTraceLevel(int16_t level) { passTraceLevel.store(level, std::memory_order_relaxed); }

// True only with a transaction under way and a matching open mode. The three passes then limit
// themselves to classes marked with attribute 0x4000 instead of going through all of them.
bool ZrMetaClasses::InModification() const {
  if (dict_ == nullptr) return false;
  return dict_->CurrentTransactionResource() != nullptr && dict_->CurrentTransaction() != nullptr &&
         (dict_->GetOpenMode() & 0x6) != 0;
}

void ZrMetaClasses::Trace(const char* what, ZrMetaType* desc) {
  smp_io* console = GetConsole();
  if (console == nullptr) return;
  *console << what << desc->GetName() << ":v" << static_cast<unsigned short>(desc->GetClassId().version) << "\n";
}

// Links every version and does not stop at a failure: the remaining classes are still linked and
// the last error is returned. Positive results are dropped, so the answer is 0 or negative.
int ZrMetaClasses::LinkAll() {
  const bool modifying = InModification();
  const int16_t level = GetPassTraceLevel();
  int last = 0;
  ZrMetaClEntry* entry = nullptr;
  for (uint32_t i = 0; GetEntry(i, entry, nullptr) == 0; ++i) {
    ZrMetaTypeHandle* newest = entry->newest;
    // During a modification a class whose newest version is not loaded is passed over rather than
    // loaded for this pass.
    if (newest == nullptr || (modifying && newest->GetLoaded() == nullptr)) continue;
    for (ZrMetaTypeHandle* h = newest; h != nullptr; h = h->GetNext()) {
      int error = 0;
      ZrMetaType* desc = h->GetClassPtr(error, h == newest ? 1 : 0);
      if (error < 0) {
        last = error;
        continue;
      }
      if (desc == nullptr) continue;
      if (modifying && (desc->GetAttributes() & 0x4000) == 0) continue;
      if (level >= (modifying ? 2 : 3)) Trace("Linking class: ", desc);
      error = desc->Link(0);
      if (error < 0) last = error;
    }
  }
  return last;
}

// Prepares the newest version of each class only, and unlike LinkAll stops at the first error.
// Bootstrap runs it after LinkAll.
int ZrMetaClasses::PrepareAll() {
  const bool modifying = InModification();
  const int16_t level = GetPassTraceLevel();
  ZrMetaClEntry* entry = nullptr;
  for (uint32_t i = 0; GetEntry(i, entry, nullptr) == 0; ++i) {
    ZrMetaTypeHandle* newest = entry->newest;
    if (newest == nullptr || (modifying && newest->GetLoaded() == nullptr)) continue;
    int error = 0;
    ZrMetaType* desc = newest->GetClassPtr(error, 1);
    if (error < 0) return error;
    if (desc == nullptr || (modifying && (desc->GetAttributes() & 0x4000) == 0)) continue;
    if (level > (modifying ? 1 : 2)) Trace("Preparing class: ", desc);
    error = desc->Prepare();
    if (error < 0) return error;
  }
  return 0;
}

// Stores every version of each class, and stops at the first error with the classes before it
// already stored. Classes numbered below 100 are left out unless allClasses is set.
int ZrMetaClasses::StoreAll(int depth, short allClasses) {
  const bool modifying = InModification();
  const int16_t level = GetPassTraceLevel();
  ZrMetaClEntry* entry = nullptr;
  for (uint32_t i = 0; GetEntry(i, entry, nullptr) == 0; ++i) {
    if (!allClasses && entry->number < 100) continue;
    for (ZrMetaTypeHandle* h = entry->newest; h != nullptr; h = h->GetNext()) {
      int error = 0;
      ZrMetaType* desc = h->GetClassPtr(error, 0);
      // Outside a modification the description is asked for again with mode 1 before the version
      // is passed over.
      if (desc == nullptr && !modifying) desc = h->GetClassPtr(error, 1);
      if (error < 0) return error;
      if (desc == nullptr || (modifying && (desc->GetAttributes() & 0x4000) == 0)) continue;
      const uint16_t kept = desc->GetAttributes();
      // The high byte of the attributes is cleared for the time of the store and put back
      // afterwards without 0x4000, so the next modification pass does not take the class up again.
      // With 0x4103 the store sees 0x0003 and the description ends with 0x0103.
      desc->SetAttributes(static_cast<uint16_t>(kept & 0x00FF));
      if (level > (modifying ? 0 : 2)) Trace("Storing class: ", desc);
      error = ZrGetDictSteps().Store(desc, static_cast<ZrDepthMode>(depth));
      desc->SetAttributes(static_cast<uint16_t>(kept & ~0x4000));
      if (error < 0) return error;
    }
  }
  return 0;
}

namespace {

// Factory rows lie in arrays that may be chained: a row with a next pointer leads to another
// array, any other is followed by its neighbour. The end is a row without a class identifier, so
// each chain must close with one.
const ZrFactoryTab* NextRow(const ZrFactoryTab* row) { return row->next != nullptr ? row->next : row + 1; }
bool IsRow(const ZrFactoryTab* row) { return row != nullptr && row->classIdentifier != nullptr; }

}  // namespace

// Binds each class to its factory row and makes the row's version current. Classes without a row
// in the given table get one from the kernel's table, bound to their newest version. A null table
// is allowed and leaves just the kernel's rows, as in Bootstrap.
int ZrMetaClasses::BindStaticDescs(const ZrFactoryTab* rows) {
  ChangeScope changed;
  const ZrFactoryTab* start = rows;
  ZrMetaClEntry* entry = nullptr;
  for (uint32_t i = 0; GetEntry(i, entry, nullptr) == 0; ++i) {
    bool numbered = false;
    for (const ZrFactoryTab* row = start; IsRow(row); row = NextRow(row)) {
      const ZrClassId& id = row->classIdentifier->GetLocalClassId();
      if (id.number != entry->number) continue;
      numbered = true;
      for (ZrMetaTypeHandle* h = entry->newest; h != nullptr; h = h->GetNext()) {
        if (h->GetOwnClassId().version != id.version) continue;
        if (h->GetLoaded() != nullptr) h->GetLoaded()->BindFactoryRow(row);
        entry->current = h;
        break;
      }
      // Matching rows at the front are dropped from later searches, so a table in the order of the
      // list is walked about once instead of once per class.
      if (row == start) start = NextRow(row);
      break;
    }
    if (!numbered && entry->newest != nullptr && entry->newest->GetLoaded() != nullptr) {
      for (const ZrFactoryTab* row = ZrKernelFactoryTab(); IsRow(row); row = NextRow(row)) {
        if (row->classIdentifier->GetLocalClassId().number != entry->number) continue;
        entry->newest->GetLoaded()->BindFactoryRow(row);
        break;
      }
    }
    // Gives a current version back to an entry that lost its own, for example through
    // RemoveHandle.
    if (entry->current == nullptr) entry->current = entry->newest;
  }
  return 0;
}

// Makes the version the program was built with current, even if the list knows a newer one: with
// versions 5 and 4 and a factory row for 4, current becomes 4. If the list lacks the row's
// version, current stays as it is.
int ZrMetaClasses::UseFactoryVersions(ZrClassDict* dictionary) {
  ChangeScope changed;
  if (dictionary == nullptr || dictionary->IsGeneric()) return 0;
  for (const ZrFactoryTab* row = dictionary->GetFactoryTab(); IsRow(row); row = NextRow(row)) {
    const ZrClassId& id = row->classIdentifier->GetLocalClassId();
    ZrMetaClEntry* entry = FindEntry(id.number);
    if (entry == nullptr || entry->current == nullptr || entry->current->GetOwnClassId().version == id.version)
      continue;
    ZrMetaTypeHandle* exact = nullptr;
    if (FindHandle(id, exact) == 0) entry->current = exact;
  }
  return 0;
}

// ---- Class directory

namespace {

// Writes one value at the file's end, growing it as needed.
int Append(MemFile& file, int32_t& at, ZrTypeMgr* types, char type, const void* value) {
  uint32_t length = types->DiskLenGet(type, value, kStoredFormat, 1, kZrFormatInMemory);
  if (length == 0) return ERR_ZR_INTERNAL;
  // at moves on only after the value was written, so a failed call leaves it at the end of the
  // last complete value.
  if (file.GetSize() < at + static_cast<int32_t>(length) &&
      file.SizeSetDontShrink(at + static_cast<int32_t>(length)) != 0)
    return ERR_ZR_OUT_OF_MEMORY;
  std::vector<unsigned char> image(length);
  types->Store(type, image.data(), value, kStoredFormat, 1);
  file.Put(image.data(), at, static_cast<int32_t>(length));
  at += static_cast<int32_t>(length);
  return 0;
}

// Reads one value within the bytes left; the bytes read or -2099.
int Read(const std::vector<unsigned char>& bytes, size_t& at, ZrTypeMgr* types, char type, void* value) {
  if (at >= bytes.size()) return ERR_ZR_INTERNAL;
  int32_t read = types->LoadBounded(type, value, bytes.data() + at, static_cast<uint32_t>(bytes.size() - at),
                                    kStoredFormat, 1);
  // Refusing a length of 0 or less means that each successful read moves on. A row count too large
  // for the data therefore ends in an error when the bytes run out.
  if (read <= 0) return ERR_ZR_INTERNAL;
  at += static_cast<size_t>(read);
  return 0;
}

}  // namespace

// Writes the row count and then one row per version: class id, object id and name. Classes being
// added are left out. The file is first sized by an estimate of 48 bytes a row, so 10 versions
// reserve 528 bytes after the header; longer rows make Append grow it, and the logical size is cut
// to the real end.
int ZrMetaClasses::WriteClassDirectory(MemFile& file, uint32_t headerLength, ZrTypeMgr* types,
                                       uint32_t descCount) {
  int32_t at = static_cast<int32_t>(headerLength);
  int error = file.SizeSetDontShrink(at + static_cast<int32_t>(48 * (descCount + 1)));
  if (error != 0) return ERR_ZR_OUT_OF_MEMORY;
  uint32_t rows = 0;
  // Holds the place of the count, which is known only after the rows. The final count is written
  // over it and must take up the same number of bytes.
  if ((error = Append(file, at, types, kDWordType, &rows)) != 0) return error;
  for (EntryList* list : {&entries_, &high_}) {
    for (ZrMetaClEntry* entry : *list) {
      bool first = true;
      for (ZrMetaTypeHandle* h = entry->newest; h != nullptr; h = h->GetNext(), first = false) {
        ZrClassId id = h->GetOwnClassId();
        ZrObjId objectId = h->GetObjectId();
        // Only the first row of a class, its newest version, carries the name; the older ones have
        // an empty string there.
        const ZrString& name = first ? entry->name : ZrString::EmptyString();
        if ((error = Append(file, at, types, kClassIdType, &id)) != 0 ||
            (error = Append(file, at, types, kObjIdType, &objectId)) != 0 ||
            (error = Append(file, at, types, kStringType, &name)) != 0)
          return error;
        ++rows;
      }
    }
  }
  std::vector<unsigned char> count(types->DiskLenGet(kDWordType, &rows, kStoredFormat, 1, kZrFormatInMemory));
  types->Store(kDWordType, count.data(), &rows, kStoredFormat, 1);
  file.Put(count.data(), static_cast<int32_t>(headerLength), static_cast<int32_t>(count.size()));
  return file.SetLogicalSize(at) == 0 ? 0 : ERR_ZR_OUT_OF_MEMORY;
}

// Rebuilds the entries from a stored directory, with handles that have no description yet. Rows
// read before an error stay in the list.
int ZrMetaClasses::ReadClassDirectory(MemFile& file, uint32_t headerLength, ZrTypeMgr* types) {
  if (file.GetSize() <= static_cast<int32_t>(headerLength)) return ERR_ZR_INTERNAL;
  std::vector<unsigned char> bytes(static_cast<size_t>(file.GetSize()) - headerLength);
  if (file.Get(bytes.data(), static_cast<int32_t>(headerLength), static_cast<int32_t>(bytes.size())) !=
      static_cast<int32_t>(bytes.size()))
    return ERR_ZR_INTERNAL;
  size_t at = 0;
  uint32_t rows = 0;
  int error = Read(bytes, at, types, kDWordType, &rows);
  for (uint32_t i = 0; error == 0 && i < rows; ++i) {
    ZrClassId id;
    ZrObjId objectId;
    ZrString name;
    if ((error = Read(bytes, at, types, kClassIdType, &id)) != 0 ||
        (error = Read(bytes, at, types, kObjIdType, &objectId)) != 0 ||
        (error = Read(bytes, at, types, kStringType, &name)) != 0)
      break;
    auto* handle = new ZrMetaTypeHandle(objectId, id, nullptr, dict_);
    ZrString* entryName = nullptr;
    error = InsertHandle(handle, entryName);
    // A handle for this version is already registered and has taken the object id, so the new one
    // is not needed. The code is positive and must not end the loop as an error, hence the reset
    // below.
    if (error == ZR_HANDLE_EXISTS) delete handle;
    if (error < 0) FreeUnchained(handle);
    if (error == ZR_HANDLE_EXISTS) error = 0;
    // An empty name in a later row must not wipe out the name that the newest version brought.
    if (error == 0 && entryName != nullptr && entryName->IsEmpty() && !name.IsEmpty()) {
      *entryName = name;
      flags_ &= static_cast<uint16_t>(~0x2);
    }
  }
  // The stored rows make the newest version current; the factory table then has the last word.
  if (error == 0) error = UseFactoryVersions(dict_);
  return error;
}

int ZrMetaClasses::LoadClassDirectory(ZrAdmin* admin, uint32_t headerLength, ZrTypeMgr* types) {
  if (admin == nullptr) return ERR_ZR_NOT_ASSIGNED;
  MemFile file(0, 512);
  int error = admin->LoadInternalRecord(&file, ZR_CLASS_DIRECTORY_RECORD);
  if (error != 0) return error;
  return ReadClassDirectory(file, headerLength, types);
}

int ZrMetaClasses::StoreClassDirectory(ZrAdmin* admin, uint32_t headerLength, ZrTypeMgr* types) {
  if (admin == nullptr) return ERR_ZR_NOT_ASSIGNED;
  MemFile file(0, 512);
  admin->LoadInternalRecord(&file, ZR_CLASS_DIRECTORY_RECORD);  // keeps the header; a failure is ignored
  if (file.GetSize() < static_cast<int32_t>(headerLength) &&
      file.SizeSet(static_cast<int32_t>(headerLength)) != 0)
    return ERR_ZR_OUT_OF_MEMORY;
  uint32_t count = 0;
  for (EntryList* list : {&entries_, &high_})
    for (ZrMetaClEntry* entry : *list) count += entry->versions;
  // The sum of the versions serves only to size the file; the stored row count comes from the rows
  // actually written.
  int error = WriteClassDirectory(file, headerLength, types, count);
  if (error != 0) return error;
  return admin->StoreInternalRecord(&file, ZR_CLASS_DIRECTORY_RECORD);
}

// ---- System classes

void ZrMetaClasses::RebuildNameTables() {
  std::lock_guard<std::mutex> guard(addedLock_);
  RebuildNames();
}

// Enters handles for the kernel's classes, ZrParameterSet last. CreateStaticDesc looks these
// handles up, so this has to come before Bootstrap.
int ZrMetaClasses::RegisterSystemHandles(ZrClassDict* dictionary) {
  auto registerOne = [&](const ZrStaticClassDesc* desc) {
    auto* handle = new ZrMetaTypeHandle(desc->classIdentifier->GetLocalClassId(), dictionary);
    ZrString* name = nullptr;
    int error = InsertHandle(handle, name);
    if (error == ZR_HANDLE_EXISTS) delete handle;
    if (error < 0) {
      FreeUnchained(handle);
      return error;
    }
    if (name != nullptr && name->IsEmpty()) {
      *name = ZrString(desc->name);
      flags_ &= static_cast<uint16_t>(~0x2);
    }
    return 0;
  };
  for (const ZrStaticClassDesc* const* at = ZrKernelStaticDescs(); *at != nullptr; ++at) {
    int error = registerOne(*at);
    if (error < 0) return error;
  }
  return registerOne(ZrParameterSetStaticDesc());
}

// Makes a description from a static one and hangs it on the handle registered for its class id.
// Object ids count downwards, one for each description made. On an error the new description is
// deleted, but its id is not given out again.
int ZrMetaClasses::CreateStaticDesc(ZrClassDict* dictionary, const ZrStaticClassDesc* desc, ZrObjId& nextId,
                                    ZrMetaType*& out) {
  out = nullptr;
  if (dictionary == nullptr || desc == nullptr || desc->metaMake == nullptr || desc->classIdentifier == nullptr)
    return ERR_ZR_INTERNAL;
  // The maker gets the address of a copy, so whatever it does to the id cannot disturb the
  // countdown.
  ZrObjId id = nextId;
  ZrMetaType* made = desc->metaMake(dictionary, &id, ZrNoSurrTuple);
  if (made == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  nextId += static_cast<short>(-1);
  int error = made->ReadStaticDesc(desc);
  if (error < 0) {
    delete made;
    return error;
  }
  ZrMetaTypeHandle* handle = nullptr;
  if (dictionary->GetHandle(handle, desc->classIdentifier->GetLocalClassId()) != 0 || handle == nullptr) {
    ZARN_assert("pClassDict->Get( pHandle, *(staticDesc_in->classid) ) == 0", "src\\zrodlist", __LINE__);
    delete made;
    return ERR_ZR_NO_CLASS;
  }
  ZrMetaType* old = handle->GetLoaded();
  handle->desc_.store(made, std::memory_order_release);
  // A description the handle held before is deleted only after the new one is in place, so the
  // handle never points to a deleted object.
  if (old != nullptr && old != made) delete old;
  handle->objectId_ = made->GetObjectId();
  made->SetOwnHandle(handle);
  out = made;
  return 0;
}

int ZrMetaClasses::Bootstrap(ZrBase* dictionary, short attachIndexes) {
  return Bootstrap(dictionary, attachIndexes, ZrKernelStaticDescs());
}

// Builds the system classes from a table of static descriptions. The steps depend on each other:
// descriptions must be registered before they are bound and linked, and linked before they are
// prepared; buckets open before indexes are attached to them.
int ZrMetaClasses::Bootstrap(ZrBase* dictionary, short attachIndexes, const ZrStaticClassDesc* const* table) {
  ZrClassDict* dict = dictionary != nullptr ? dictionary->cast2ZrClassDict() : nullptr;
  if (dict == nullptr) return ERR_ZR_NOT_ASSIGNED;
  ZrObjId nextId = StartOfTempSurrs();
  nextId += static_cast<short>(-1);

  // 1. The kernel's static descriptions, with the system indexes.
  int error = 0;
  for (const ZrStaticClassDesc* const* at = table; *at != nullptr && error == 0; ++at) {
    ZrMetaType* desc = nullptr;
    error = CreateStaticDesc(dict, *at, nextId, desc);
    if (error == 0) error = ZrAddSystemIndexes(dict, desc, nextId);
    // CreateStaticDesc has already set the description on its handle, so AddDesc finds the same
    // object there, fills in the entry's name if it is missing and deletes nothing.
    if (error == 0) error = AddDesc(desc, nullptr, 0, 0);
    if (error != 0) error = ERR_ZR_INTERNAL;
  }
  // 2. The set descriptions, then ZrParameterSet.
  for (uint32_t i = 0; error == 0; ++i) {
    ZrMetaType* set = ZrMakeSystemSetDesc(dict, i, nextId);
    if (set == nullptr) break;
    error = AddDesc(set, nullptr, 0, 0);
    // The set never got into the list, so it is freed here.
    if (error != 0) delete set;
  }
  if (error == 0) {
    ZrMetaType* desc = nullptr;
    error = CreateStaticDesc(dict, ZrParameterSetStaticDesc(), nextId, desc);
    if (error == 0) error = AddDesc(desc, nullptr, 0, 0);
  }
  // 3. The name tables.
  RebuildNameTables();
  // 4. Bind, link, prepare, open the buckets, attach the indexes.
  if (error == 0) error = BindStaticDescs(nullptr);
  if (error == 0) error = LinkAll();
  // From here on only negative codes stop the sequence.
  if (error >= 0) error = PrepareAll();
  if (error >= 0) error = OpenClassBuckets(dictionary, attachIndexes);
  if (error >= 0 && attachIndexes) error = AttachSystemIndexes(dictionary);
  // 5. Nothing is left of a failed bootstrap.
  if (error < 0) Clear();
  return error;
}

// Opens a bucket for the current version of each persistent class; other classes need none. A
// class without a current version or a loadable description ends the walk with an error.
int ZrMetaClasses::OpenClassBuckets(ZrBase* database, short create) {
  ZrAdmin* admin = database != nullptr ? database->GetAdmin() : nullptr;
  ZrMetaClEntry* entry = nullptr;
  for (uint32_t i = 0; GetEntry(i, entry, nullptr) == 0; ++i) {
    if (entry->current == nullptr) return ERR_ZR_NO_CLASS;
    int error = 0;
    ZrMetaType* desc = entry->current->GetClassPtr(error, 1);
    if (desc == nullptr) return ERR_ZR_NO_CLASS;
    ZrMetaPersClass* persistent = desc->Cast2ZrMetaPersClass();
    if (persistent == nullptr) continue;
    if (admin == nullptr || admin->OpenBucket(persistent, static_cast<unsigned short>(create)) < 0)
      return ERR_ZR_BUCKET_OPEN_FAILED;
  }
  return 0;
}

namespace {

// "createAllIndexes" of the database's subsection of "databases", else of
// the top level; 1 without either.
bool CreateAllIndexes(ZrBase* database) {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config == nullptr) return true;
  const char* name = database->GetLogicalName().StrGet();
  // The path names the database's own subsection. A database without a name is looked up under an
  // empty one.
  const char* path[] = {"databases", name != nullptr ? name : "", nullptr};
  unsigned short value = 1;
  if (config->Get("createAllIndexes", value, path) != 0) {
    value = 1;
    if (config->Get("createAllIndexes", value, nullptr) != 0) value = 1;
  }
  return value != 0;
}

// Attaches one index of a class to the database and the class's bucket:
// each index member path of the class over that index opens its index in
// the bucket, and creates it when the database has none yet. A bucket of
// another process (remote) keeps its indexes there.
int AttachIndex(ZrMetaPersClass* cls, ZrIndexDesc* index, ZrBase* database, ZrBucket* bucket) {
  auto* local = dynamic_cast<ZrLocalBucket*>(bucket);
  // Zero here means nothing to do, not failure, so a bucket that is not local does not stop the
  // caller's walk.
  if (local == nullptr || index == nullptr) return 0;
  ZrIndexMP* path = nullptr;
  for (long i = 0; cls->GetIndexMP(path, i) == 0 && path != nullptr; ++i) {
    ZrIdxEntry* entry = path->GetIdxEntry();
    if (entry == nullptr || entry->GetIndexName().Compare(index->GetIndexName(), -1, kCompareMode) != 0) continue;
    if (int error = path->Prepare(database, local)) return error;
  }
  return 0;
}

}  // namespace

// Attaches the indexes of the classes numbered below 100. A null database, or a configuration that
// turns the indexes off, counts as success, and a class without a bucket is passed over.
int ZrMetaClasses::AttachSystemIndexes(ZrBase* database) {
  if (database == nullptr || !CreateAllIndexes(database)) return 0;
  ZrAdmin* admin = database->GetAdmin();
  ZrMetaClEntry* entry = nullptr;
  for (uint32_t i = 0; GetEntry(i, entry, nullptr) == 0; ++i) {
    if (entry->number >= 100 || entry->current == nullptr) continue;
    int error = 0;
    ZrMetaType* desc = entry->current->GetClassPtr(error, 1);
    ZrMetaPersClass* persistent = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
    if (persistent == nullptr || admin == nullptr) continue;
    ZrBucket* bucket = nullptr;
    if (admin->GetBucket(desc->GetDatabaseClassId(), bucket) != 0 || bucket == nullptr) continue;
    for (uint32_t n = 0; n < persistent->GetNumIdxDescs(); ++n) {
      ZrIndexDesc* index = nullptr;
      error = persistent->GetIdxDesc(index, static_cast<long>(n), ZrSTART);
      // This code marks the end of the index descriptions and is not passed on.
      if (error == ERR_ZR_NOT_ALLOWED) break;
      if (error < 0) return error;
      ZrIdxDesc* definition = index != nullptr ? index->GetDesc() : nullptr;
      // A class also sees indexes whose definition names another class; those are left to that
      // class.
      if (definition == nullptr || definition->GetClassName().Compare(desc->GetName(), -1, kCompareMode) != 0)
        continue;
      error = AttachIndex(persistent, index, database, bucket);
      if (error < 0) return error;
    }
  }
  return 0;
}

// ---- Iteration by meta kind

int ZrMetaClasses::KindCandidate(ZrMetaClEntry* entry, ZrMetaType*& desc) {
  desc = nullptr;
  if (entry->current != nullptr && entry->current->GetLoaded() != nullptr) {
    desc = entry->current->GetLoaded();
    return 0;
  }
  for (ZrMetaTypeHandle* h = entry->newest; h != nullptr; h = h->GetNext()) {
    if (h->GetLoaded() == nullptr) continue;
    desc = h->GetLoaded();
    return 0;
  }
  // Nothing loaded: load the current one; the entry itself is passed over.
  if (entry->current == nullptr) return ERR_ZR_NO_CLASS;
  int error = 0;
  ZrMetaType* loaded = entry->current->GetClassPtr(error, 3);
  if (error < 0) return error;
  return loaded == nullptr ? ERR_ZR_NO_CLASS : 0;
}

// Each thread has its own cursor for each list. The key is the list's serial number and not its
// address, since a later list may be created at the address of a deleted one and would inherit its
// cursor.
ZrMetaClasses::KindCursor& ZrMetaClasses::KindCursorOfThread() {
  thread_local std::unordered_map<uint64_t, KindCursor> cursors;
  return cursors[serial_];
}

// Answers the wanted description of one meta kind and remembers where it was found, so that
// reading with ZrSTART and offsets 0, 1, 2 does not begin at the front each time. Only a search in
// ZrSTART, ZrEND or a nonzero ZrCURRENT step that finds something moves the cursor.
int ZrMetaClasses::GetOfKind(ZrObject*& out, const ZrClassId& kind, ZrSeekMode mode, short offset) {
  out = nullptr;
  const KindCursor cursor = KindCursorOfThread();
  const bool sameKind = cursor.kind.number == kind.number && cursor.kind.version == kind.version;
  const int32_t count = static_cast<int32_t>(GetNumEntries());
  int32_t entry = -1;     // the entry before the walk's first
  int32_t step = 1;       // the walk's direction
  int32_t wanted = 0;     // matches to pass before the one answered
  int32_t matches = -1;   // position of the last match passed
  switch (mode) {
    case ZrSTART:
      if (offset < 0) return ERR_ZR_NOT_ALLOWED;
      // The cursor helps only when it lies before the wanted match, because the walk starts behind
      // its entry. With match 3 remembered and offset 5, wanted is 5 - (3 + 1) = 1: one match is
      // passed and the next is answered. Asking for match 3 again starts from the front.
      if (sameKind && cursor.direction == 0 && cursor.match >= 0 && cursor.match < offset) {
        entry = cursor.entry;
        matches = cursor.match;
      }
      wanted = offset - (matches + 1);
      break;
    case ZrCURRENT:
      if (!sameKind || cursor.entry < 0) return ERR_ZR_NOT_IMPLEMENTED;
      // Offset 0 looks at the remembered entry again and leaves the cursor where it is.
      if (offset == 0) {
        ZrMetaClEntry* at = nullptr;
        ZrMetaType* desc = nullptr;
        if (GetEntry(static_cast<uint32_t>(cursor.entry), at, nullptr) != 0) return ERR_ZR_NOT_ALLOWED;
        int error = KindCandidate(at, desc);
        if (error < 0) return error;
        if (desc == nullptr) return ERR_ZR_NOT_ALLOWED;
        out = desc;
        return 0;
      }
      entry = cursor.entry;
      matches = cursor.match;
      step = offset > 0 ? 1 : -1;
      // The walk begins next to the cursor's entry, so the first match is already one step away:
      // offset 2 passes one match.
      wanted = (offset > 0 ? offset : -offset) - 1;
      break;
    case ZrEND:
      if (offset > 0) return ERR_ZR_NOT_ALLOWED;
      entry = count;
      step = -1;
      // Offset 0 is the last match and -1 the one before it. Matches counted from the end get
      // numbers from -2 downwards, so the ZrSTART case, which wants 0 or more, never takes them
      // for positions from the front.
      wanted = -offset;
      break;
    default:
      return ERR_ZR_NOT_IMPLEMENTED;
  }
  for (int32_t at = entry + step; at >= 0 && at < count; at += step) {
    ZrMetaClEntry* e = nullptr;
    if (GetEntry(static_cast<uint32_t>(at), e, nullptr) != 0) break;
    ZrMetaType* desc = nullptr;
    int error = KindCandidate(e, desc);
    if (error < 0) return error;
    if (desc == nullptr) continue;
    const ZrClassId& id = desc->GetClassIdentifier().GetLocalClassId();
    if (id.number != kind.number || id.version != kind.version) continue;
    matches += step;
    if (wanted-- > 0) continue;
    KindCursor found;
    found.kind = kind;
    found.entry = at;
    found.match = matches;
    found.direction = step > 0 ? 0 : 2;
    // Written only on success, so a search that runs off either end keeps the last good position.
    KindCursorOfThread() = found;
    out = desc;
    return 0;
  }
  return ERR_ZR_NOT_ALLOWED;
}

// ---- Reloading

int ZrMetaClasses::RefreshAll() {
  ZrMetaClEntry* entry = nullptr;
  for (uint32_t i = 0; GetEntry(i, entry, nullptr) == 0; ++i) {
    for (ZrMetaTypeHandle* h = entry->newest; h != nullptr; h = h->GetNext()) {
      // A description stored since it was loaded knows its record now.
      if (ZrMetaType* loaded = h->GetLoaded()) {
        if (loaded->GetObjectId().base >= 2) h->objectId_ = loaded->GetObjectId();
      }
      // A version that cannot be unloaded keeps its description and is passed over.
      if (h->UnloadClassDesc(FLAT) < 0) continue;
      int error = 0;
      ZrMetaType* desc = h->GetClassPtr(error, 1);
      if (error < 0 || desc == nullptr) continue;
      h->objectId_ = desc->GetObjectId();
    }
  }
  return 0;
}

// Stops at the first handle that fails to load; the ones before it stay loaded.
int ZrMetaClasses::LoadAddedDescs() {
  for (ZrMetaTypeHandle* handle : addedHandles_) {
    int error = 0;
    handle->GetClassPtr(error, 2);
    if (error < 0) return error;
  }
  return 0;
}

// ---- Modification state

void ZrMetaClasses::SetBranches(ZrDictBranches* branches) {
  if (branches_ != branches) delete branches_;
  branches_ = branches;
}

