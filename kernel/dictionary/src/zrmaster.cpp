// The master dictionary: a dictionary made of the sub-dictionaries listed in
// its base directory. Opening loads the directory and the class mapping and
// opens the sub-dictionaries (at once, or on first use with
// "deferredSubSchemaOpen"); sub-dictionaries are found by directory offset,
// database id or name and kept as child bases of the master; operations a
// master cannot serve answer -2800.
#include "zrclassdict.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "zradmin.h"
#include "zrbasedir.h"
#include "zrchecker.h"
#include "zrconfiglookup.h"
#include "zrconsole.h"
#include "zrdictcodes.h"
#include "zrdictvers.h"
#include "zrerrcodes.h"
#include "zrmetatypehandle.h"
#include "zrnoclass.h"
#include "zrreconnect.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"
#include "zrstream.h"
#include "zrthrmgr.h"
#include "zrtxorder.h"

namespace {

// Gives stream output a non-null character pointer: a string whose StrGet is null is printed as
// empty.
const char* Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

// The "subSchemaOpen" trace level of section "debug".
int32_t SubSchemaTrace() {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  // Without a configuration, and likewise when the value cannot be read, the level is 0, which
  // GetBaseFromAdmin treats as no trace.
  if (config == nullptr) return 0;
  int32_t value = 0;
  const char* debug[] = {"debug", nullptr};
  if (config->Get("subSchemaOpen", value, debug) != 0) return 0;
  return value;
}

// A lookup by unique number asked of the owning sub-dictionary with the
// local number.
template <typename Out, typename Ask>
int AskOwner(ZrMasterDict* master, unsigned long number, Out*& out, Ask ask) {
  // The output is cleared first, so a number without an owner leaves the caller with null and not
  // with an old pointer.
  out = nullptr;
  ZrClassDict* sub = nullptr;
  unsigned long local = 0;
  // OfUniqueNumber turns the master's number into the owner and its local number: if unique 500 is
  // mapped to local 120 in sub-dictionary 3, the callback runs on sub-dictionary 3 with 120. It
  // does not run when the lookup fails.
  int found = master->OfUniqueNumber(number, sub, local);
  return found < 0 ? found : ask(sub, out, local);
}

}  // namespace

// The cache lock is created only above the single-critical-section concurrency level. The
// allocation does not throw, so cacheLock_ may also stay empty because memory ran out.
ZrMasterDict::ZrMasterDict() {
  ZrThreadMgr* manager = ThreadMgr();
  if (manager != nullptr && manager->GetConcurrencyLevel() > ZrThreadMgr::GetOneCS())
    cacheLock_.reset(new (std::nothrow) ZrMTObj);
}

ZrMasterDict::ZrMasterDict(int& result) : ZrMasterDict() { result = 0; }

// An open master closes as a master while it still is one: its
// sub-dictionaries give up their link to it and the descriptions they lent
// it. Left to the base part's destructor, they would be closed as plain
// children still pointing at a master that is half destroyed.
ZrMasterDict::~ZrMasterDict() {
  // Inside the destructor the call resolves to ZrMasterDict::Close, even for an object of a
  // derived class.
  if (GetState() == ZrBaseOpened) Close();
}

unsigned short ZrMasterDict::IsMasterDict() { return 1; }
ZrMasterDict* ZrMasterDict::cast2ZrMasterDict() { return this; }
ZrClassDict* ZrMasterDict::GetDictionary() { return this; }

// The caches hold plain pointers to sub-dictionaries, by offset and by database id. They must be
// emptied whenever a child may go or the directory's offsets may move. Each table takes the lock
// for itself, so the three are not emptied as one step.
void ZrMasterDict::EmptyCaches() {
  schemaCache_.EmptyTable(CacheLock());
  offsetCache_.EmptyTable(CacheLock());
  numberCache_.EmptyTable(CacheLock());
}

// ---- Opening and closing

int ZrMasterDict::Open(const ZrString& name, unsigned short mode, ZrClassDict* master, unsigned short usesFactory) {
  // Constructed before the mutex guard and therefore destroyed after it; keep these two lines in
  // this order, as the other operations here do.
  ZrTransactionsFirst first(this, true);
  MTXChecker guard("ZrMasterDict::Open", 1, this);
  // The sub-dictionaries are opened as the master is, with or without the
  // application's factory tables.
  openDictWithFactory_ = usesFactory;
  // 1.
  int result = _Open(name, mode, master, usesFactory, nullptr, nullptr);
  // 2.
  if (result >= 0) {
    // The directory comes first because the count and the lookups of step 4 read it. Only a
    // negative answer replaces the result, so a positive one from _Open reaches the caller.
    int loaded = baseDirectory_.LoadFromBase(this, 1015);
    if (loaded < 0) result = loaded;
  }
  // 3.
  if (result >= 0) {
    int loaded = mapping_.Load(this);
    if (loaded < 0) result = loaded;
  }
  // 4.
  if (result >= 0 && SectionFlag("masterschemata", "deferredSubSchemaOpen", 0) == 0) {
    // With three entries the offsets 0, 1 and 2 are opened, and each success leaves the
    // sub-dictionary in both the offset and the number cache. The first failure makes the whole
    // opening fail.
    const short count = GetNumDictionaries();
    for (short offset = 0; offset < count; ++offset) {
      ZrClassDict* sub = nullptr;
      int opened = GetDictionaryByOffset(offset, sub);
      if (opened < 0) {
        result = opened;
        break;
      }
    }
  }
  // 5.
  if (result < 0) {
    // OfNumber reduces its failures to this general code, while GetBaseFromAdmin records the
    // actual cause with SetLastBaseError. The recorded cause, if there is one, is what the caller
    // gets.
    if (result == ERR_ZR_SUBSCHEMA_NOT_OPEN) {
      int last = GetLastBaseError(static_cast<unsigned short>(0));
      if (last < 0) result = last;
    }
    // Takes back a partial opening, with the sub-dictionaries opened so far. Its own result is
    // dropped so that the caller sees why the opening failed.
    Close();
  }
  return result;
}

// The children are closed while the master itself is still open, and the plain dictionary's Close
// runs even when a child failed. Its error is answered first, and the children's result only if it
// has none.
int ZrMasterDict::Close() {
  ZrTransactionsFirst first(this, false);
  MTXChecker guard("ZrMasterDict::Close", 1, this);
  mapping_.Clear();
  EmptyCaches();
  currentOffset_ = 0;
  int children = CloseAllChildren();
  int closed = ZrClassDict::Close();
  return closed < 0 ? closed : children;
}

int ZrMasterDict::CloseAllChildren() {
  MTXChecker guard("ZrMasterDict::CloseAllChildren", 1, this);
  // Every cached sub-dictionary is one of the children closed here.
  EmptyCaches();
  // The loop takes the first entry until the list is empty, so it ends only because each pass
  // deletes its entry or returns.
  while (ZrBaseListEntry* entry = children_.First()) {
    ZrBase* child = entry->base;
    ZrClassDict* sub = child != nullptr ? child->cast2ZrClassDict() : nullptr;
    if (sub != nullptr) {
      // The link to the master is cut before the descriptions are unloaded and the base is closed,
      // so that neither step works on a child still tied to this master.
      sub->SetMasterDict(nullptr);
      UnloadDescriptions(sub);
    }
    if (child != nullptr && child->GetAdmin() != nullptr) {
      // ERR_ZR_NOT_ALLOWED does not stop the loop, and the entry is dropped as after a success.
      // Another error returns at once and leaves this child and those after it in the list.
      int result = child->GetAdmin()->CloseBase();
      if (result < 0 && result != ERR_ZR_NOT_ALLOWED) return result;
    }
    children_.Delete(entry);
  }
  return 0;
}

int ZrMasterDict::_Prepare(int, int) { return 0; }

// ---- Sub-dictionaries

short ZrMasterDict::GetNumDictionaries() {
  // Counts what the directory lists, opened or not, so with deferred opening it can exceed the
  // number of children.
  MTXChecker guard("ZrMasterDict::GetNumDictionaries", 0, this);
  return baseDirectory_.GetNum();
}

// The server passed in is ignored: children are looked up under the master's own server.
ZrBase* ZrMasterDict::FindChild(const ZrString&, const ZrString& name) { return ZrBase::FindChild(server_, name); }

int ZrMasterDict::GetBase(const ZrString& server, const ZrString& name, ZrBase*& base) {
  return GetBaseFromAdmin(server, name, base);
}

// Opens a sub-dictionary by name through the master's admin. Success answers the link count, 1 for
// the first user and more for later ones, so callers must test for a negative value and not for
// nonzero.
int ZrMasterDict::GetBaseFromAdmin(const ZrString& server, const ZrString& name, ZrBase*& base) {
  base = nullptr;
  ZrClassDict* sub = nullptr;
  int result = admin_ != nullptr ? admin_->OpenSubSchema(sub, name) : ERR_ZR_NOT_OPEN;
  // A success that brings no dictionary becomes an error here, which is why sub can be used below
  // without a test.
  if (result >= 0 && sub == nullptr) result = ERR_ZR_SUBSCHEMA_NOT_OPEN;
  if (result >= 0) {
    // Generic access is handed down only with the first link; a sub-dictionary already in use
    // keeps the setting it has.
    if (sub->GetLinkCount() == 1 && AllowsGenericAccess() != 0) sub->AllowGenericAccess();
    base = sub;
    result = sub->GetLinkCount();
  }
  if (SubSchemaTrace() > 0) {
    if (smp_io* console = GetConsole()) {
      *console << "ZrMasterDict::GetBaseFromAdmin( '" << Text(server) << "', '" << Text(name)
               << "' ) err=" << result << "\n";
    }
  }
  // Kept for Open, which fetches it when OfNumber has reduced the failure to its general code.
  if (result < 0) SetLastBaseError(result);
  return result;
}

// Finds the sub-dictionary with this database id and enters it in the number cache. A failed
// lookup and a base that is no dictionary answer the same code. The output is written only on full
// success, so callers that promise null on failure clear it themselves.
int ZrMasterDict::OfNumber(short number, ZrClassDict*& dict) {
  int error = 0;
  ZrBase* base = GetBase1(number, error);
  ZrClassDict* sub = base != nullptr ? base->cast2ZrClassDict() : nullptr;
  if (error < 0 || sub == nullptr) return ERR_ZR_SUBSCHEMA_NOT_OPEN;
  // The key is the bytes of the short itself, so lookups in this cache must also pass the address
  // of a short, as GetDictionaryById does.
  const char* key = reinterpret_cast<const char*>(&number);
  if (numberCache_.ChangeValue(key, sub, 1, 1, CacheLock()) < 0) return ERR_ZR_OUT_OF_MEMORY;
  dict = sub;
  return 0;
}

// Goes from offset to directory entry to database id to dictionary. If offset 1 lists number 7,
// base 7 is opened and then cached under 7 by OfNumber and under 1 here, so the next call needs
// neither the directory nor the opening.
int ZrMasterDict::GetDictionaryByOffset(short offset, ZrClassDict*& dict) {
  MTXChecker guard("ZrMasterDict::GetDictionaryByOffset", 0, this);
  dict = nullptr;
  const char* key = reinterpret_cast<const char*>(&offset);
  dict = static_cast<ZrClassDict*>(offsetCache_.GetValue(key, CacheLock()));
  if (dict != nullptr) return 0;
  ZrDirectoryEntry* entry = nullptr;
  int found = baseDirectory_.GetByOffset(offset, entry);
  // This code passes through unchanged because it means that the offset lies past the last entry.
  // The walks over all sub-dictionaries count up from 0 and stop on it, so it must stay distinct
  // from a failed opening.
  if (found == ERR_ZR_NOT_ALLOWED) return found;
  if (found < 0 || entry == nullptr) return ERR_ZR_SUBSCHEMA_NOT_OPEN;
  ZrClassDict* sub = nullptr;
  int result = OfNumber(entry->GetNumber(), sub);
  if (result < 0) return result;
  if (offsetCache_.ChangeValue(key, sub, 1, 1, CacheLock()) < 0) return ERR_ZR_OUT_OF_MEMORY;
  dict = sub;
  return 0;
}

int ZrMasterDict::GetDictionaryById(short id, ZrClassDict*& dict) {
  dict = nullptr;
  // A sub-dictionary already found comes from the cache under the cache's
  // own lock: this lookup runs while a sub-dictionary holds its object
  // space (a class activated there asks for its derived classes), and the
  // master's lock comes before that space.
  if (id != 0) {
    dict = static_cast<ZrClassDict*>(numberCache_.GetValue(reinterpret_cast<const char*>(&id), CacheLock()));
    if (dict != nullptr) return 0;
  }
  MTXChecker guard("ZrMasterDict::GetDictionaryById", 0, this);
  // Id 0 stands for the first sub-dictionary. BuildMapping gives it to classes that are not user
  // classes, so their mapping entries lead here.
  if (id == 0) return GetDictionaryByOffset(0, dict);
  return OfNumber(id, dict);
}

int ZrMasterDict::GetDictionaryByName(const ZrString& name, ZrClassDict*& dict) {
  MTXChecker guard("ZrMasterDict::GetDictionaryByName", 0, this);
  dict = nullptr;
  short number = -1;
  // A failed lookup and a negative number both mean that the directory does not list the name.
  if (baseDirectory_.GetNumber(ZrString(), name, number) < 0 || number < 0) return ERR_ZR_UNKNOWN_SCHEMA;
  return OfNumber(number, dict);
}

// Compares the version recorded in the master's directory with the one the sub-dictionary reports
// now; equal records pass at once.
int ZrMasterDict::CheckVersions(ZrClassDict*& sub) {
  if (sub == nullptr || sub->GetState() != ZrBaseOpened) return ERR_ZR_NOT_OPEN;
  ZrDictVersInfo recorded;
  if (baseDirectory_.GetDictVersInfo(ZrString(), sub->GetLogicalName(), recorded) < 0) return ERR_ZR_UNKNOWN_SCHEMA;
  ZrDictVersInfo current;
  int read = sub->GetDictVersInfo(current);
  if (read < 0) return read;
  if (recorded == current) return 0;
  // While an update runs, a sub-dictionary recorded without creation time,
  // or one that only moved on, is accepted.
  if ((runningMode_ & 0x1) != 0) {
    if (recorded.time1.Compare(ZrDateTime::Null()) == 0) return 0;
    // With equal creation times, recorded version 4 against current 5 passes during an update, but
    // recorded 5 against current 4 still answers that the sub-dictionary changed.
    if (recorded.time1.Compare(current.time1) == 0 && current.version1 >= recorded.version1) return 0;
  }
  return ERR_ZR_SUB_DICTIONARY_CHANGED;
}

int ZrMasterDict::PrintPersMapping(ZrOutStreamStub& stream) {
  std::ostringstream text;
  ZrClassMappingEntry* entry = nullptr;
  // Entries are read by position until GetEntry fails, and collected in memory so that the stream
  // receives the whole mapping as one string.
  for (uint32_t position = 0; mapping_.GetEntry(position, entry) == 0; ++position) entry->Dump(text);
  stream << text.str().c_str();
  stream.EndLine();
  return 0;
}


// ---- Operations served by the sub-dictionaries

int ZrMasterDict::OpenApplicationClasses(ZrBase* base, ZrFactoryTab* factoryTab, unsigned short create) {
  // Without a base or without the create flag there is nothing to do, which counts as success.
  if (base == nullptr || create == 0) return 0;
  ZrClassDict* first = nullptr;
  // Only the first sub-dictionary serves this call; OpenApplicationClassesFor is the one that
  // visits them all.
  if (GetDictionaryByOffset(0, first) < 0 || first == nullptr) return ERR_ZR_NO_SUB_DICTIONARY;
  return first->OpenApplicationClasses(base, factoryTab, create);
}

int ZrMasterDict::CreateDatabase(const ZrString& name, const ZrString& dictName, const ZrString& server,
                                 ZrCreateLocation location, const ZrParameterSet* parameters) {
  // A master whose directory is empty refuses; otherwise the plain dictionary's creation does the
  // work.
  if (GetNumDictionaries() == 0) return ERR_ZR_NO_SUB_DICTIONARY;
  return ZrClassDict::CreateDatabase(name, dictName, server, location, parameters);
}

// Treats the class positions of all sub-dictionaries as one sequence in directory order. With
// counts 10 and 5, position 12 becomes position 2 of the second. Past the last one, the offset
// lookup's ERR_ZR_NOT_ALLOWED is the answer.
int ZrMasterDict::Get(ZrMetaTypeHandle*& handle, unsigned long position, unsigned short step) {
  handle = nullptr;
  for (short offset = 0;; ++offset) {
    ZrClassDict* sub = nullptr;
    int found = GetDictionaryByOffset(offset, sub);
    if (found < 0) return found;
    const unsigned long count = sub->GetNumClassNumbers();
    if (position < count) return sub->Get(handle, position, step);
    position -= count;
  }
}

int ZrMasterDict::OfUniqueNumber(unsigned long number, ZrClassDict*& dict, unsigned long& local) {
  dict = nullptr;
  local = number;
  // Numbers outside 100 to 65300 are not mapped: the first sub-dictionary answers them under the
  // same number. The bounds themselves are mapped, and every mapped number fits the 16-bit cast
  // below.
  if (number < 100 || number > 65300) {
    int found = GetDictionaryByOffset(0, dict);
    // Translated because callers that walk a sequence would take ERR_ZR_NOT_ALLOWED for its end
    // and not for an empty master.
    return found == ERR_ZR_NOT_ALLOWED ? ERR_ZR_NO_SUB_DICTIONARY : found;
  }
  ZrClassMappingEntry* entry = nullptr;
  if (mapping_.FindByUniqueIdNoVers(static_cast<uint16_t>(number), entry) < 0 || entry == nullptr)
    return ERR_ZR_NO_CLASS_MAPPING;
  // From here on the number is the owner's own: unique 200 may be local 150 in the sub-dictionary
  // the entry names.
  local = entry->GetLocalId().number;
  return GetDictionaryById(static_cast<short>(entry->GetDictId()), dict);
}

// Works like OfUniqueNumber but looks up the whole id, version included, and lets IsUserClassId
// decide what goes through the mapping.
int ZrMasterDict::OfUniqueId(const ZrClassId& id, ZrClassDict*& dict, ZrClassId& local) {
  dict = nullptr;
  local = id;
  if (IsUserClassId(id) == 0) {
    int found = GetDictionaryByOffset(0, dict);
    return found == ERR_ZR_NOT_ALLOWED ? ERR_ZR_NO_SUB_DICTIONARY : found;
  }
  ZrClassMappingEntry* entry = nullptr;
  if (mapping_.FindByUniqueId(id, entry) < 0 || entry == nullptr) return ERR_ZR_NO_CLASS_MAPPING;
  local = entry->GetLocalId();
  return GetDictionaryById(static_cast<short>(entry->GetDictId()), dict);
}

namespace {

// The same for a unique class id.
template <typename Out, typename Ask>
int AskOwnerOfId(ZrMasterDict* master, const ZrClassId& id, Out*& out, Ask ask) {
  out = nullptr;
  ZrClassDict* sub = nullptr;
  ZrClassId local;
  int found = master->OfUniqueId(id, sub, local);
  return found < 0 ? found : ask(sub, out, local);
}

}  // namespace

// The id passed in is the master's unique one, while the handle that comes back carries the
// sub-dictionary's local id; GetUniqueOfHandle leads back.
int ZrMasterDict::GetHandle(ZrMetaTypeHandle*& handle, const ZrClassId& id) {
  return AskOwnerOfId(this, id, handle, [](ZrClassDict* sub, ZrMetaTypeHandle*& out, const ZrClassId& local) {
    return sub->GetHandle(out, local);
  });
}

int ZrMasterDict::FindHandle(ZrMetaTypeHandle*& handle, const ZrClassId& id) {
  return AskOwnerOfId(this, id, handle, [](ZrClassDict* sub, ZrMetaTypeHandle*& out, const ZrClassId& local) {
    return sub->FindHandle(out, local);
  });
}

int ZrMasterDict::GetDesc(ZrMetaType*& desc, const ZrClassId& id) {
  return AskOwnerOfId(this, id, desc, [](ZrClassDict* sub, ZrMetaType*& out, const ZrClassId& local) {
    return sub->GetDesc(out, local);
  });
}

int ZrMasterDict::FindDesc(ZrMetaType*& desc, const ZrClassId& id) {
  return AskOwnerOfId(this, id, desc, [](ZrClassDict* sub, ZrMetaType*& out, const ZrClassId& local) {
    return sub->FindDesc(out, local);
  });
}

// This identifier already holds a local id and a schema name, so the class mapping is not needed.
// For ids that are not user classes the schema name is ignored and the first sub-dictionary
// answers.
int ZrMasterDict::GetHandle(ZrMetaTypeHandle*& handle, const ZrClassIdentifier& id) {
  handle = nullptr;
  const ZrClassId& local = id.GetLocalClassId();
  ZrClassDict* sub = nullptr;
  int found = 0;
  if (IsUserClassId(local) == 0) {
    found = GetDictionaryByOffset(0, sub);
    if (found == ERR_ZR_NOT_ALLOWED) found = ERR_ZR_NO_SUB_DICTIONARY;
  } else {
    found = GetDictionaryByName(id.GetSchemaName(), sub);
  }
  if (found < 0) return found;
  return sub->GetHandle(handle, local);
}

namespace {

// The mapping entry's unique id of a local class id of the named
// sub-dictionary, or the invalid class id.
const ZrClassId& UniqueOf(ZrBaseDirectory& directory, ZrClassMapping& mapping, const ZrString& schema,
                          const ZrClassId& local) {
  short number = -1;
  ZrClassMappingEntry* entry = nullptr;
  if (directory.GetNumber(ZrString(), schema, number) < 0 || number < 0 ||
      mapping.FindByLocalId(local, static_cast<unsigned short>(number), entry) < 0 || entry == nullptr)
    return ZrInvalidClassId();
  // The answer is a reference, so a caller that needs the id beyond a change of the mapping must
  // copy it.
  return entry->GetUniqueId();
}

}  // namespace

const ZrClassId& ZrMasterDict::GetUnique(const ZrClassIdentifier& id) {
  const ZrClassId& local = id.GetLocalClassId();
  // Such ids are entered in the mapping with their local id as the unique one, so they can be
  // answered without a lookup and without the lock.
  if (IsUserClassId(local) == 0) return local;
  MTXChecker guard("ZrMasterDict::GetUnique", 0, this);
  return UniqueOf(baseDirectory_, mapping_, id.GetSchemaName(), local);
}

const ZrClassId& ZrMasterDict::GetUniqueOfHandle(const ZrMetaTypeHandle& handle) {
  const ZrClassId& local = handle.GetOwnClassId();
  if (IsUserClassId(local) == 0) return local;
  MTXChecker guard("ZrMasterDict::GetUnique", 0, this);
  ZrClassDict* owner = handle.GetDictionary();
  // The schema name comes from the handle's dictionary; a handle without one cannot be mapped and
  // yields the invalid id.
  if (owner == nullptr) return ZrInvalidClassId();
  return UniqueOf(baseDirectory_, mapping_, owner->GetLogicalName(), local);
}

// The overloads that take a number carry no version and go through AskOwner; those that take a
// class id go through AskOwnerOfId.
int ZrMasterDict::GetDesc(ZrMetaType*& desc, unsigned long number) {
  return AskOwner(this, number, desc, [](ZrClassDict* sub, ZrMetaType*& out, unsigned long local) {
    return sub->GetDesc(out, local);
  });
}

int ZrMasterDict::GetNewestDesc(ZrMetaType*& desc, unsigned long number) {
  return AskOwner(this, number, desc, [](ZrClassDict* sub, ZrMetaType*& out, unsigned long local) {
    return sub->GetNewestDesc(out, local);
  });
}

int ZrMasterDict::GetNewestVersion(ZrMetaTypeHandle*& handle, unsigned long number) {
  return AskOwner(this, number, handle, [](ZrClassDict* sub, ZrMetaTypeHandle*& out, unsigned long local) {
    return sub->GetNewestVersion(out, local);
  });
}

int ZrMasterDict::GetClassDesc(ZrMetaTypeHandle*& handle, unsigned long number) {
  return AskOwner(this, number, handle, [](ZrClassDict* sub, ZrMetaTypeHandle*& out, unsigned long local) {
    return sub->GetClassDesc(out, local);
  });
}

int ZrMasterDict::GetClassDesc(ZrMetaTypeHandle*& handle, const ZrString& name) {
  handle = nullptr;
  ZrString className, schema;
  int split = SplitClassName(name, className, schema);
  ZrClassDict* sub = nullptr;
  if (split == 0) {
    short number = -1;
    // A qualified name goes straight to the sub-dictionary it names, which is then asked for the
    // bare class name. There is no fallback when that schema is not listed.
    if (baseDirectory_.GetNumber(ZrString(), schema, number) < 0 || number < 0) return ERR_ZR_UNKNOWN_SCHEMA;
    int found = GetDictionaryById(number, sub);
    if (found < 0) return found;
    return sub->GetClassDesc(handle, className);
  }
  // Only "not qualified" leads on to the search by plain name; other codes are real failures of
  // the split.
  if (split != ERR_ZR_NOT_QUALIFIED) return split;
  ZrClassMappingEntry* entry = nullptr;
  int found = 0;
  // A mapped name goes to its owner. An unmapped one is put to the first sub-dictionary, whose
  // answer is final.
  if (mapping_.FindByName(name, entry) == 0 && entry != nullptr) {
    found = GetDictionaryById(static_cast<short>(entry->GetDictId()), sub);
  } else {
    found = GetDictionaryByOffset(0, sub);
    if (found == ERR_ZR_NOT_ALLOWED) found = ERR_ZR_NO_SUB_DICTIONARY;
  }
  if (found < 0) return found;
  if (sub == nullptr) return ERR_ZR_NO_SUB_DICTIONARY;
  return sub->GetClassDesc(handle, name);
}

// Asks the sub-dictionaries in directory order, and the first that knows the alias decides. Only
// "not found" moves the search on; another result, good or bad, ends it.
int ZrMasterDict::GetZARNClassName(const ZrString& alias, const ZrString& key, ZrString& name) {
  for (short offset = 0;; ++offset) {
    ZrClassDict* sub = nullptr;
    int found = GetDictionaryByOffset(offset, sub);
    if (found == ERR_ZR_NOT_ALLOWED) return ERR_ZR_INDEX_VALUE_NOT_FOUND;
    if (found < 0) return found;
    int result = sub->GetZARNClassName(alias, key, name);
    if (result == ERR_ZR_INDEX_VALUE_NOT_FOUND) continue;
    if (result == 0) {
      // The name is made unique across the master: "Person" found in the sub-dictionary "sales"
      // comes back as "Person@sales".
      name += ZrString("@");
      name += sub->GetLogicalName();
    }
    return result;
  }
}

// Answers success without unloading anything, so a caller cannot count on it to release
// descriptions.
int ZrMasterDict::UnloadClassDescs() { return 0; }

int ZrMasterDict::OpenApplicationClassesFor(ZrBase* base, ZrFactoryTab* factoryTab) {
  for (short offset = 0;; ++offset) {
    ZrClassDict* sub = nullptr;
    int result = GetDictionaryByOffset(offset, sub);
    if (result == 0) result = sub->OpenApplicationClassesFor(base, factoryTab);
    // The end of the directory, reached after the sub-dictionaries before it have succeeded, is
    // the normal way out.
    if (result == ERR_ZR_NOT_ALLOWED) return 0;
    if (result < 0) return result;
  }
}

// Adds the master's own count to that of each sub-dictionary: 2 with 30 and 12 gives 44. With
// deferred opening the walk opens those not yet in use, and a failed one ends the sum without an
// error.
long ZrMasterDict::GetDescCount() {
  long count = descCount_;
  ZrClassDict* sub = nullptr;
  for (short offset = 0; GetDictionaryByOffset(offset, sub) == 0; ++offset) count += sub->GetDescCount();
  return count;
}

// The master offers no factory table of its own, so callers must be ready for null.
ZrFactoryTab* ZrMasterDict::GetFactoryTab() { return nullptr; }

// ---- Not supported by a master

int ZrMasterDict::ConvertDatabase(const ZrString&, const ZrParameterSet*) { return ERR_ZR_MASTER_DICT_CALL; }
int ZrMasterDict::DeleteDesc(const ZrString&) { return ERR_ZR_MASTER_DICT_CALL; }
int ZrMasterDict::DeleteDesc(ZrClassId&) { return ERR_ZR_MASTER_DICT_CALL; }
int ZrMasterDict::PurgeDesc(const ZrString&) { return ERR_ZR_MASTER_DICT_CALL; }
int ZrMasterDict::BeginModify() { return ERR_ZR_MASTER_DICT_CALL; }
int ZrMasterDict::EndModify() { return ERR_ZR_MASTER_DICT_CALL; }
int ZrMasterDict::AbortModify() { return ERR_ZR_MASTER_DICT_CALL; }
int ZrMasterDict::RegisterAliasClassName(const ZrString&, const ZrString&, const ZrString&) {
  return ERR_ZR_MASTER_DICT_CALL;
}
int ZrMasterDict::RemoveAliasClassName(const ZrString&, const ZrString&) { return ERR_ZR_MASTER_DICT_CALL; }
int ZrMasterDict::ResolveClassName(ZrMetaType*&, ZrClassId&, const ZrString&, unsigned short) {
  return ERR_ZR_MASTER_DICT_CALL;
}
// The value is ignored, and GetDescCount goes on adding the sub-dictionaries' own counts.
void ZrMasterDict::SetDescCount(long) {}
// Does not bound the positions Get accepts; walk those until Get fails.
unsigned long ZrMasterDict::GetNumClassNumbers() { return 0; }
int ZrMasterDict::AddStaticDescs(ZrStaticDescEntry* const*) { return ERR_ZR_MASTER_DICT_CALL; }
int ZrMasterDict::UnloadHandle(ZrMetaTypeHandle*) { return ERR_ZR_MASTER_DICT_CALL; }
int ZrMasterDict::GetMetaTypeSet(ZrAllSet*& set) {
  // Cleared although the call fails, so the caller never holds an old set.
  set = nullptr;
  return ERR_ZR_MASTER_DICT_CALL;
}
int ZrMasterDict::GetAuxiliary(long*) { return ERR_ZR_MASTER_DICT_CALL; }
int ZrMasterDict::ReloadClassDescs() { return ERR_ZR_MASTER_DICT_CALL; }
int ZrMasterDict::AppendUpdateLog(ZrUpdateLogEntry*) { return ERR_ZR_MASTER_DICT_CALL; }
