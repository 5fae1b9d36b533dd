// The dictionary's class name aliases: the two alias extents (by own class
// name and key, by alias name and key) made on first use, lookups in both
// directions answered from the extents' caches or by a search of their
// index, registering and removing aliases under the base's mutex, and the
// deletion of the aliases of a class that a modification deletes.
#include <memory>

#include "zraliasiter.h"
#include "zraliasset.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrclassalias.h"
#include "zrclassdict.h"
#include "zrerrcodes.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrtypemgr.h"

namespace {

// The state of the alias sets.
const unsigned short kAliasCreated = 0;
const unsigned short kAliasNotCreated = 1;
const unsigned short kAliasNoIndex = 2;

// The index prefixes that end a scan: own names, alias names.
const short kClassNamePrefix = 20;
const short kAliasNamePrefix = 50;
const unsigned short kExact = 16;

bool Equal(const ZrString& a, const ZrString& b) { return a.Compare(b, -1, kExact) == 0; }
bool SamePrefix(const ZrString& a, const ZrString& b, short n) { return a.Compare(b, n, kExact) == 0; }

ZrClassNameAlias* AsAlias(ZrObject* object) { return dynamic_cast<ZrClassNameAlias*>(object); }

// Which strings of an alias a set is sorted by and answers.
struct Direction {
  short prefix;
  const ZrString& (ZrClassNameAlias::*searched)() const;
  const ZrString& (ZrClassNameAlias::*answer)() const;
};
const Direction kByClassName = {kClassNamePrefix, &ZrClassNameAlias::GetClassName, &ZrClassNameAlias::GetAliasName};
const Direction kByAliasName = {kAliasNamePrefix, &ZrClassNameAlias::GetAliasName, &ZrClassNameAlias::GetClassName};

// Searches `set` for (first, key): the entry found or the one after it.
int SearchAt(ZrClassNameAliasAllSet* set, ZrObject*& found, ZrString& first, ZrString& key) {
  ZrSrchSpec spec[2];
  spec[0].type = kZrTypeString;
  spec[0].value = &first;
  spec[1].type = kZrTypeString;
  spec[1].value = &key;
  found = nullptr;
  return set->baseSearch(&found, spec, 1, 2, nullptr, nullptr);
}

// Walks from the searched position to the alias of (first, key): 0 with
// the alias in `match` (the caller releases it), -2026 when the scan
// leaves the entries the index prefix can hold, -2005 at the end, other
// errors of the set. Every other entry read is handed to `seen` and
// released.
template <typename Seen>
int Scan(ZrClassNameAliasAllSet* set, const Direction& way, ZrString& first, ZrString& key,
         ZrClassNameAlias*& match, Seen seen) {
  match = nullptr;
  ZrObject* object = nullptr;
  int result = SearchAt(set, object, first, key);
  if (result != 0 && result != ERR_ZR_INDEX_VALUE_NOT_FOUND) return result;
  for (;;) {
    if (object == nullptr) {
      result = set->baseGet(&object, 1, ZrCURRENT, nullptr, nullptr);
      if (result != 0) return result;
      if (object == nullptr) return ERR_ZR_NOT_ALLOWED;
    }
    ZrClassNameAlias* alias = AsAlias(object);
    if (alias != nullptr && Equal(alias->GetKey(), key)) {
      const ZrString& name = (alias->*way.searched)();
      if (Equal(name, first)) {
        match = alias;
        return 0;
      }
      if (!SamePrefix(name, first, way.prefix)) {
        set->ReleaseAlias(object);
        return ERR_ZR_INDEX_VALUE_NOT_FOUND;
      }
    }
    if (alias != nullptr) seen(*alias);
    set->ReleaseAlias(object);
    object = nullptr;
  }
}

}  // namespace

int ZrClassDict::MakeAliasAllSet(const ZrString& indexName, ZrClassNameAliasAllSet*& set) {
  set = new ZrClassNameAliasAllSet(this, nullptr);
  return set->SortByIndex(indexName, static_cast<ZrSortOp>(0));
}

int ZrClassDict::CreateAliasAllSets() {
  MTXChecker guard("ZrClassDict::CreateAliasAllSets", 1, this);
  if (aliasState_ != kAliasNotCreated) return 0;
  // In communication mode 2 the thread's transaction stays out of it.
  ZrRoot* root = ZrBase::ZARN();
  const bool clear = GetCommMode() == static_cast<ZrCommMode>(2) && root != nullptr;
  ZrTransaction* saved = clear ? root->SetCurrentTransaction(nullptr) : nullptr;
  int result = MakeAliasAllSet(ZrString("ZrCNAaliasNameIdx"), aliasesByAlias_);
  if (result == 0) result = MakeAliasAllSet(ZrString("ZrCNAzarnNameIdx"), aliasesBySystem_);
  if (clear) root->SetCurrentTransaction(saved);
  if (result != 0) {
    DeleteAliasAllSets();
    if (result == ERR_ZR_NO_INDEX) aliasState_ = kAliasNoIndex;
    return result;
  }
  aliasState_ = kAliasCreated;
  return 0;
}

void ZrClassDict::DeleteAliasAllSets() {
  delete aliasesByAlias_;
  aliasesByAlias_ = nullptr;
  delete aliasesBySystem_;
  aliasesBySystem_ = nullptr;
  aliasState_ = kAliasNotCreated;
}

namespace {

// The lookup in one direction (steps 2 to 6).
int LookUpAlias(const ZrBase* dict, ZrClassNameAliasAllSet* set, const Direction& way, const ZrString& first,
                const ZrString& key, ZrString& out) {
  bool miss = false;
  if (set->LookUp(first, key, out, miss) == 0) return miss ? ERR_ZR_INDEX_VALUE_NOT_FOUND : 0;
  ZrString mappedFirst;
  ZrString mappedKey;
  mappedFirst.CopyMapped(first, 0, -1);
  mappedKey.CopyMapped(key, 0, -1);
  // The dictionary's reader lock before the set's section: the scan reads
  // the set under it, and a registration holds the writer lock while it
  // looks up.
  MTXChecker reader("ZrClassDict::LookUpAlias", 0, dict);
  set->BeginCriticalSection();
  ZrClassNameAlias* match = nullptr;
  int result = Scan(set, way, mappedFirst, mappedKey, match, [&](ZrClassNameAlias& seen) {
    const ZrString answer = (seen.*way.answer)();
    set->Insert((seen.*way.searched)(), seen.GetKey(), &answer);
  });
  if (result == 0) {
    out = (match->*way.answer)();
    set->ReleaseAlias(match);
    set->Insert(first, key, &out);
  } else if (result == ERR_ZR_INDEX_VALUE_NOT_FOUND || result == ERR_ZR_NOT_ALLOWED) {
    set->Insert(first, key, nullptr);
  }
  set->EndCriticalSection();
  return result == ERR_ZR_NOT_ALLOWED ? ERR_ZR_INDEX_VALUE_NOT_FOUND : result;
}

}  // namespace

int ZrClassDict::GetAliasClassName(const ZrString& name, const ZrString& key, ZrString& alias) {
  if (aliasState_ == kAliasNotCreated) {
    int result = CreateAliasAllSets();
    if (result != 0 && result != ERR_ZR_NO_INDEX) return result;
  }
  if (aliasState_ != kAliasCreated) return ERR_ZR_INDEX_VALUE_NOT_FOUND;
  return LookUpAlias(this, aliasesBySystem_, kByClassName, name, key, alias);
}

int ZrClassDict::GetZARNClassName(const ZrString& alias, const ZrString& key, ZrString& name) {
  if (aliasState_ == kAliasNotCreated) {
    int result = CreateAliasAllSets();
    if (result != 0 && result != ERR_ZR_NO_INDEX) return result;
  }
  if (aliasState_ != kAliasCreated) return ERR_ZR_INDEX_VALUE_NOT_FOUND;
  return LookUpAlias(this, aliasesByAlias_, kByAliasName, alias, key, name);
}

int ZrClassDict::RegisterAliasClassName(const ZrString& name, const ZrString& key, const ZrString& alias) {
  if (aliasState_ == kAliasNotCreated) {
    int result = CreateAliasAllSets();
    if (result != 0) return result;
  }
  if (aliasState_ != kAliasCreated) return ERR_ZR_INDEX_VALUE_NOT_FOUND;
  MTXChecker guard("ZrClassDict::RegisterClassNameAlias", 1, this);
  ZrString existing;
  if (GetAliasClassName(name, key, existing) == 0 || GetZARNClassName(alias, key, existing) == 0)
    return ERR_ZR_UNIQUE_KEY;
  auto* object = new ZrClassNameAlias;
  object->SetClassName(name);
  object->SetKey(key);
  object->SetAliasName(alias);
  int result = aliasesBySystem_->StoreAlias(object);
  aliasesBySystem_->ReleaseAlias(object);
  // The misses the collision check has just cached are no longer true.
  aliasesBySystem_->Remove(name, key);
  aliasesByAlias_->Remove(alias, key);
  return result;
}

int ZrClassDict::RemoveAliasClassName(const ZrString& alias, const ZrString& key) {
  if (aliasState_ == kAliasNotCreated) {
    int result = CreateAliasAllSets();
    if (result != 0) return result;
  }
  if (aliasState_ != kAliasCreated) return ERR_ZR_INDEX_VALUE_NOT_FOUND;
  MTXChecker guard("ZrClassDict::RemoveClassNameAlias", 1, this);
  ZrString searchedAlias = alias;
  ZrString searchedKey = key;
  ZrClassNameAlias* match = nullptr;
  int result = Scan(aliasesByAlias_, kByAliasName, searchedAlias, searchedKey, match, [](ZrClassNameAlias&) {});
  if (result != 0) return result == ERR_ZR_NOT_ALLOWED ? ERR_ZR_INDEX_VALUE_NOT_FOUND : result;
  const ZrString className = match->GetClassName();
  result = aliasesByAlias_->DeleteAlias(match);
  aliasesByAlias_->Remove(alias, key);
  aliasesBySystem_->Remove(className, key);
  aliasesByAlias_->ReleaseAlias(match);
  return result;
}

int ZrClassDict::DeleteClassAliases(ZrMetaClass* cls) {
  if (aliasState_ == kAliasNotCreated) {
    int result = CreateAliasAllSets();
    if (result != 0 && result != ERR_ZR_NO_INDEX) return result;
  }
  if (aliasState_ != kAliasCreated) return 0;
  MTXChecker guard("ZrClassDict::DeleteClassAliases", 1, this);
  // The iterator's result holds the aliases; each is deleted and released.
  ZrClassDictAliasIterator aliases(cls, aliasesBySystem_);
  int result = 0;
  for (long position = 0; result >= 0; ++position) {
    ZrClassNameAlias* alias = nullptr;
    result = aliases.Get(alias, position, ZrSTART, nullptr, nullptr);
    if (result < 0 || alias == nullptr) break;
    result = aliasesBySystem_->DeleteAlias(alias);
    aliasesBySystem_->ReleaseAlias(alias);
  }
  // Both caches may answer with the aliases just deleted.
  aliasesBySystem_->ClearCache();
  aliasesByAlias_->ClearCache();
  return result == ERR_ZR_NOT_ALLOWED ? 0 : result;
}
