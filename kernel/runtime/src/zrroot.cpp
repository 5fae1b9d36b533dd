// The process root: the base list with its search and the path rule, link
// counts, reserved bases, the transaction-resource list, the current
// transaction of each thread, the extractors, the backend of a server name,
// the callbacks and the link-count report. The base lists run under
// critical section 0 of the process thread manager, the resource list
// under section 24.
#include "zrroot.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrconfig.h"
#include "zrconsole.h"
#include "zrerrcodes.h"
#include "zrfilelog.h"
#include "zrinit.h"
#include "zrkeyext.h"
#include "zrlastfound.h"
#include "zrloadmod.h"
#include "zrmodule.h"
#include "zrlogin.h"
#include "zrassoc.h"
#include "zrprocess.h"
#include "zrreplmgr.h"
#include "zrthrmgr.h"
#include "zrtls.h"
#include "zrtrares.h"
#include "zrworkspace.h"

namespace {

// A string whose pointer is null reads as "", so the strcmp, strstr and strchr calls fed from here
// get a valid C string.
const char* Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

// The comparison is case-sensitive, and a string holding a null pointer equals an empty one.
bool Equal(const ZrString& a, const ZrString& b) { return std::strcmp(Text(a), Text(b)) == 0; }

int RepairLinkDefault(ZrString&, ZrString&, int) { return 6; }

// Kinds of a base, as the search's mask counts them.
int KindOf(ZrBase* base) {
  // Exactly one kind bit comes back, so callers can test it with a single AND against their mask.
  // The order matters for a base that answers yes to more than one question: the master test
  // stands before the dictionary test, or such a base would be reported as a plain dictionary.
  if (base->IsWorkspace()) return ZR_KIND_WORKSPACE;
  if (base->IsMasterDict()) return ZR_KIND_MASTER_DICT;
  if (base->IsDictionary()) return ZR_KIND_DICTIONARY;
  return ZR_KIND_DATABASE;
}

ZrThreadMgr* Locks() { return ZrRoot::ThreadMgr(); }


// The "objects" cut of the path comparison: the length that is kept.
size_t KeptLength(const char* path, const char* marker) {
  // Only the last path component is searched for the marker, so a directory named "objects" higher
  // up doesn't cut the path. The cut also drops the one character before the marker: in
  // "/db/x_objects.a" the marker "objects" starts at index 6, so 5 characters, "/db/x", are kept.
  // Without a marker the whole length counts.
  size_t length = std::strlen(path);
  size_t start = 0;  // the last path component
  for (size_t i = 0; i < length; ++i) {
    if (path[i] == '\\' || path[i] == '/') start = i + 1;
  }
  const char* found = std::strstr(path + start, marker);
  if (found == nullptr) return length;
  size_t position = static_cast<size_t>(found - path);
  // A marker at the very start has no character before it; subtracting 1 from an unsigned 0 would
  // wrap to a huge length.
  return position == 0 ? 0 : position - 1;
}

}  // namespace

// ---- Process-wide state

ZrThreadMgr*& ZrProcessThreadMgr() {
  // The reference lets whoever sets up the process assign the manager through this call. It is
  // null until then, which is why BeginCriticalSection and EndCriticalSection test it.
  static ZrThreadMgr* manager = nullptr;
  return manager;
}

ZrThreadMgr* ZrRoot::ThreadMgr() { return ZrProcessThreadMgr(); }

unsigned short ZrRoot::UsesOldNullValues() { return ZrUseOldNullValues(); }

unsigned short& ZrDestroyHandleItems() {
  // This switch decides how list entries end. At 0, the initial value, RemoveTransRes empties its
  // item and leaves it in the list, and RemoveBase does the same except for a base in server mode;
  // any other value lets both delete.
  static unsigned short value = 0;
  return value;
}

int32_t& ZrAppCMS() {
  static int32_t value = 0;
  return value;
}

int32_t& ZrObjectSetCompatibility() {
  static int32_t value = 0;
  return value;
}

unsigned short& ZrUseOldNullValues() {
  static unsigned short value = 0;
  return value;
}

// ---- ZrBaseList

bool ZrSameDatabasePath(const ZrString& a, const ZrString& b, int options) {
  // Upper-casing works on copies, so the caller's strings keep their case.
  ZrString left = a;
  ZrString right = b;
  if (options & 2) {
    left.ToUpper();
    right.ToUpper();
  }
  const char* marker = (options & 1) ? "_objects" : "objects";
  ZrString upperMarker(marker);
  // The marker has to follow the case of the paths, or it would not be found in the upper-cased
  // text.
  if (options & 2) upperMarker.ToUpper();
  const char* l = Text(left);
  const char* r = Text(right);
  size_t leftKept = KeptLength(l, Text(upperMarker));
  size_t rightKept = KeptLength(r, Text(upperMarker));
  // Equal kept lengths are required before memcmp, which keeps the read inside both strings. With
  // options 0, "/db/x_objects.a" and "/db/x_objects.b" both keep "/db/x" and count as the same
  // database, while "/db/X_objects.a" differs.
  return leftKept == rightKept && std::memcmp(l, r, leftKept) == 0;
}

ZrBaseList::ZrBaseList() = default;

ZrBaseList::~ZrBaseList() = default;

ZrBaseListEntry* ZrBaseList::Append(ZrBase* base, int32_t state) {
  // An entry without a base is listed as deleted whatever state was passed, matching what
  // RemoveBase leaves behind.
  auto* entry = new (std::nothrow) ZrBaseListEntry(base, base != nullptr ? state : ZrBaseDeleted);
  if (entry == nullptr) return nullptr;
  entries_.Append(entry);
  ++count_;
  return entry;
}

// The search goes by address. Entries emptied by RemoveBase hold a null base, so the early return
// for null keeps a null argument from matching one of them.
ZrBaseListEntry* ZrBaseList::EntryOf(const ZrBase* base) const {
  if (base == nullptr) return nullptr;
  for (ZrBaseListEntry* entry = First(); entry != nullptr; entry = Next(entry)) {
    if (entry->base == base) return entry;
  }
  return nullptr;
}

// The count is not lowered here, although Append raises it. Callers follow up with SetCount,
// because RemoveBase must lower the count even when it keeps the entry.
void ZrBaseList::Delete(ZrBaseListEntry* entry) { entries_.DeleteItem(entry); }

// Returns the first entry in list order that passes every filter: kind, master, state, server,
// then name. No section is taken here, so the caller has to hold the root's section for as long as
// it relies on the result, and no link is added to the base found.
int ZrBaseList::Find(const ZrString& server, const ZrString& name, int kindMask, ZrBase** found,
                     const ZrString* physicalName, ZrMasterDict* master) {
  if (found != nullptr) *found = nullptr;
  // An empty list is answered before any name mapping is done.
  if (First() == nullptr) return ERR_ZR_NOT_FOUND;
  ZrString physicalServer;
  ZrString qualified;
  // The two results serve different tests: the physical server tells whether the search is local,
  // while the qualified one is compared with what each base recorded.
  _ZrBaseMapServerToPhysical(server, physicalServer, qualified);
  bool local = Equal(physicalServer, "LOCAL");
  ZrString mappedName;
  // A caller with a physical name compares paths directly, so the logical name is mapped only when
  // none was given. The mapping depends on the local or remote mode, the kind mask and the backend
  // word.
  if (physicalName == nullptr) {
    ZrString ignored;
    ZrString backend("ZARN");
    if (ZrBase::ZARN() != nullptr &&
        (ZrBase::ZARN()->GetBackendType(physicalServer) & ZrBackendRelational) != 0)
      backend = "VEB";
    _ZrBaseMapLogicalToPhysical(name, mappedName, ignored, local ? ZrCommLocal : ZrCommRemote,
                                kindMask, backend);
  }
  for (ZrBaseListEntry* entry = First(); entry != nullptr; entry = Next(entry)) {
    ZrBase* base = entry->base;
    // Entries emptied by RemoveBase stay in the list with a null base and must be passed over
    // before KindOf dereferences it.
    if (base == nullptr || (KindOf(base) & kindMask) == 0) continue;
    // With a master given, a dictionary that belongs to another master is skipped even if its
    // server and name agree. A null master accepts dictionaries of whichever master.
    if (master != nullptr && base->IsDictionary() &&
        base->cast2ZrClassDict()->GetMasterDict() != master)
      continue;
    if (entry->state == ZrBaseHidden) continue;
    const ZrString& recorded = base->GetQualifiedPhysicalServer();
    // A base that recorded no server can only be matched by a local search; for a remote one the
    // qualified names must be equal.
    if (!Equal(recorded, qualified) && !(recorded.IsEmpty() && local)) continue;
    // Database and physical names are file names: compared with case, as
    // the file system tells them apart.
    bool same;
    // Three name rules apply. A physical name is compared by its kept path part, a local search
    // accepts either the mapped database name or the unmapped logical name, and a remote search
    // accepts the mapped database name alone.
    if (physicalName != nullptr)
      same = ZrSameDatabasePath(base->GetPhysicalName(), *physicalName, 0);
    else if (local)
      same = Equal(base->GetDbName(), mappedName) || Equal(base->GetLogicalName(), name);
    else
      same = Equal(base->GetDbName(), mappedName);
    if (!same) continue;
    if (found != nullptr) *found = base;
    return 0;
  }
  return ERR_ZR_NOT_FOUND;
}

// The item is read under the section its list changes under, and only
// while it lives: one that was freed may lie in memory that another item,
// or anything else, took.
const ZrTransResListItem* ZrTransactionResourceHandle::Live() const {
  return ZrCheckedListItem::Lives(item_, serial_) ? item_ : nullptr;
}

namespace {

// Counts every change of a list item's resource and transaction, made
// under the list's section.
ZrChangeCount itemChanges;

// The calling thread's last item read through a handle, with what it held
// and the count of changes then. Not initial-exec: a library loaded into a
// running program has no room left in the static block.
struct LastItemRead {
  // The address alone doesn't identify an item, since freed memory can be taken by a new one; the
  // serial beside it tells the two apart.
  const ZrTransResListItem* item = nullptr;
  uint64_t serial = 0;
  uint64_t changes = 0;
  ZrTransactionResource* resource = nullptr;
  ZrTransaction* transaction = nullptr;
};
// Each thread has its own copy, so filling and comparing it needs no lock.
thread_local LastItemRead lastItemRead;

}  // namespace

// An object asks for its resource and transaction at each of its calls:
// the thread's last reading of the same item is given again while that
// item lives and no item changed since; else the item is read under the
// section.
ZrTransactionResource* ZrTransactionResourceHandle::GetTransactionResource(ZrTransaction*& transaction) const {
  // Cleared first, so that each return without a live item leaves the caller with a null
  // transaction.
  transaction = nullptr;
  if (item_ == nullptr) return nullptr;
  LastItemRead& last = lastItemRead;
  // The reading is reused without entering the section only if the address, the serial and the
  // change count agree and the item still lives. RemoveTransRes raises the count on every removal,
  // so one removal makes the cached readings of all threads stale, and each is refreshed at its
  // next call.
  if (last.item == item_ && last.serial == serial_ && last.changes == itemChanges.Now() &&
      ZrCheckedListItem::Lives(item_, serial_)) {
    transaction = last.transaction;
    return last.resource;
  }
  CSChecker guard("ZrTransactionResourceHandle::GetTransactionResource", ZrThreadMgr::ZrCSZrBaseLists, Locks());
  const ZrTransResListItem* item = Live();
  if (item == nullptr) return nullptr;
  // The count is taken inside the section together with the values. Since RemoveTransRes changes
  // items under the same section, the stored count belongs to exactly these values.
  last = LastItemRead{item, serial_, itemChanges.Now(), item->resource, item->transaction};
  transaction = item->transaction;
  return item->resource;
}

ZrTransactionResource* ZrTransactionResourceHandle::GetTransactionResource() const {
  ZrTransaction* transaction = nullptr;
  return GetTransactionResource(transaction);
}

ZrTransaction* ZrTransactionResourceHandle::GetTransaction() const {
  ZrTransaction* transaction = nullptr;
  // The returned resource is not needed here; the transaction stays null when the handle is empty
  // or its item is gone.
  GetTransactionResource(transaction);
  return transaction;
}

ZrBase* ZrTransactionResourceHandle::GetBase() const {
  if (item_ == nullptr) return nullptr;
  // A handle, not a base pointer, is copied out under the section, so that it can be resolved
  // after the section is left. If the item no longer lives, the handle keeps its default state.
  ZrBaseHandle base;
  {
    CSChecker guard("ZrTransactionResourceHandle::GetBase", ZrThreadMgr::ZrCSZrBaseLists, Locks());
    if (const ZrTransResListItem* item = Live()) base = item->base;
  }
  // The base list's section is taken outside the resource list's.
  return base.GetBase();
}

ZrTransactionResourceHandle& ZrTransactionResourceHandle::operator=(const ZrTransactionResource* resource) {
  item_ = nullptr;
  serial_ = 0;
  if (resource == nullptr) return *this;
  CSChecker guard("ZrTransactionResourceHandle::operator=", ZrThreadMgr::ZrCSZrBaseLists, Locks());
  // The resource's own item pointer is the quick way; the search through the root's list is the
  // fallback. That search enters the same section again on this thread, so the section has to
  // allow nested entry.
  item_ = resource->GetListItem();
  if (item_ == nullptr && ZrBase::ZARN() != nullptr) item_ = ZrBase::ZARN()->GetTransResListItem(resource);
  // The serial is recorded with the address, because Live and the cached reading accept the item
  // only while both still agree. A resource that is not listed leaves the handle empty.
  if (item_ != nullptr) serial_ = item_->serial;
  return *this;
}

// ---- ZrRoot

ZrRoot::ZrRoot(ZrConfig* configuration)
    : repairLink_(RepairLinkDefault),
      userName_(ZrLoginDialogFunction),
      extractors_(sizeof(ZrIndexKeyExtractor*)),
      defaultClientName_("client"),
      config_(configuration),
      dllManager_(new (std::nothrow) ZrDllManager),
      fileLogMgr_(new (std::nothrow) ZrFileLogMgr) {}

ZrRoot::~ZrRoot() {
  // Bases close first, while the configuration, the log manager and the module manager still
  // exist.
  CloseAllBases();
  // The replica manager was made by a function in a loaded module, so it is ended through its own
  // call and not by delete here. It also goes before dllManager_, which holds that module.
  if (replicaManager_ != nullptr) replicaManager_->CallDestructor();
  replicaManager_ = nullptr;
  delete fileLogMgr_;
  fileLogMgr_ = nullptr;
  flags_ = 0;
  repairLink_ = nullptr;
  userName_ = nullptr;
  login_ = nullptr;
  startCount_ = 0;
  // The default configuration is reset before config_ is deleted if it is the same object;
  // otherwise the process default would point to freed memory. A default that someone else set is
  // left alone.
  if (DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)) == config_) DefaultConfig(nullptr);
  delete config_;
  config_ = nullptr;
  while (ZrSimpleLinkedListItem* item = schemas_.RemoveFirst()) delete static_cast<SchemaName*>(item);
  delete dllManager_;  // null when the runtime's stop took it out
}

// Ownership passes to the caller. The destructor then deletes a null pointer, and
// GetReplicaManager reports that the module could not be loaded unless a manager already exists.
ZrDllManager* ZrRoot::TakeDllMgr() {
  ZrDllManager* manager = dllManager_;
  dllManager_ = nullptr;
  return manager;
}

ZrString& ZrRoot::GetConfigFileName() {
  static ZrString none;
  return config_ != nullptr ? config_->GetFileName() : none;
}

void ZrRoot::DiscardBase(ZrBase* base) {
  // The order is disconnect, unlist, delete: the entry must let go of the base before its memory
  // is freed. The pointer is dead for the caller afterwards.
  base->Disconnect();
  if (bases_.EntryOf(base) != nullptr) RemoveBase(base);  // a close that did not unlist it
  delete base;
}

void ZrRoot::CloseAllBases() {
  // Plain databases first: the dictionaries they use go after them. A close
  // may change the list, so every base is looked for from the front.
  for (int pass = 0; pass < 2; ++pass) {
    for (;;) {
      ZrBase* base = nullptr;
      for (ZrBaseListEntry* entry = bases_.First(); entry != nullptr && base == nullptr;
           entry = ZrBaseList::Next(entry)) {
        // Pass 0 takes plain databases only and pass 1 takes whatever is left. With a dictionary
        // D, a database A and a workspace W listed in that order, A goes first, then D, then W.
        if (entry->base != nullptr && (pass == 1 || KindOf(entry->base) == ZR_KIND_DATABASE))
          base = entry->base;
      }
      if (base == nullptr) break;
      // Each turn takes one base out of the list, by deleting or emptying its entry, and that is
      // what ends the inner loop.
      DiscardBase(base);
    }
  }
}

// ---- Bases, dictionaries and workspaces

int ZrRoot::CreateBase(const ZrString& server, const ZrString& name, unsigned short useFactories,
                       ZrBase*& base, unsigned short openMode, ZrClassDict* dictionary) {
  base = new (std::nothrow) ZrBase;
  // From here on the result is either a negative or other nonzero failure code of the open, or the
  // link count of the base handed out.
  if (base == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  int result = base->Connect(server);
  if (result == 0) result = base->Open(name, openMode, dictionary, useFactories);
  if (result != 0) {
    // A failed open can leave the connection standing, so it is closed here; if Connect itself
    // failed there may be nothing to close, hence the test of the state.
    if (base->GetState() == ZrBaseConnected) base->Disconnect();
    return result;  // the base object goes to the caller all the same
  }
  // Another thread may have opened the same database meanwhile: the first
  // one listed is shared, and this one closed again outside the section.
  ZrBase* shared = nullptr;
  // The physical name is known only after the open. Searching by it also finds a database that
  // another thread opened under a different logical name.
  const ZrString physical = base->GetPhysicalName();
  {
    CSChecker guard("ZrRoot::CreateBase", ZrThreadMgr::ZrCSRootObject, Locks());
    // The search may return the new base itself when the open has listed it; that is no duplicate,
    // and its own link count is the answer.
    if (bases_.Find(server, name, ZR_KIND_DATABASE, &shared, &physical) != 0 || shared == base)
      return base->GetLinkCount();
    // The link is added before the section is left. Otherwise an UngetBase on another thread could
    // drop the last link and close the shared base in between.
    result = shared->IncrementLinkCount();
  }
  DiscardBase(base);
  base = shared;
  return result;
}

int ZrRoot::GetBase(const ZrString& server, const ZrString& name, unsigned short useFactories,
                    ZrBase*& base, unsigned short openMode, ZrClassDict* dictionary) {
  // Only the root registered as the process root hands out bases; on another one the call is
  // refused.
  if (this != ZrBase::ZARN()) return ERR_ZR_NOT_INITIALISED;
  ZrCurrentTransactionScope noTransaction(nullptr);
  {
    CSChecker guard("ZrRoot::GetBase", ZrThreadMgr::ZrCSRootObject, Locks());
    ZrBase* found = nullptr;
    if (bases_.Find(server, name, ZR_KIND_DATABASE, &found) == 0) {
      base = found;
      // An already open base is shared as it is: the open mode, the dictionary and the factory
      // flag of this call have no effect on it.
      return base->IncrementLinkCount();
    }
  }
  // A new base connects and opens outside the root's section: opening takes
  // the base's mutex before the section (for its dictionary), as a close does.
  return CreateBase(server, name, useFactories, base, openMode, dictionary);
}

int ZrRoot::GetBase(const ZrString& server, const ZrString& name, ZrBase*& base,
                    unsigned short openMode, ZrClassDict* dictionary) {
  // Factories are requested only when the flag is set and an association exists as well, so the
  // flag alone doesn't force their use.
  unsigned short useFactories = (flags_ & kUseFactories) != 0 && GetAssoc() != nullptr;
  return GetBase(server, name, useFactories, base, openMode, dictionary);
}

int ZrRoot::UngetBase(ZrBase* base) {
  if (base == nullptr) return 0;
  // Dictionaries take their own path, which closes them inside the section; other bases,
  // workspaces included, are closed below after it.
  if (base->IsDictionary()) return UngetDictionary(base->cast2ZrClassDict());
  ZrCurrentTransactionScope noTransaction(nullptr);
  {
    CSChecker guard("ZrRoot::UngetBase", ZrThreadMgr::ZrCSRootObject, Locks());
    // The caller gets the number of links that remain. At 0 the base is destroyed, so with two
    // links the first call returns 1 and the second closes it and returns 0.
    int remaining = base->DecrementLinkCount();
    if (remaining > 0) return remaining;
    // Unlisted at once, so that nobody finds it any more, and closed after
    // the section: a close takes the base's mutex before the section.
    RemoveBase(base);
  }
  // The entry is already gone, so DiscardBase finds nothing to unlist and only disconnects and
  // deletes.
  DiscardBase(base);
  return 0;
}

int ZrRoot::GetDictionary(const ZrString& server, const ZrString& name, unsigned short useFactories,
                          ZrClassDict*& dictionary, unsigned short openMode, ZrMasterDict* master) {
  if (this != ZrBase::ZARN()) return ERR_ZR_NOT_INITIALISED;
  CSChecker guard("ZrRoot::GetDictionary", ZrThreadMgr::ZrCSRootObject, Locks());
  ZrCurrentTransactionScope noTransaction(nullptr);
  // The caller need not know whether the name belongs to a plain or a master dictionary, so both
  // kinds are searched.
  const int kind = ZR_KIND_DICTIONARY | ZR_KIND_MASTER_DICT;
  ZrBase* found = nullptr;
  if (bases_.Find(server, name, kind, &found, nullptr, master) == 0) {
    dictionary = found->cast2ZrClassDict();
    int links = found->IncrementLinkCount();
    if (useFactories != 0 && dictionary->UsesFactory() == 0) return ERR_ZR_DICT_WITHOUT_FACTORIES;
    return links;
  }
  // The open of a dictionary under a master runs in the master's directory:
  // that change of the current directory joins with the file locations.
  dictionary = new (std::nothrow) ZrClassDict;
  if (dictionary == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  int result = dictionary->Connect(server);
  if (result == 0) result = dictionary->Open(name, openMode, nullptr, useFactories);
  // The class of an existing object can't change, so when the open reports a master dictionary the
  // plain object is dropped and the connect and open are repeated on a ZrMasterDict.
  if (result == ERR_ZR_IS_MASTER_DICT) {
    if (dictionary->GetState() == ZrBaseConnected) dictionary->Disconnect();
    delete dictionary;
    dictionary = new (std::nothrow) ZrMasterDict;
    if (dictionary == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    result = dictionary->Connect(server);
    if (result == 0) result = dictionary->Open(name, openMode, nullptr, useFactories);
  }
  if (result != 0) {
    if (dictionary->GetState() == ZrBaseConnected) dictionary->Disconnect();
    // As in CreateBase, the object stays with the caller after a failure, disconnected but not
    // deleted.
    return result;
  }
  const ZrString physical = dictionary->GetPhysicalName();
  // The second search uses the physical name learnt by the open, so a dictionary already listed
  // under another logical name is shared and the new one discarded. Finding the new object itself
  // is not a duplicate.
  if (bases_.Find(server, name, kind, &found, &physical, master) == 0 && found != dictionary) {
    DiscardBase(dictionary);
    dictionary = found->cast2ZrClassDict();
    return found->IncrementLinkCount();
  }
  return dictionary->GetLinkCount();
}

int ZrRoot::GetDictionary(const ZrString& server, const ZrString& name, ZrClassDict*& dictionary) {
  unsigned short useFactories = (flags_ & kUseFactories) != 0 && GetAssoc() != nullptr;
  return GetDictionary(server, name, useFactories, dictionary, 1, nullptr);
}

int ZrRoot::GetDictionary(const ZrString& server, const ZrString& name, unsigned short useFactories,
                          ZrClassDict*& dictionary) {
  return GetDictionary(server, name, useFactories, dictionary, 1, nullptr);
}

int ZrRoot::UngetDictionary(ZrClassDict* dictionary) {
  if (dictionary == nullptr) return 0;
  CSChecker guard("ZrRoot::UngetDictionary", ZrThreadMgr::ZrCSRootObject, Locks());
  ZrCurrentTransactionScope noTransaction(nullptr);
  int remaining = dictionary->DecrementLinkCount();
  if (remaining <= 0) {
    // Unlike UngetBase, the close runs while the section is held; DiscardBase enters it again
    // through RemoveBase if the dictionary is still listed.
    DiscardBase(dictionary);
    return 0;
  }
  return remaining;
}

int ZrRoot::GetWorkspace(ZrBase* parent, const ZrString& server, const ZrString& name,
                         ZrWorkspace*& workspace) {
  CSChecker guard("ZrRoot::GetWorkspace", ZrThreadMgr::ZrCSRootObject, Locks());
  ZrCurrentTransactionScope noTransaction(nullptr);
  ZrBase* found = nullptr;
  if (bases_.Find(server, name, ZR_KIND_WORKSPACE, &found) == 0) {
    ZrWorkspace* known = found->cast2ZrWorkspace();
    // An open workspace is shared only under the same parent. A mismatch adds no link and leaves
    // the caller's pointer unchanged.
    if (!known->ParentIsValid(parent) || known->GetParent() != parent)
      return ERR_ZR_WORKSPACE_PARENT_MISMATCH;
    workspace = known;
    return found->IncrementLinkCount();
  }
  workspace = new (std::nothrow) ZrWorkspace(parent);
  if (workspace == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  int result = workspace->Connect(server);
  if (result == 0) result = workspace->Open(name, 2, nullptr, 0);
  if (result != 0) {
    // Every state but unconnected is disconnected before the delete. In contrast to CreateBase, a
    // failed workspace is freed here and the caller receives null.
    if (workspace->GetState() != ZrBaseUnconnected) workspace->Disconnect();
    delete workspace;
    workspace = nullptr;
    return result;
  }
  return workspace->GetLinkCount();
}

int ZrRoot::UngetWorkspace(ZrWorkspace* workspace) {
  if (workspace == nullptr) return 0;
  CSChecker guard("ZrRoot::UngetWorkspace", ZrThreadMgr::ZrCSRootObject, Locks());
  ZrCurrentTransactionScope noTransaction(nullptr);
  int remaining = workspace->DecrementLinkCount();
  if (remaining <= 0) {
    DiscardBase(workspace);
    return 0;
  }
  return remaining;
}

unsigned short ZrRoot::IsOpen(const ZrString& logicalName, ZrBase** base) {
  return IsOpen(logicalName, ZR_KIND_DATABASE | ZR_KIND_DICTIONARY | ZR_KIND_WORKSPACE |
                                 ZR_KIND_MASTER_DICT, base);
}

// The logical name is compared directly, without server or name mapping. The base is handed out
// without an added link, and the caller's pointer is written only on success.
unsigned short ZrRoot::IsOpen(const ZrString& logicalName, int kindMask, ZrBase** base) {
  CSChecker guard("ZrRoot::IsOpen", ZrThreadMgr::ZrCSRootObject, Locks());
  for (ZrBaseListEntry* entry = bases_.First(); entry != nullptr; entry = ZrBaseList::Next(entry)) {
    if (entry->base == nullptr || entry->state != ZrBaseOpened) continue;
    if ((KindOf(entry->base) & kindMask) == 0) continue;
    if (!Equal(entry->base->GetLogicalName(), logicalName)) continue;
    if (base != nullptr) *base = entry->base;
    return 1;
  }
  return 0;
}

unsigned short ZrRoot::IsOpen(const ZrString& server, const ZrString& name, ZrBase** base) {
  return IsOpen(server, name, ZR_KIND_DATABASE, base);
}

unsigned short ZrRoot::IsOpen(const ZrString& server, const ZrString& name, int kindMask,
                              ZrBase** base) {
  CSChecker guard("ZrRoot::IsOpen", ZrThreadMgr::ZrCSRootObject, Locks());
  ZrBase* found = nullptr;
  if (bases_.Find(server, name, kindMask, &found) != 0) return 0;
  // Find skips hidden entries but accepts other states, so the entry of its first match is looked
  // up again to require that it is opened.
  ZrBaseListEntry* entry = bases_.EntryOf(found);
  if (entry == nullptr || entry->state != ZrBaseOpened) return 0;
  if (base != nullptr) *base = found;
  return 1;
}

// At most `room` pointers are written and the number written is returned, so three opened
// workspaces with room 2 give 2. No links are added for the caller.
int ZrRoot::OpenWorkspaces(ZrWorkspace** out, int room) {
  CSChecker guard("ZrRoot::OpenWorkspaces", ZrThreadMgr::ZrCSRootObject, Locks());
  int count = 0;
  for (ZrBaseListEntry* entry = bases_.First(); entry != nullptr && count < room; entry = ZrBaseList::Next(entry)) {
    if (entry->base == nullptr || entry->state != ZrBaseOpened || !entry->base->IsWorkspace()) continue;
    if (ZrWorkspace* workspace = entry->base->cast2ZrWorkspace()) out[count++] = workspace;
  }
  return count;
}

int ZrRoot::AddBase(ZrBase* base, ZrLinkedListItem** entry) {
  if (entry != nullptr) *entry = nullptr;
  if (base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Bases of one process open and close at once under their own locks.
  CSChecker guard("ZrRoot::AddBase", ZrThreadMgr::ZrCSRootObject, Locks());
  // A base is listed once at most; the second call is refused and adds nothing to the count.
  if (bases_.EntryOf(base) != nullptr) return ERR_ZR_ENTRY_EXISTS;
  ZrBaseListEntry* made = bases_.Append(base, base->GetState());
  if (made == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  // The base learns its entry here so that AddTransRes can build a handle from it; RemoveBase
  // takes it back.
  base->SetListEntry(made);
  if (entry != nullptr) *entry = made;
  return 0;
}

int ZrRoot::RemoveBase(ZrBase* base) {
  CSChecker guard("ZrRoot::RemoveBase", ZrThreadMgr::ZrCSRootObject, Locks());
  ZrBaseListEntry* entry = bases_.EntryOf(base);
  if (entry == nullptr) return ERR_ZR_NOT_FOUND;
  // The back pointer goes first, since the entry may be freed by the next step.
  base->SetListEntry(nullptr);
  if (base->GetCommMode() == ZrCommServer || ZrDestroyHandleItems() != 0) {
    bases_.Delete(entry);
  } else {
    // The emptied entry stays in the list, so a handle built from it still refers to existing
    // memory and can see that the base is gone. This is why the walks over the list test for a
    // null base.
    entry->base = nullptr;
    entry->state = ZrBaseDeleted;
  }
  // The count covers listed bases, not entries, so it goes down whether the entry was deleted or
  // just emptied.
  bases_.SetCount(bases_.GetCount() - 1);
  return 0;
}

int ZrRoot::DeleteUnusedBases() {
  CSChecker guard("ZrRoot::DeleteUnusedBases", ZrThreadMgr::ZrCSRootObject, Locks());
  int first = 0;
  for (ZrBaseListEntry* entry = bases_.First(); entry != nullptr; entry = ZrBaseList::Next(entry)) {
    if (entry->base == nullptr) continue;
    short count = 0;
    int result = entry->base->DeleteUnusedChildren(count);
    // One failing base doesn't stop the others from being cleaned up; the first failure is what
    // the caller sees.
    if (first == 0 && result != 0) first = result;
  }
  return first;
}

int ZrRoot::AddLink(ZrBase* base) {
  if (base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  CSChecker guard("ZrRoot::AddLink", ZrThreadMgr::ZrCSRootObject, Locks());
  return base->IncrementLinkCount();
}

int ZrRoot::ShowLinkCounts() {
  smp_io* console = GetConsole();
  if (console == nullptr) return 0;
  // The entry's state is the index, 0 to 3, so the order of the texts must follow the state
  // values; other states print "unknown".
  static const char* labels[] = {"initial  : ", "connected: ", "opened   : ", "deleted  : "};
  *console << "*** Linkcounts for bases: ****************" << endl;
  for (ZrBaseListEntry* entry = bases_.First(); entry != nullptr; entry = ZrBaseList::Next(entry)) {
    *console << (entry->state >= 0 && entry->state <= 3 ? labels[entry->state] : "unknown  : ");
    if (ZrBase* base = entry->base) {
      *console << " opened=" << static_cast<int>(base->GetLinkCount()) << " logical= "
               << base->GetLogicalName() << " physical= " << base->GetPhysicalName()
               << (base->IsDictionary() ? " D " : " B ") << " server= " << base->GetServer()
               << " ";
    } else {
      *console << " NULL ";
    }
    *console << endl;
  }
  return 0;
}

bool ZrRoot::SameReservation(const ZrBase* a, const ZrBase* b) const {
  // One matching name is enough, physical or logical, so a reservation also covers a different
  // object opened on the same database.
  return a == b || Equal(a->GetPhysicalName(), b->GetPhysicalName()) ||
         Equal(a->GetLogicalName(), b->GetLogicalName());
}

int ZrRoot::LockBase(ZrBase* base) {
  CSChecker guard("LockBase", ZrThreadMgr::ZrCSRootObject, Locks());
  if (base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  for (ZrBaseListEntry* entry = reservedBases_.First(); entry != nullptr;
       entry = ZrBaseList::Next(entry)) {
    // Reservations are not counted: reserving the same base twice fails the second time, and a
    // single UnlockBase frees it.
    if (entry->base != nullptr && SameReservation(entry->base, base)) return ERR_ZR_NO_PERMISSION;
  }
  return reservedBases_.Append(base, base->GetState()) != nullptr ? 0 : ERR_ZR_OUT_OF_MEMORY;
}

int ZrRoot::UnlockBase(ZrBase* base) {
  CSChecker guard("UnlockBase", ZrThreadMgr::ZrCSRootObject, Locks());
  for (ZrBaseListEntry* entry = reservedBases_.First(); base != nullptr && entry != nullptr;
       entry = ZrBaseList::Next(entry)) {
    if (entry->base != nullptr && SameReservation(entry->base, base)) {
      reservedBases_.Delete(entry);
      // Deleting an entry doesn't lower the list's count, so it is done by hand. The match goes by
      // SameReservation, so the object need not be the one that was passed to LockBase.
      reservedBases_.SetCount(reservedBases_.GetCount() - 1);
      return 0;
    }
  }
  return ERR_ZR_NOT_ALLOWED;
}

unsigned short ZrRoot::IsBaseLocked(ZrBase* base) {
  CSChecker guard("IsBaseLocked", ZrThreadMgr::ZrCSRootObject, Locks());
  for (ZrBaseListEntry* entry = reservedBases_.First(); base != nullptr && entry != nullptr;
       entry = ZrBaseList::Next(entry)) {
    if (entry->base != nullptr && SameReservation(entry->base, base)) return 1;
  }
  return 0;
}

// ---- Transactions

ZrTransaction* ZrRoot::SetCurrentTransaction(const ZrTransaction* transaction) {
  // The previous transaction is returned so that a caller can put it back later. Null can
  // therefore mean that there was none, that transaction behaviour is switched off, or that the
  // thread has no local storage; in the last two cases nothing was set.
  if (behaviour_ == ZrNoTransactionBehavior) return nullptr;
  ZrTLS* thread = ZrTLSMine();
  if (thread == nullptr) return nullptr;
  ZrTransaction* previous = thread->currentTransaction;
  thread->currentTransaction = const_cast<ZrTransaction*>(transaction);
  return previous;
}

int ZrRoot::AddTransRes(ZrTransactionResource* resource, ZrTransResListItem** item) {
  CSChecker guard("ZrRoot::AddTransRes", ZrThreadMgr::ZrCSZrBaseLists, Locks());
  if (item != nullptr) *item = nullptr;
  if (resource == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // This enters the section a second time on the same thread. The check keeps one item per
  // resource, which the search by address relies on.
  if (GetTransResListItem(resource) != nullptr) return ERR_ZR_ENTRY_EXISTS;
  auto* made = new (std::nothrow) ZrTransResListItem;
  if (made == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  made->resource = resource;
  made->transaction = resource->GetTransaction();
  ZrBase* base = resource->GetBase();
  // The base handle is filled only if the base is already open; otherwise the item keeps its
  // default handle.
  if (base != nullptr && base->GetState() == ZrBaseOpened) made->base = ZrBaseHandle::OfEntry(base->GetListEntry());
  transResList_.items.Append(made);
  if (item != nullptr) *item = made;
  return 0;
}

void ZrRoot::IncrementNumTransactions() {
  CSChecker guard("ZrRoot::IncrementNumTransactions", ZrThreadMgr::ZrCSZrBaseLists, Locks());
  // Adding a resource doesn't raise this number; it is counted here separately, while
  // RemoveTransRes lowers it.
  ++transResList_.transactions;
}

int ZrRoot::RemoveTransRes(ZrTransactionResource* resource, unsigned short keepItem) {
  CSChecker guard("ZrRoot::RemoveTransRes", ZrThreadMgr::ZrCSZrBaseLists, Locks());
  ZrTransResListItem* item = resource != nullptr ? GetTransResListItem(resource) : nullptr;
  if (item == nullptr) return ERR_ZR_NOT_FOUND;
  // The change is counted before the item is emptied or freed, so a thread that compares counts
  // afterwards discards its cached resource and transaction.
  itemChanges.Changed();
  if (ZrDestroyHandleItems() == 0 || keepItem != 0) {
    // Emptying keeps the item's memory for handles that still point to it; they then read a null
    // resource and transaction. A nonzero keepItem forces this way even when items are to be
    // destroyed.
    item->resource = nullptr;
    item->transaction = nullptr;
    item->base = ZrBaseHandle();
  } else {
    transResList_.items.DeleteItem(item);
  }
  // The test stops the number at zero, because a resource can be listed and removed without a
  // transaction having been counted.
  if (transResList_.transactions > 0) --transResList_.transactions;
  return 0;
}

ZrTransResListItem* ZrRoot::GetTransResListItem(const void* resource) {
  CSChecker guard("ZrRoot::GetTransResListItem", ZrThreadMgr::ZrCSZrBaseLists, Locks());
  // Emptied items hold a null resource, so a null argument would otherwise match one of them.
  if (resource == nullptr) return nullptr;
  for (ZrLinkedListItem* at = transResList_.items.First(); at != nullptr; at = at->Next()) {
    auto* item = static_cast<ZrTransResListItem*>(at);
    if (item->resource == resource) return item;
  }
  return nullptr;
}

unsigned short ZrRoot::TransactionIsValid(ZrTransaction* transaction) {
  // The pointer is compared and not dereferenced, so a stale address can be asked about. Null is
  // ruled out first because emptied items hold it.
  if (transaction == nullptr) return 0;
  for (ZrLinkedListItem* at = transResList_.items.First(); at != nullptr; at = at->Next()) {
    if (static_cast<ZrTransResListItem*>(at)->transaction == transaction) return 1;
  }
  return 0;
}

// ---- Other

ZrBackend ZrRoot::GetBackendType(const ZrString& server) {
  // An empty server name means the local machine and never reaches the configuration.
  ZrString real("LOCAL");
  if (!server.IsEmpty()) {
    real = server;
    ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    char buffer[1025] = "";
    const char* value = buffer;
    const char* path[] = {"servers", Text(server), nullptr};
    // A configured "name" under "servers" replaces the given server name. If there is no
    // configuration or no such entry, the given name itself is parsed below.
    if (config != nullptr && config->Get("name", value, path) == 0) real = buffer;
  }
  const char* text = Text(real);
  if (std::strcmp(text, "LOCAL") == 0) return ZrBackendNative;
  const char* mark = std::strchr(text, '$');
  if (mark == nullptr) mark = std::strchr(text, '@');
  // A name without a mark carries no backend word and counts as a native server on another
  // machine.
  if (mark == nullptr) return static_cast<ZrBackend>(ZrBackendNative | ZrBackendRemote);
  std::string word(text, static_cast<size_t>(mark - text));
  // The word before the mark selects the backend: "ZARN$LOCAL" gives native, "ZARN@srv" native and
  // remote. This word is compared in its exact case, since the upper-casing comes only after it.
  if (word == "ZARN")
    return std::strcmp(mark + 1, "LOCAL") == 0 ? ZrBackendNative
                                               : static_cast<ZrBackend>(ZrBackendNative | ZrBackendRemote);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold. After this step "db2" and "DB2" select the same backend; an unlisted word
  // gives unknown.
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (word == "DB2") return static_cast<ZrBackend>(ZrBackendRelational | ZrBackendDB2);
  if (word == "MSSQL") return static_cast<ZrBackend>(ZrBackendRelational | ZrBackendMSSQL);
  if (word == "ORACLE") return static_cast<ZrBackend>(ZrBackendRelational | ZrBackendOracle);
  return ZrBackendUnknown;
}

int ZrRoot::AppendIndexExtractor(ZrIndexKeyExtractor& extractor) {
  if (GetIndexExtractor(extractor.GetName()) != nullptr) return ERR_ZR_ENTRY_EXISTS;
  ZrIndexKeyExtractor* element = &extractor;
  // The array stores the extractor's address and not a copy, so the extractor must stay alive
  // until RemoveIndexExtractor takes it out.
  return extractors_.Insert(extractors_.GetCount(), &element);
}

ZrIndexKeyExtractor* ZrRoot::GetIndexExtractor(const ZrString& name) {
  // The counter runs from the count down to 1 and is used less one, so the unsigned value doesn't
  // wrap, even for an empty array.
  for (uint32_t i = extractors_.GetCount(); i > 0; --i) {
    ZrIndexKeyExtractor* element = nullptr;
    if (extractors_.Get(i - 1, &element) == 0 && element != nullptr &&
        Equal(element->GetName(), name))
      return element;
  }
  return nullptr;
}

int ZrRoot::RemoveIndexExtractor(ZrIndexKeyExtractor& extractor) {
  for (uint32_t i = 0; i < extractors_.GetCount(); ++i) {
    ZrIndexKeyExtractor* element = nullptr;
    // Removal goes by identity: another extractor with the same name doesn't match.
    if (extractors_.Get(i, &element) == 0 && element == &extractor)
      return extractors_.Delete(i, 0);
  }
  return ERR_ZR_NOT_ALLOWED;
}

int ZrRoot::SetDefaultClientName(const ZrString& name) {
  defaultClientName_ = name;
  return 0;
}

ZrAssoc* ZrRoot::GetAssoc() { return (flags_ & kUseFactories) ? ZrAssoc::GetFirstAssoc() : nullptr; }

ZrRoot::RepairLinkFunction ZrRoot::SetRepairLink(RepairLinkFunction function) {
  RepairLinkFunction previous = repairLink_;
  repairLink_ = function;
  return previous;
}

ZrRoot::UserNameFunction ZrRoot::SetUserNameFunction(UserNameFunction function) {
  // The old function is returned so that a caller can restore it. Null may be set; CallLoginFunc
  // then answers as cancelled.
  UserNameFunction previous = userName_;
  userName_ = function;
  return previous;
}

ZrLogin* ZrRoot::RegisterLoginCallback(ZrLogin* login) {
  // The root doesn't own the login object: its destructor clears the pointer without deleting, so
  // the object must outlive its registration.
  ZrLogin* previous = login_;
  login_ = login;
  return previous;
}

int ZrRoot::CallLoginFunc(ZrString& user, ZrString& password, int flag,
                          const ZrBaseDesc* description) {
  // A registered login object takes precedence over the user-name function, and only it receives
  // the base description.
  if (login_ != nullptr) return login_->Callback(user, password, flag, description);
  return userName_ != nullptr ? userName_(user, password, flag) : ZR_LOGIN_CANCELLED;
}

int ZrRoot::CallRepairLink(ZrString& server, ZrString& name, int error) {
  // Without a function the answer is that no new attempt be made, so a caller that retries on the
  // result comes to an end.
  return repairLink_ != nullptr ? repairLink_(server, name, error) : ZR_LOGIN_NO_NEW_ATTEMPT;
}

int ZrRoot::MapName(const ZrString&, const ZrString&, ZrString&) { return ERR_ZR_DISCONTINUED; }

int ZrRoot::AddSchemaWithLoadedFactory(ZrString& schema) {
  // A schema already recorded counts as success and is not stored twice. New items belong to the
  // root, whose destructor deletes them.
  if (HasSchemaWithLoadedFactory(schema)) return 0;
  auto* item = new (std::nothrow) SchemaName(schema);
  if (item == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  schemas_.InsertFirst(item);
  return 0;
}

unsigned short ZrRoot::HasSchemaWithLoadedFactory(const ZrString& schema) {
  for (ZrSimpleLinkedListItem* at = schemas_.First(); at != nullptr; at = at->Next()) {
    if (Equal(static_cast<SchemaName*>(at)->name, schema)) return 1;
  }
  return 0;
}

void ZrRoot::BeginCriticalSection(const char* label) {
  // This is the section that the base-list methods use. Each call needs its EndCriticalSection,
  // and without a thread manager both do nothing.
  if (ZrThreadMgr* manager = Locks()) manager->BeginCriticalSection(ZrThreadMgr::ZrCSRootObject, label);
}

void ZrRoot::EndCriticalSection(const char* label) {
  if (ZrThreadMgr* manager = Locks()) manager->EndCriticalSection(ZrThreadMgr::ZrCSRootObject, label);
}

int ZrRoot::GetReplicaManager(ZrReplicaManager*& manager) {
  using Factory = ZrReplicaManager* (*)();
  if (replicaManager_ != nullptr) {
    manager = replicaManager_;
    return 0;
  }
  CSChecker guard("GetReplicaManager", ZrThreadMgr::ZrCSRootObject, Locks());
  // Tested again under the section, because another thread may have made the manager while this
  // one waited.
  if (replicaManager_ == nullptr) {
    DllNameClass name("replmgr");
    ZrLoadableModule* module =
        dllManager_ != nullptr ? dllManager_->FindOrRegister(ZrString(name.GetDllName())) : nullptr;
    if (module == nullptr) {
      manager = replicaManager_;
      return ERR_ZR_COULD_NOT_LOAD_MODULE;
    }
    int result = module->Load(0);
    void* entry = nullptr;
    // The entry point is looked up only after a successful load, and the factory runs only if the
    // entry was found. The manager is then kept, so later calls return the same object without
    // loading again.
    if (result == 0) result = module->GetEntry("MakeReplicaManager", entry);
    if (result == 0 && entry != nullptr) replicaManager_ = reinterpret_cast<Factory>(entry)();
    manager = replicaManager_;
    return result;
  }
  manager = replicaManager_;
  return 0;
}
