// The building operations of the master dictionary: creating and updating
// a master, adding and removing sub-dictionaries, and the rebuild that
// follows every change (the class mapping over all sub-dictionaries, the
// derived classes across them, their link, the stored mapping and the
// master's revision log); the temporary AddDesc and the Link of all
// sub-dictionaries; the iteration by meta kind across the sub-dictionaries,
// the alias routing and the derived classes a class gains from other
// sub-dictionaries.
#include "zrclassdict.h"

#include <cstdint>

#include "zradmin.h"
#include "zrassert.h"
#include "zrbasedir.h"
#include "zrchecker.h"
#include "zrdictcodes.h"
#include "zrdictsteps.h"
#include "zrdictvers.h"
#include "zrerrcodes.h"
#include "zrinherit.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrparset.h"
#include "zrreconnect.h"
#include "zrroot.h"
#include "zrstoragecodes.h"
#include "zrthrmgr.h"
#include "zrtxorder.h"

namespace {

const char kSource[] = "src\\zrmdict";

// An operation whose internal expectation failed answers this once the
// assertion handler returns, and changes nothing further.
const int kBrokenExpectation = -2099;

// The expression is only text for the assertion and is not evaluated here. Callers return the
// answer at once, so an assertion handler that comes back does not let them run on with the null
// pointer they just found.
int Broken(const char* expression, int line) {
  ZARN_assert(expression, kSource, line);
  return kBrokenExpectation;
}

const uint16_t kUpdateRunning = 0x1;  // running-mode bit 0: an update of the master runs
// Tested in openMode_ before a sub-dictionary is added or removed and again at the start of a
// rebuild. Update passes the same value, 4, to Open.
const unsigned short kExclusive = 0x4;

// The directory's number of a name it does not list.
const short kUnlisted = -1;

// The option of a mapping entry whose unique id is its local id.
const int kKeepLocalId = 0x2;

}  // namespace

// ---- Creating and updating

int ZrMasterDict::Create(const ZrString& name, const ZrString&, ZrClassDict*, const ZrParameterSet* parameters) {
  // Only the name and the parameters are passed on; the second string and the dictionary have no
  // effect on a master. The mode is 0 and the factory setting is the one this object already has.
  return Create(name, 0, usesFactory_, parameters);
}

// Creates the dictionary itself first, then takes in the sub-dictionary named by the "Import"
// parameter, if there is one, and stores the class mapping. Without an import the result is a
// master with no sub-dictionary, whose mapping is stored all the same.
int ZrMasterDict::Create(const ZrString& name, unsigned short mode, unsigned short usesFactory,
                         const ZrParameterSet* parameters) {
  if (commMode_ != ZrCommLocal) return ERR_ZR_REMOTE_DICTIONARY;
  openDictWithFactory_ = usesFactory;
  bool directory = false;
  // Has to be asked before the creation below, because afterwards the file exists in either case.
  // RemoveFailedCreation gets the answer together with the final result.
  const bool fresh = !DatabaseFileExists(name, directory, true);
  int result = ZrClassDict::Create(name, mode, usesFactory, parameters);
  if (result < 0) return result;
  if (parameters != nullptr) {
    // `import` points to the value found through the copy, so the copy has to live until the name
    // has been taken out of it.
    ZrParameterSet copy(*parameters);
    const ZrString* import = nullptr;
    if (copy.Find(ZrString("Import"), import) == 0 && import != nullptr && !import->IsEmpty()) {
      const ZrString named = *import;
      // With import set, the rebuild keeps the local ids of this dictionary as unique ids and
      // gives the master its version numbers and revision logs.
      result = AddDictionaryWorker(named, true);
    }
  }
  if (result >= 0) result = mapping_.Store(this);
  // A master whose import or mapping failed goes again, as a dictionary
  // whose own creation failed does.
  RemoveFailedCreation(name, true, fresh, directory, result);
  return result;
}

// Brings the master up to date with sub-dictionaries that changed on their own: opens it, rebuilds
// in an internal transaction and closes that through EndInternal. The running bit covers the
// opening too and is taken back on success and on failure alike.
int ZrMasterDict::Update(const ZrString& name, unsigned short, const ZrParameterSet*) {
  if (commMode_ != ZrCommLocal) return ERR_ZR_REMOTE_DICTIONARY;
  SetRunningMode(kUpdateRunning);
  // Mode 4 is the kExclusive bit, without which Rebuild refuses to run.
  int result = Open(name, 4, nullptr, 0);
  if (result >= 0) {
    ZrTransactionsFirst first(this, false);
    MTXChecker guard("ZrMasterDict::Update", 1, this);
    result = ZrGetDictSteps().BeginInternal(this);
    // No revision is counted for the master itself here; UpdateVersions gathers what the
    // sub-dictionaries have logged since their last recorded version.
    if (result >= 0) result = EndInternal(Rebuild(false, false));
  }
  ResetRunningMode(kUpdateRunning);
  return result;
}

// ---- Adding and removing sub-dictionaries

int ZrMasterDict::AddDictionary(const ZrString& name) { return AddDictionaryWorker(name, false); }

// Enters the name in the directory and rebuilds everything that depends on the set of
// sub-dictionaries, both in one internal transaction. The early returns come before that
// transaction has begun, so they need no EndInternal; from the directory entry on, every result
// has to go through it.
int ZrMasterDict::AddDictionaryWorker(const ZrString& name, bool import) {
  // 1.
  if (commMode_ != ZrCommLocal) return ERR_ZR_REMOTE_DICTIONARY;
  if ((openMode_ & kExclusive) == 0) return ERR_ZR_MASTER_NOT_EXCLUSIVE;
  // 2.
  ZrTransactionsFirst first(this, false);
  MTXChecker guard("ZrMasterDict::AddDictionary", 1, this);
  short number = kUnlisted;
  // A name that is already listed is refused before anything is changed. The answer 0 alone does
  // not mean listed, so the number is compared with kUnlisted as well.
  if (baseDirectory_.GetNumber(ZrString(), name, number) == 0 && number != kUnlisted) return ERR_ZR_ENTRY_EXISTS;
  // 3.
  int result = ZrGetDictSteps().BeginInternal(this);
  if (result < 0) return result;
  result = baseDirectory_.GetId(ZrString(), name, number, this, 1);
  // The offsets of the directory may have moved.
  EmptyCaches();
  // 4.
  if (result >= 0) {
    SetRunningMode(kUpdateRunning);
    // Adding counts as a change of the master's schema, hence countRevision is true even for an
    // import, where UpdateVersions takes the versions of the imported dictionary instead.
    result = Rebuild(import, true);
    ResetRunningMode(kUpdateRunning);
  }
  // 5.
  return EndInternal(result);
}

// Lets go of the loaded sub-dictionary first, then removes its directory entry and rebuilds in an
// internal transaction. The rebuild drops the mapping entries of its classes, because nothing
// marks them as in use any more.
int ZrMasterDict::RemoveDictionary(const ZrString& name) {
  // 1.
  if (commMode_ != ZrCommLocal) return ERR_ZR_REMOTE_DICTIONARY;
  if ((openMode_ & kExclusive) == 0) return ERR_ZR_MASTER_NOT_EXCLUSIVE;
  ZrTransactionsFirst first(this, false);
  MTXChecker guard("ZrMasterDict::RemoveDictionary", 1, this);
  // 2. Both caches may hold the sub-dictionary that goes, and the offsets
  // of those after it move.
  EmptyCaches();
  // A sub-dictionary that is not among the server's children has nothing to release in memory; the
  // removal then goes straight on to the directory.
  if (ZrBase* child = FindChild(server_, name)) {
    ZrClassDict* sub = child->cast2ZrClassDict();
    if (sub != nullptr) sub->SetMasterDict(nullptr);
    ZrRoot* root = ZARN();
    int remaining = 0;
    // The count says how many holders remain after the master's own hold is given back. With a
    // root object the root does the counting, otherwise the dictionary itself does.
    if (sub != nullptr) remaining = root != nullptr ? root->UngetDictionary(sub) : sub->DecrementLinkCount();
    // Others still use the dictionary, so the object lives on without this master and its loaded
    // descriptions are unloaded. With a count of 0 `sub` is not touched again; the line below uses
    // only the pointer's value to find the list entry.
    if (sub != nullptr && remaining > 0) UnloadDescriptions(sub);
    if (ZrBaseListEntry* entry = children_.EntryOf(child)) children_.Delete(entry);
  }
  // 3.
  int result = ZrGetDictSteps().BeginInternal(this);
  if (result < 0) return result;
  short number = kUnlisted;
  // An unlisted name becomes an error only here, inside the transaction, so that EndInternal
  // aborts and loads directory and mapping again.
  if (baseDirectory_.GetNumber(ZrString(), name, number) < 0 || number == kUnlisted)
    result = ERR_ZR_INDEX_VALUE_NOT_FOUND;
  if (result >= 0) result = baseDirectory_.RemoveEntryById(number, this);
  if (result >= 0) result = Rebuild(false, true);
  return EndInternal(result);
}

// Closes the transaction opened with BeginInternal: commits for a result of 0 or more, aborts for
// a negative one. A failed commit replaces the result, while after an abort the caller still gets
// the error that led to it.
int ZrMasterDict::EndInternal(int result) {
  ZrDictSteps& steps = ZrGetDictSteps();
  if (result >= 0) {
    int committed = steps.CommitInternal(this);
    return committed < 0 ? committed : result;
  }
  steps.AbortInternal(this);
  // What was changed in memory goes with the aborted transaction: the
  // directory and the mapping are read again as they are stored, and the
  // caches may name a sub-dictionary the directory no longer lists.
  EmptyCaches();
  baseDirectory_.LoadFromBase(this, 1015);
  mapping_.Clear();
  mapping_.Load(this);
  return result;
}

// Walks the dictionary's handles by position and, at each position, by step. Step 0 is fetched
// once to see whether the position exists and again as the first round of the inner loop. The
// calls name ZrClassDict::Get explicitly, so no override of it takes part.
void ZrMasterDict::UnloadDescriptions(ZrClassDict* sub) {
  for (unsigned long position = 0;; ++position) {
    ZrMetaTypeHandle* handle = nullptr;
    if (sub->ZrClassDict::Get(handle, position, 0) < 0) break;
    for (unsigned short step = 0; sub->ZrClassDict::Get(handle, position, step) == 0; ++step)
      if (handle != nullptr) {
        const ZrClassId& id = handle->GetOwnClassId();
        sub->UnloadClassDesc(id.number, id.version, 3);
      }
  }
}

// Offset 0 past the end means that the master is empty. The general end-of-list answer is turned
// into one of its own, so that callers do not take it for the normal end of a walk.
int ZrMasterDict::FirstDictionary(ZrClassDict*& dict) {
  int found = GetDictionaryByOffset(0, dict);
  return found == ERR_ZR_NOT_ALLOWED ? ERR_ZR_NO_SUB_DICTIONARY : found;
}

// ---- The rebuild

int ZrMasterDict::Rebuild(bool import, bool countRevision) {
  // 1.
  if ((openMode_ & kExclusive) == 0) return Broken("this->GetOpenMode() & ZrOPEN_EXCLUSIVE", __LINE__);
  // 2.
  ZrClassMappingEntry* entry = nullptr;
  // Mark phase: each entry starts as unused and without derived ids. BuildMapping marks those
  // whose class it meets and removes the rest, and LinkDerivedClasses fills the derived ids from
  // nothing, so repeated rebuilds do not pile up duplicates.
  for (uint32_t position = 0; mapping_.GetEntry(position, entry) == 0; ++position) {
    entry->SetInUse(false);
    entry->ClearDerivedIds();
  }
  // 3. to 7.
  int result = BuildMapping(import);
  // The order matters: derived classes are recorded in the entries BuildMapping has just brought
  // up to date, and the mapping is stored only after they are complete and the sub-dictionaries
  // have linked.
  if (result >= 0) result = LinkDerivedClasses();
  if (result >= 0) result = Link();
  if (result >= 0) result = mapping_.Store(this);
  if (result >= 0) result = UpdateVersions(import, countRevision);
  return result;
}

// Walks all descriptions of all sub-dictionaries and gives each one a mapping entry. User classes
// are entered under the directory number of their sub-dictionary, others under 0, so a system
// class with the same id in two sub-dictionaries shares one entry. Entries left unmarked at the
// end are removed.
int ZrMasterDict::BuildMapping(bool import) {
  for (short offset = 0;; ++offset) {
    ZrClassDict* sub = nullptr;
    int found = GetDictionaryByOffset(offset, sub);
    if (found == ERR_ZR_NOT_ALLOWED) break;
    if (found < 0) return found;
    ZrDirectoryEntry* listed = nullptr;
    found = baseDirectory_.GetByOffset(offset, listed);
    if (found < 0 || listed == nullptr) return ERR_ZR_SUBSCHEMA_NOT_OPEN;
    // The directory number, not the offset, goes into the mapping: offsets move when a
    // sub-dictionary is removed, which is why the caches are emptied then.
    const unsigned short dictId = static_cast<unsigned short>(listed->GetNumber());
    for (unsigned long position = 0;; ++position) {
      ZrMetaTypeHandle* handle = nullptr;
      int walked = sub->Get(handle, position, 0);
      if (walked == ERR_ZR_NOT_ALLOWED) break;
      if (walked < 0) return walked;
      for (unsigned short step = 0;; ++step) {
        walked = sub->Get(handle, position, step);
        if (walked == ERR_ZR_NOT_ALLOWED) break;
        if (walked < 0) return walked;
        int error = 0;
        ZrMetaType* desc = handle != nullptr ? handle->GetClassPtr(error, 1) : nullptr;
        if (desc == nullptr && error >= 0) return Broken("pDesc!=0 || err < 0", __LINE__);
        // A description that reports an error while loading ends the steps at this position only;
        // the walk goes on with the next position.
        if (error < 0) break;
        const bool user = sub->UserClass(desc) != 0;
        ZrClassMappingEntry* entry = nullptr;
        // Ids are kept for system classes and for an import; any other user class leaves the
        // choice of its unique id to the mapping.
        int added = mapping_.AddEntry(desc->GetClassId(), user ? dictId : 0, desc->GetName(),
                                      import || !user ? kKeepLocalId : 0, entry);
        // Seen before, either in an earlier rebuild or through another sub-dictionary. The
        // existing entry and its unique id stay and are only marked.
        if (added == ERR_ZR_ENTRY_EXISTS && entry != nullptr) {
          entry->SetInUse(true);
          continue;
        }
        if (added < 0) return added;
        entry->SetInUse(true);
        // Tells the mapping which number is taken, which matters for an import, where the number
        // came from the sub-dictionary and not from the mapping's own counter.
        if (user) mapping_.AdvanceUniqueNumber(entry->GetUniqueId().number);
      }
    }
  }
  // The entries of classes that are no longer there.
  ZrClassMappingEntry* entry = nullptr;
  for (uint32_t position = 0; mapping_.GetEntry(position, entry) == 0;) {
    if (entry->IsInUse()) {
      ++position;
    } else {
      // The position stays, since the next entry moves into the freed place. With A unused at 0
      // and B at 1, removing A puts B at 0, where the next round looks.
      mapping_.RemoveEntry(entry);
    }
  }
  return 0;
}

// For each user class, finds the base classes that its own sub-dictionary does not link itself and
// records the class's unique id in the mapping entry of that base. When all entries are complete,
// the classes are activated to take up what was recorded.
int ZrMasterDict::LinkDerivedClasses() {
  ZrClassMappingEntry* entry = nullptr;
  for (uint32_t position = 0; mapping_.GetEntry(position, entry) == 0; ++position) {
    if (entry->GetDictId() == 0) continue;  // not a user class
    ZrClassDict* sub = nullptr;
    int result = GetDictionaryById(static_cast<short>(entry->GetDictId()), sub);
    if (result < 0) return result;
    ZrMetaTypeHandle* handle = nullptr;
    result = sub->GetHandle(handle, entry->GetLocalId());
    if (result < 0) return result;
    int error = 0;
    ZrMetaType* desc = handle != nullptr ? handle->GetClassPtr(error, 1) : nullptr;
    if (desc == nullptr) return error < 0 ? error : Broken("pDesc!=0 || err < 0", __LINE__);
    ZrMetaClass* cls = desc->Cast2ZrMetaClass();
    if (cls == nullptr) continue;
    for (long at = 0;; ++at) {
      ZrInherit* inherit = nullptr;
      if (cls->GetInherit(inherit, at, ZrSTART) != 0 || inherit == nullptr) break;
      const ZrString& baseName = inherit->GetBaseName();
      // The root of all classes has no description.
      if (baseName.IsEmpty() || baseName == ZrString(ZrRootClassName)) continue;
      ZrString className, schema;
      // A qualified name carries the schema of another sub-dictionary. It is split into class and
      // schema; an unqualified one is looked up as it stands in the class's own sub-dictionary.
      const bool qualified = SplitClassName(baseName, className, schema) == 0;
      // The base's description: through the link, else by its name.
      ZrMetaType* base = inherit->GetBaseHandle() != nullptr ? inherit->GetBaseHandle()->GetClassDesc() : nullptr;
      if (base == nullptr) {
        ZrClassDict* owner = sub;
        if (qualified && GetDictionaryByName(schema, owner) < 0) owner = nullptr;
        ZrMetaTypeHandle* named = nullptr;
        if (owner != nullptr && owner->GetClassDesc(named, qualified ? className : baseName) == 0 && named != nullptr)
          base = named->GetClassPtr(error, 1);
      }
      // A base that no dictionary of the master holds comes from the stored
      // descriptions of a sub-dictionary: the rebuild is refused with the
      // answer of a broken expectation, without the assertion.
      if (base == nullptr) return kBrokenExpectation;
      // Stays 0 for an unqualified base that is no user class, matching the number under which
      // BuildMapping enters such classes.
      short baseDictId = 0;
      if (qualified) {
        if (baseDirectory_.GetNumber(ZrString(), schema, baseDictId) < 0 || baseDictId == kUnlisted)
          return ERR_ZR_UNKNOWN_SCHEMA;
      } else if (sub->UserClass(base) != 0) {
        continue;  // a base in the same sub-dictionary, which links it itself
      }
      ZrClassMappingEntry* baseEntry = nullptr;
      // BuildMapping has just entered every class it could load, so a base without an entry means
      // that mapping and dictionaries disagree, and the rebuild stops.
      if (mapping_.FindByLocalId(base->GetClassId(), static_cast<unsigned short>(baseDictId), baseEntry) != 0 ||
          baseEntry == nullptr)
        return ERR_ZR_CLASS_MAP_CORRUPT;
      baseEntry->AppendDerivedId(entry->GetUniqueId());
    }
  }
  // Every class takes its derived classes again.
  for (uint32_t position = 0; mapping_.GetEntry(position, entry) == 0; ++position) {
    ZrMetaTypeHandle* handle = nullptr;
    // An entry whose unique id leads to no handle is passed over here and does not fail the
    // rebuild.
    if (FindHandle(handle, entry->GetUniqueId()) != 0 || handle == nullptr) continue;
    int error = 0;
    if (ZrMetaType* desc = handle->GetClassPtr(error, 1)) desc->Activate();
  }
  return 0;
}

// An import takes over the version information, versions and logs of the first sub-dictionary
// unchanged. Otherwise the master gets a revision of its own, built from countRevision or from the
// logs of the sub-dictionaries, and the directory records the current version of each of them.
int ZrMasterDict::UpdateVersions(bool import, bool countRevision) {
  // 1.
  if (import) {
    ZrClassDict* first = nullptr;
    int result = FirstDictionary(first);
    if (result < 0) return result;
    ZrAdmin* theirs = first->GetAdmin();
    if (theirs == nullptr || admin_ == nullptr) return ERR_ZR_NOT_OPEN;
    ZrDictVersInfo info;
    result = theirs->GetDictVersInfo(info);
    if (result >= 0) result = admin_->SetDictVersInfo(info);
    // The update reads the directory again: the entry's name is copied.
    ZrDirectoryEntry* listed = nullptr;
    if (result >= 0) result = baseDirectory_.GetByOffset(0, listed);
    const ZrString name = result >= 0 ? listed->GetName() : ZrString();
    if (result >= 0) result = baseDirectory_.UpdateDictVersInfo(ZrString(), name, info, this);
    unsigned short a = 0, b = 0, c = 0;
    if (result >= 0) result = theirs->GetVersions(a, b, c);
    ZrRevisionLogs revisions;
    ZrUpdateLogs updates;
    if (result >= 0) result = theirs->GetRevision(0, revisions, updates);
    if (result >= 0) result = admin_->SetVersions(a, b, c, &revisions, &updates);
    return result < 0 ? result : 0;
  }
  if (admin_ == nullptr) return ERR_ZR_NOT_OPEN;
  // 2.
  unsigned short first = 0, second = 0, revision = 0;
  int result = admin_->GetVersions(first, second, revision);
  if (result < 0) return result;
  // Kept to 16 bits, so the revision after 65535 is 0.
  const uint16_t next = static_cast<uint16_t>(revision + 1);
  ZrRevisionLog record;
  record.time.Now();
  record.revision = next;
  record.previous = revision;
  record.second = countRevision ? ZR_REV_CLASS_CHANGED : 0;
  // 3.
  ZrUpdateLogs collected;
  for (short offset = 0;; ++offset) {
    ZrClassDict* sub = nullptr;
    result = GetDictionaryByOffset(offset, sub);
    if (result < 0) break;
    ZrDirectoryEntry* listed = nullptr;
    result = baseDirectory_.GetByOffset(offset, listed);
    if (result < 0 || listed == nullptr) break;
    // The update reads the directory again: the entry's fields are copied.
    const short dictId = listed->GetNumber();
    const ZrString name = listed->GetName();
    ZrDictVersInfo recorded;
    // Must be read before the update below overwrites it: the recorded version is the point from
    // which the sub-dictionary's log is still new to the master.
    result = baseDirectory_.GetDictVersInfo(ZrString(), name, recorded);
    ZrDictVersInfo current;
    if (result >= 0) result = sub->GetDictVersInfo(current);
    if (result >= 0) result = baseDirectory_.UpdateDictVersInfo(ZrString(), name, current, this);
    if (result < 0) break;
    // When the change is the master's own, only the recorded versions are refreshed and no update
    // entries are collected.
    if (countRevision || sub->GetAdmin() == nullptr) continue;
    ZrRevisionLogs revisions;
    ZrUpdateLogs updates;
    // Starts one past the recorded version: with 5 recorded, the logs from revision 6 on are asked
    // for.
    result = sub->GetAdmin()->GetRevision(static_cast<unsigned short>(recorded.version1 + 1), revisions, updates);
    if (result < 0) break;
    for (const ZrRevisionLog& log : revisions.entries) record.second |= log.second;
    for (const ZrUpdateLogEntry& update : updates.entries) {
      ZrUpdateLogEntry copy = update;
      ZrClassMappingEntry* mapped = nullptr;
      // Same rule as in BuildMapping: numbers of user classes are looked up under their
      // sub-dictionary, all others under 0.
      const unsigned short owner = IsUserClassNumber(update.classNumber) ? static_cast<unsigned short>(dictId) : 0;
      if (mapping_.FindByLocalIdNoVers(update.classNumber, owner, mapped) == 0 && mapped != nullptr) {
        // The sub-dictionary logged its local number; the master's log names classes by unique
        // number. An update without a mapping entry keeps the number it has.
        copy.classNumber = mapped->GetUniqueId().number;
        copy.classId.number = mapped->GetUniqueId().number;
      }
      copy.revision = static_cast<int16_t>(next);
      collected.Append(copy);
    }
  }
  // 4.
  if (result < 0 && result != ERR_ZR_NOT_ALLOWED) return result;
  // No kind of change was collected, so the master keeps its versions and no log is written,
  // although the directory has been refreshed.
  if (record.second == 0) return 0;
  // The change bits decide which version numbers move. From first 1, second 3 and revision 7, a
  // record with both bits set gives 2, 4 and 8; with 0x4 alone it gives 1, 4 and 8.
  if ((record.second & 0x4) != 0) ++second;
  if ((record.second & 0x2) != 0) ++first;
  result = admin_->SetVersionsWithLog(first, second, next, &record, &collected);
  return result < 0 ? result : 0;
}

// ---- Schema operations across the sub-dictionaries

int ZrMasterDict::AddDesc(ZrMetaType* desc, unsigned short& flags, int temporary, ZrConfig* config) {
  flags = 0;
  if (temporary == 0) return ERR_ZR_MASTER_DICT_CALL;
  if (desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  MTXChecker guard("ZrMasterDict::AddDesc", 1, this);
  ZrClassMappingEntry* entry = nullptr;
  const bool mapped = mapping_.FindByName(desc->GetName(), entry) == 0 && entry != nullptr;
  ZrClassDict* sub = nullptr;
  int result = mapped ? GetDictionaryById(static_cast<short>(entry->GetDictId()), sub) : FirstDictionary(sub);
  if (result < 0) return result;
  // The description has to be free of its present dictionary before the sub-dictionary takes it.
  desc->UnAssign();
  result = sub->AddDesc(desc, flags, temporary, config);
  if (mapped && result >= 0 && flags > 0) {
    ZrClassMappingEntry* added = nullptr;
    // The temporary version joins the mapping under the same sub-dictionary with its local id as
    // unique id. An entry that already exists is no failure.
    int kept = mapping_.AddEntry(desc->GetClassId(), entry->GetDictId(), desc->GetName(), kKeepLocalId, added);
    if (kept < 0 && kept != ERR_ZR_ENTRY_EXISTS) return kept;
  }
  return result;
}

// Links the sub-dictionaries in directory order and stops at the first failure, so later ones stay
// unlinked by this call. Each error list is cleared first, so that only errors of this run are
// handed on.
int ZrMasterDict::Link() {
  for (short offset = 0;; ++offset) {
    ZrClassDict* sub = nullptr;
    int result = GetDictionaryByOffset(offset, sub);
    if (result == ERR_ZR_NOT_ALLOWED) return 0;
    if (result < 0) return result;
    ZrLinkErrorMgr* errors = sub->GetLinkErrorMgr();
    if (errors == nullptr) return Broken("pErrorMgr != 0", __LINE__);
    errors->Clear();
    result = sub->Link();
    if (result < 0) {
      ZrLinkError* error = nullptr;
      for (int at = 0; errors->Get(error, at) == 0; ++at)
        if (error != nullptr) linkErrors_.Append(error);
      // The same error objects are now listed by the master, so the sub-dictionary's manager gives
      // up its hold on them.
      errors->DetachAll();
      return result;
    }
  }
}

// Makes the sub-dictionaries look like one list. currentOffset_ remembers which of them the last
// call ended in, so a step with ZrCURRENT depends on an earlier positioning call and on the
// sub-dictionary's own current position.
int ZrMasterDict::GetOfKind(ZrObject** out, const ZrClassId& kind, ZrSeekMode mode, short offset) {
  if (out == nullptr) return ERR_ZR_INVALID_PARAMETER;
  *out = nullptr;
  // 1.
  if (mode == ZrSTART) {
    currentOffset_ = 0;
  } else if (mode == ZrEND) {
    currentOffset_ = static_cast<int16_t>(GetNumDictionaries() - 1);
  } else if (offset < -1 || offset > 1) {
    return ERR_ZR_INVALID_PARAMETER;
  }
  ZrClassDict* sub = nullptr;
  // 2. A step from the current description; past the end of one
  // sub-dictionary the walk goes on at the first (or last) description of
  // the next (previous) one that holds any.
  if (mode == ZrCURRENT) {
    int result = GetDictionaryByOffset(currentOffset_, sub);
    if (result < 0) return result;
    result = sub->GetOfKind(out, kind, ZrCURRENT, offset);
    const bool forwards = offset > 0;
    while (result == ERR_ZR_NOT_ALLOWED) {
      currentOffset_ = static_cast<int16_t>(currentOffset_ + (forwards ? 1 : -1));
      result = GetDictionaryByOffset(currentOffset_, sub);
      if (result < 0) return result;
      result = sub->GetOfKind(out, kind, forwards ? ZrSTART : ZrEND, 0);
    }
    return result;
  }
  // 3. The offset counted across the sub-dictionaries.
  const bool forwards = mode == ZrSTART;
  for (;;) {
    int result = GetDictionaryByOffset(currentOffset_, sub);
    if (result < 0) return result;
    result = sub->GetOfKind(out, kind, mode, offset);
    if (result != ERR_ZR_NOT_ALLOWED) return result;
    short count = 0;
    ZrObject* seen = nullptr;
    // Counts the descriptions of this sub-dictionary to take them off the offset. From the start
    // with offset 5 and 3 found here, the next one is asked for offset 2; from the end, -4 becomes
    // -1 for the previous one. The count moves that sub-dictionary's current position.
    for (result = sub->GetOfKind(&seen, kind, mode, 0); result == 0;
         result = sub->GetOfKind(&seen, kind, ZrCURRENT, forwards ? 1 : -1))
      ++count;
    if (result != ERR_ZR_NOT_ALLOWED) return result;
    offset = static_cast<short>(forwards ? offset - count : offset + count);
    currentOffset_ = static_cast<int16_t>(currentOffset_ + (forwards ? 1 : -1));
  }
}

// A qualified name leads through its schema to the sub-dictionary, which is asked with the bare
// class name. An unqualified one is found through the mapping. A name that can be neither split
// nor taken as unqualified is answered as not found.
int ZrMasterDict::GetAliasClassName(const ZrString& name, const ZrString& key, ZrString& alias) {
  ZrString className, schema;
  int split = SplitClassName(name, className, schema);
  ZrClassDict* sub = nullptr;
  if (split == 0) {
    int found = GetDictionaryByName(schema, sub);
    if (found < 0) return found;
    return sub->GetAliasClassName(className, key, alias);
  }
  if (split != ERR_ZR_NOT_QUALIFIED) return ERR_ZR_INDEX_VALUE_NOT_FOUND;
  ZrClassMappingEntry* entry = nullptr;
  if (mapping_.FindByName(name, entry) != 0 || entry == nullptr) return ERR_ZR_INDEX_VALUE_NOT_FOUND;
  int found = GetDictionaryById(static_cast<short>(entry->GetDictId()), sub);
  if (found < 0) return found;
  return sub->GetAliasClassName(name, key, alias);
}

// Reads the derived ids that LinkDerivedClasses recorded and appends their handles to the class.
// The ids are unique ids of the master, so they are resolved through the master's GetHandle and
// not through the class's own dictionary.
int ZrMasterDict::AppendDerivedClasses(ZrMetaClass* cls) {
  if (cls == nullptr) return Broken("pMetaClass != 0", __LINE__);
  ZrClassDict* dict = cls->GetDictionary();
  if (dict == nullptr) return Broken("pDict != 0", __LINE__);
  short dictId = 0;
  if (dict->UserClass(cls) != 0) {
    if (baseDirectory_.GetNumber(ZrString(), dict->GetLogicalName(), dictId) < 0 || dictId == kUnlisted)
      return ERR_ZR_UNKNOWN_SCHEMA;
  }
  ZrClassMappingEntry* entry = nullptr;
  int result = mapping_.FindByLocalId(cls->GetClassId(), static_cast<unsigned short>(dictId), entry);
  if (result != 0) return result;
  for (uint32_t at = 0; at < entry->NumDerivedIds(); ++at) {
    ZrClassId derivedId;
    entry->GetDerivedId(at, derivedId);
    ZrMetaTypeHandle* derived = nullptr;
    GetHandle(derived, derivedId);
    // The derived ids come from the stored mapping: one that names no
    // class ends the walk with the answer of a broken expectation, without
    // the assertion.
    if (derived == nullptr) return kBrokenExpectation;
    bool listed = false;
    ZrMetaTypeHandle* present = nullptr;
    // Handles already in the list are left out, so a second call for the same class adds nothing.
    for (long i = 0; !listed && cls->GetDerived(present, i) == 0; ++i) listed = present == derived;
    if (!listed) cls->AppendDerived(derived);
  }
  return 0;
}
