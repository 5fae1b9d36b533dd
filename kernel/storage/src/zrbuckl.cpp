// The bucket of a class and the local bucket's index list: filling it from
// the database's index description list (or from the class's index
// descriptions), opening the all-set and member indexes in their services
// on demand, and closing them again.
#include "zrbuckl.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "zradmin.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrcomregmgr.h"
#include "zrfactab.h"
#include "zridxdesc.h"
#include "zridxserv.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrloadmod.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrthrmgr.h"
#include "zrtrares.h"

namespace {

const int kNoIndex = -2020;
const int kIncomplete = -5132;
const int kNoService = -5103;
const int kNoClassDesc = -2092;
const int kNotSupported = -2999;
// Class attributes: the class keeps no extent; its indexes are found from
// the root class.
const uint16_t kAttrNoExtent = 0x4;
const uint16_t kAttrFromRoot = 0x80;
const char kAllSetName[] = "ZrObjId";
const char kDictAllSetFormat[] = "_%05d_%s";
const char kMemberIndexFormat[] = "%05d_%s";
// Stored lengths of the data: a class identifier in the all-set, a
// reference in a member index.
const uint16_t kAllSetDataLength = 4;
const uint16_t kMemberDataLength = 14;
const uint16_t kRootCacheCount = 200;
const uint16_t kAllSetCacheCount = 50;
const uint16_t kMemberCacheCount = 100;
const char kTypeObjId = 15;

// Holds critical section 7 when `enter` is set and the base has a thread
// manager.
class IndexListSection {
 public:
  IndexListSection(ZrBase* base, bool enter, const char* label)
      : manager_(enter && base != nullptr ? base->ThreadMgr() : nullptr), label_(label) {
    if (manager_ != nullptr) manager_->BeginCriticalSection(ZrThreadMgr::ZrCSLBucketIndex, label_);
  }
  ~IndexListSection() {
    if (manager_ != nullptr) manager_->EndCriticalSection(ZrThreadMgr::ZrCSLBucketIndex, label_);
  }
  IndexListSection(const IndexListSection&) = delete;
  IndexListSection& operator=(const IndexListSection&) = delete;

 private:
  ZrThreadMgr* manager_;
  const char* label_;
};

bool Disabled(const ZrBkIdxSpecEntry* entry) {
  return entry->GetDescription() != nullptr && entry->GetDescription()->GetState() == ZrDBIdxDescEntry::kDisabled;
}

const char* Text(const ZrString& text) { return text.StrGet() != nullptr ? text.StrGet() : ""; }

}  // namespace

// ---- ZrBucket

ZrBucket::ZrBucket(ZrMetaPersClass* desc, ZrBase* base)
    : ZrComReg(base, kRegistration), handle_(desc != nullptr ? desc->GetOwnHandle() : nullptr) {
  ResolveMasterCurrent(desc);
}

// A database of a master dictionary: the class's current description is
// asked of the sub-dictionary that owns the class now, while the bucket is
// made (its makers hold no object space), and kept. Loads ask the bucket
// while holding the object space, where the master's mutex and a
// sub-dictionary's lookup (which may ask the master for derived classes)
// must not be taken.
void ZrBucket::ResolveMasterCurrent(ZrMetaPersClass* desc) {
  masterCurrent_ = nullptr;
  if (desc == nullptr || handle_ == nullptr) return;
  ZrClassDict* dictionary = registeredBase_ != nullptr ? registeredBase_->GetDictionary() : nullptr;
  if (dictionary == nullptr || dictionary->IsMasterDict() == 0) return;
  ZrClassDict* owner = handle_->GetDictionary();
  if (owner == nullptr || owner->IsMasterDict() != 0) return;
  ZrMetaType* current = nullptr;
  if (owner->GetDesc(current, static_cast<unsigned long>(desc->GetClassId().number)) != 0 || current == nullptr)
    return;
  ZrMetaPersClass* persistent = current->Cast2ZrMetaPersClass();
  if (persistent != nullptr && persistent->GetClassId().number == desc->GetClassId().number)
    masterCurrent_ = persistent->GetOwnHandle();
}

ZrMetaPersClass* ZrBucket::DescOf(ZrMetaTypeHandle* handle) {
  if (handle == nullptr) return nullptr;
  int error = 0;
  ZrMetaType* type = handle->GetClassPtr(error, 0);
  if (type == nullptr) type = handle->GetClassDesc();
  return type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
}

ZrBucket::~ZrBucket() = default;
unsigned short ZrBucket::IsIndexOpened(int16_t) { return 1; }
int ZrBucket::Lookup() { return kNotSupported; }
int ZrBucket::CloseIndexes() { return 0; }
int ZrBucket::StoreObject() { return kNotSupported; }
int ZrBucket::DeleteObject() { return kNotSupported; }
int ZrBucket::GetObject() { return kNotSupported; }
int ZrBucket::SearchExtent() { return kNotSupported; }
int ZrBucket::Query(ZrBucketCru*, const ZrClassId&, ZrQuery*, const ZrClassId&, const ZrLockSpec*, const ZrWatchSpec*,
                    ZrLList*, ZrTransactionResource*) {
  return kNotSupported;
}
int ZrBucket::SubQuery(ZrLList*, const ZrClassId&, ZrQuery*, const ZrClassId&, const ZrLockSpec*, const ZrWatchSpec*,
                       ZrLList*, ZrTransactionResource*) {
  return kNotSupported;
}
// The class description's own index paths, in their order: a bucket
// without an index service of its own (a server's) numbers its indexes as
// the dictionary does.
int ZrBucket::FindIndexForMember(const ZrString& name, unsigned short byIndexName, int16_t& indexNumber) {
  indexNumber = -1;
  ZrMetaType* type = handle_ != nullptr ? handle_->GetClassDesc() : nullptr;
  ZrMetaPersClass* desc = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
  if (desc == nullptr) return kNoIndex;
  if (desc->GetLinkState() != 2) {
    int error = 0;
    handle_->GetClassPtr(error, 3);
  }
  ZrIndexMP* path = nullptr;
  for (long i = 0; desc->GetIndexMP(path, i) == 0 && path != nullptr; ++i) {
    ZrIdxEntry* key = path->GetIdxEntry();
    if (key == nullptr || path->GetClass() != desc) continue;
    ZrIdxMemberEntry* member = byIndexName != 0 ? nullptr : key->cast2ZrIdxMemberEntry();
    const bool match = byIndexName != 0 ? std::strcmp(Text(key->GetIndexName()), Text(name)) == 0
                                        : member != nullptr && std::strcmp(Text(member->GetMemberName()), Text(name)) == 0;
    if (!match) continue;
    indexNumber = path->GetLogicalIndexNumber();
    return 0;
  }
  return kNoIndex;
}
int ZrBucket::Lookup(ZrBucketCru*, int16_t, ZrSearchCriteria*, uint32_t, ZrRef*) { return kNotSupported; }
int ZrBucket::SearchCursor(ZrBucketCru*, int16_t, ZrSrchSpec*, short, unsigned short, ZrRef& found,
                           const ZrLockSpec*) {
  found = ZrRef();
  return kNotSupported;
}
int ZrBucket::SearchIndex(ZrBucketCru*, short, unsigned long, const void*, ZrRef* result) {
  if (result != nullptr) *result = ZrRef();
  return kNotSupported;
}
int ZrBucket::SelectRange(ZrBucketCru*, const ZrClassId&, ZrSrchSpec*, ZrSrchSpec*, unsigned short, unsigned short,
                          short) {
  return kNotSupported;
}

int ZrBucket::ConvertClass(ZrAllSet*) { return kNotSupported; }

int ZrBucket::ConvertObject(ZrTransactionResource*, ZrRef&, ZrMetaPersClass*) { return kNotSupported; }

int ZrBucket::ConvertFootPrints(ZrFootPrintList*) { return kNotSupported; }

int ZrBucket::CheckOutObject(ZrRef&, const ZrLockSpec*, const ZrString&) { return kNotSupported; }

int ZrBucket::UnCheck(ZrFootPrintList*, const ZrLockSpec*, const ZrCheckOutRecord*) { return kNotSupported; }

int ZrBucket::RestorePersistentLock(ZrTransactionResource*, ZrRef&, ZrPersClassBuffer*, ZrObjDesc*, const ZrLockSpec*,
                                    unsigned short& notLocked) {
  notLocked = 1;
  return kNotSupported;
}

ZrMetaPersClass* ZrBucket::OwnClass(ZrMetaType*& type) const {
  type = handle_ != nullptr ? handle_->GetClassDesc() : nullptr;
  return type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
}

bool ZrBucket::HoldsClassNumber(uint16_t number) const {
  ZrMetaType* type = nullptr;
  ZrMetaPersClass* own = OwnClass(type);
  return own != nullptr && own->GetDatabaseClassId().number == number;
}

int ZrBucket::GetClassDesc(const ZrClassId& classId, ZrMetaPersClass*& desc, unsigned short exactVersion) {
  desc = nullptr;
  ZrMetaType* type = nullptr;
  ZrMetaPersClass* own = OwnClass(type);
  if (own == nullptr || own->GetDatabaseClassId().number != classId.number) return kNoClassDesc;
  if (exactVersion != 0 && own->GetClassId().version != classId.version) {
    ZrClassDict* dictionary = registeredBase_ != nullptr ? registeredBase_->GetDictionary() : nullptr;
    if (dictionary == nullptr) return kNoClassDesc;
    // The dictionary's description of exactly that version; its GetDesc
    // with a class id would answer the current one.
    ZrMetaType* exact = nullptr;
    int result = dictionary->FindDesc(exact, classId);
    if (result != 0) return result;
    desc = exact != nullptr ? exact->Cast2ZrMetaPersClass() : nullptr;
    return desc != nullptr ? 0 : kNoClassDesc;
  }
  // The buckets of a database are opened with the oldest version of each
  // class; objects are loaded, converted and stored in the class's current
  // version, which the dictionary names. A master dictionary is not asked:
  // its lookup takes the master's mutex, which callers here may only take
  // before the object space they hold; the current description resolved
  // when the bucket was made stands for it.
  ZrClassDict* dictionary = registeredBase_ != nullptr ? registeredBase_->GetDictionary() : nullptr;
  if (dictionary != nullptr && dictionary->IsMasterDict() != 0) {
    ZrMetaPersClass* current = exactVersion == 0 ? DescOf(masterCurrent_) : nullptr;
    desc = current != nullptr ? current : own;
    return 0;
  }
  ZrMetaType* current = nullptr;
  if (exactVersion == 0 && dictionary != nullptr && dictionary->GetDesc(current, classId.number) == 0 &&
      current != nullptr && current != type) {
    ZrMetaPersClass* persistent = current->Cast2ZrMetaPersClass();
    if (persistent != nullptr && persistent->GetClassId().number == own->GetClassId().number) {
      desc = persistent;
      return 0;
    }
  }
  desc = own;
  return 0;
}

// ---- ZrLocalBucket

ZrLocalBucket::ZrLocalBucket(ZrMetaPersClass* desc, ZrBase* base)
    : ZrBucket(desc, base), unhandled_(handle_ == nullptr ? desc : nullptr) {
  ZrAdmin* admin = Admin();
  if (admin != nullptr && desc != nullptr) {
    ZrClassId id = desc->GetDatabaseClassId();
    admin->GenIXFileName(id, indexFileName_);
  }
  InitBkIdxSpecs(0);
  if (Register() == 0 && registrationNumber_ != 0) MakeServedBucket();
}

ZrLocalBucket::~ZrLocalBucket() {
  // Unregistered first: a request still serving the bucket ends before
  // any of it goes.
  UnRegister();
  DeinitBkIdxSpecs(0);
  delete servBucket_;
}

void ZrLocalBucket::GetName1(ZrString& name) { name = indexFileName_; }

ZrAdmin* ZrLocalBucket::Admin() const { return registeredBase_ != nullptr ? registeredBase_->GetAdmin() : nullptr; }

int ZrLocalBucket::OpenIndexTree() { return 0; }

unsigned short ZrLocalBucket::IsIndexOpened(int16_t indexNumber) {
  ZrBkIdxSpecEntry* entry = GetIdxSpec(indexNumber);
  ZrIndexSpec* spec = entry != nullptr ? entry->GetIndexSpec() : nullptr;
  if (spec == nullptr || spec->GetService() == nullptr) return 0;
  return spec->GetService()->IsIndexOpen(spec);
}

int ZrLocalBucket::GetClassDesc(const ZrClassId& classId, ZrMetaPersClass*& desc, unsigned short exactVersion) {
  return ZrBucket::GetClassDesc(classId, desc, exactVersion);
}

namespace {
bool SameId(const ZrClassId& a, const ZrClassId& b) { return a.number == b.number && a.version == b.version; }
}  // namespace

int ZrLocalBucket::GetClassDesc(const ZrRef& ref, ZrMetaPersClass*& desc, unsigned short byVersion) {
  if ((desc == nullptr || !SameId(desc->GetDatabaseClassId(), ref.classId)) && handle_ != nullptr) {
    ZrMetaType* type = handle_->GetClassDesc();
    desc = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
  }
  if (desc == nullptr || !SameId(desc->GetDatabaseClassId(), ref.classId)) {
    ZrClassDict* dictionary = registeredBase_ != nullptr ? registeredBase_->GetDictionary() : nullptr;
    ZrMetaType* type = nullptr;
    if (byVersion != 0) {
      if (dictionary == nullptr || dictionary->FindDesc(type, ref.classId) != 0) type = nullptr;
      desc = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
    } else if (desc == nullptr || desc->GetDatabaseClassId().number != ref.classId.number) {
      if (dictionary == nullptr || dictionary->GetDesc(type, static_cast<unsigned long>(ref.classId.number)) != 0)
        type = nullptr;
      desc = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
    }
  }
  // A purged class version or a damaged record header reaches here: the
  // caller gets an error instead of a stop of the process.
  return desc != nullptr ? 0 : kNoClassDesc;
}

int ZrLocalBucket::AddNewEntry(ZrDBIdxDescEntry* description, ZrDBIdxDescList* list) {
  if (list != nullptr) {
    int result = list->Adopt(description);
    if (result != 0) {
      delete description;
      return result;
    }
    return indexes_.Append(ZrBkIdxSpecEntry(description));
  }
  ZrBkIdxSpecEntry owner(ZrBkIdxSpecEntry::kOwnsDescription);
  *owner.GetDescription() = *description;
  delete description;
  return indexes_.Append(owner);
}

int ZrLocalBucket::InitBkIdxSpecs(unsigned short lock) {
  ZrMetaPersClass* const classDesc = GetDesc();
  if (classDesc == nullptr || indexes_.GetNum() != 0) return 0;
  ZrAdmin* admin = Admin();
  ZrDBIdxDescList* list = admin != nullptr ? admin->GetDBIdxDescList() : nullptr;
  IndexListSection section(registeredBase_, list != nullptr || lock != 0, "ZrLocalBucket::InitBkIdxSpecs");
  const uint32_t number = classDesc->GetDatabaseClassId().number;
  const bool noExtent = (classDesc->GetClassAttributes() & kAttrNoExtent) != 0;
  if (list != nullptr) {
    uint32_t position = 0;
    list->Find(number, ZrString(""), position);
    ZrDBIdxDescEntry* first = list->Element(position);
    if (first != nullptr && first->GetClassNumber() == number) {
      for (ZrDBIdxDescEntry* e = first; e != nullptr && e->GetClassNumber() == number; e = list->Element(++position)) {
        int result = indexes_.Append(ZrBkIdxSpecEntry(e));
        if (result != 0) return result;
      }
      return 0;
    }
  }
  if (!noExtent) {
    auto* allSet = new ZrDBIdxDescEntry;
    allSet->SetClassNumber(number);
    allSet->SetUnique(1);
    int result = AddNewEntry(allSet, list);
    if (result != 0) return result;
  }
  ZrIndexDesc* index = nullptr;
  for (long i = 0; classDesc->GetIdxDesc(index, i, ZrSTART) == 0 && index != nullptr; ++i) {
    ZrIdxDesc* definition = index->GetDesc();
    ZrIdxEntry* key = nullptr;
    if (definition == nullptr || definition->GetIdxEntry(key) != 0 || key == nullptr) continue;
    uint32_t position = 0;
    if (list != nullptr && list->Find(number, index->GetIndexName(), position) == 0) {
      int result = indexes_.Append(ZrBkIdxSpecEntry(list->Element(position)));
      if (result != 0) return result;
      continue;
    }
    auto* description = new ZrDBIdxDescEntry;
    description->SetClassNumber(number);
    description->SetUnique(key->IsUnique());
    description->SetIndexName(index->GetIndexName());
    // The default service is kept as an empty name.
    if (std::strcmp(Text(definition->GetServiceName()), ZR_DEFAULT_INDEX_SERVICE) != 0)
      description->SetServiceName(definition->GetServiceName());
    int result = AddNewEntry(description, list);
    if (result != 0) return result;
  }
  return 0;
}

void ZrLocalBucket::DeinitBkIdxSpecs(unsigned short lock) {
  IndexListSection section(registeredBase_, lock != 0, "ZrLocalBucket::DeinitBkIdxSpecs");
  ForgetAllSetFailure();
  indexes_.Clear();
}

ZrBkIdxSpecEntry* ZrLocalBucket::GetIdxSpec(int16_t indexNumber) {
  uint32_t position = 0;
  return indexes_.Find(indexNumber < 0 ? static_cast<int16_t>(0) : indexNumber, position);
}

namespace {

// The entry of the all-set before it took its number: the one without a
// name. Asked at every store while the all-set is not open, so the name is
// made once (and kept to the end of the process).
ZrBkIdxSpecEntry* UnnumberedAllSet(ZrBkIdxSpecList& indexes) {
  static const ZrString* const unnamed = new ZrString("");
  uint32_t position = 0;
  return indexes.Find(*unnamed, position);
}

}  // namespace

ZrBkIdxSpecEntry* ZrLocalBucket::AllSetEntry() {
  uint32_t position = 0;
  ZrBkIdxSpecEntry* entry = indexes_.Find(static_cast<int16_t>(0), position);
  return entry != nullptr ? entry : UnnumberedAllSet(indexes_);
}

int ZrLocalBucket::RememberedAllSetFailure() const {
  const uint32_t epoch = allSetMissingEpoch_.load(std::memory_order_acquire);
  if (epoch == 0 || epoch != ZrModuleEpoch() + 1) return 0;
  if (allSetMissingRoot_.load(std::memory_order_relaxed) != ZrBase::ZARN()) return 0;
  return allSetMissingResult_.load(std::memory_order_relaxed);
}

ZrIndexSpec* ZrLocalBucket::GetIdxSpecs(int16_t indexNumber, ZrBkIdxSpecEntry*& entry, unsigned short open,
                                        int& error) {
  error = 0;
  if (indexNumber < 0) indexNumber = 0;
  if (indexNumber == 0 && open != 0) {
    // While the list holds the entries it held at the failure, the entry
    // remembered is the one a lookup of the all-set finds (only the
    // all-set's open numbers an entry 0, and it forgets the failure), so
    // the list is not searched.
    const int remembered = RememberedAllSetFailure();
    ZrBkIdxSpecEntry* const kept = allSetMissingEntry_.load(std::memory_order_relaxed);
    if (remembered != 0 && kept != nullptr && allSetMissingCount_.load(std::memory_order_relaxed) == indexes_.GetNum() &&
        kept->GetIndexSpec() == nullptr && !Disabled(kept)) {
      entry = kept;
      error = remembered;
      return nullptr;
    }
  }
  entry = GetIdxSpec(indexNumber);
  if (entry != nullptr && (entry->GetIndexSpec() != nullptr || Disabled(entry))) return entry->GetIndexSpec();
  if (open == 0) return entry != nullptr ? entry->GetIndexSpec() : nullptr;
  if (indexNumber == 0) {
    // An all-set that found no index service answers so again until a
    // service could have come (a module, service or configuration change).
    const int remembered = RememberedAllSetFailure();
    if (remembered != 0) {
      if (entry == nullptr && allSetMissingCount_.load(std::memory_order_relaxed) == indexes_.GetNum())
        entry = allSetMissingEntry_.load(std::memory_order_relaxed);
      if (entry == nullptr) entry = UnnumberedAllSet(indexes_);
      if (entry != nullptr && entry->GetIndexSpec() == nullptr && !Disabled(entry)) {
        error = remembered;
        return nullptr;
      }
    }
  }
  IndexListSection section(registeredBase_, true, "ZrLocalBucket::GetIdxSpecs");
  entry = GetIdxSpec(indexNumber);
  if (entry != nullptr && entry->GetIndexSpec() != nullptr) return entry->GetIndexSpec();
  if (indexNumber == 0) {
    // Index number 0 was just looked for under the section.
    if (entry == nullptr) entry = UnnumberedAllSet(indexes_);
    if (entry == nullptr) {
      error = kNoIndex;
      return nullptr;
    }
    error = OpenAllSet(0);
    if (error == kNoIndex) error = OpenAllSet(1);
  } else {
    ZrIndexMP* path = nullptr;
    error = GetIndexMP(path, indexNumber, 1);
    if (error != 0) return nullptr;
    ZrIdxEntry* key = path->GetIdxEntry();
    ZrString name = key != nullptr ? key->GetIndexName() : ZrString("");
    uint32_t position = 0;
    if (entry == nullptr) entry = indexes_.Find(name, position);
    if (entry == nullptr) {
      error = kNoIndex;
      return nullptr;
    }
    // The member path opens its index in the service the entry names, and
    // creates it when the database has none yet.
    error = path->Prepare(registeredBase_, this);
  }
  return error == 0 && entry != nullptr ? entry->GetIndexSpec() : nullptr;
}

namespace {

// The outermost base class of `cls` that has a class description (the
// class itself when it has no base).
ZrMetaPersClass* OutermostBase(ZrMetaPersClass* cls) {
  ZrMetaPersClass* outer = cls;
  for (int depth = 0; outer != nullptr && depth < 64; ++depth) {
    ZrInherit* inherit = nullptr;
    if (outer->GetInherit(inherit, 0, ZrSTART) != 0 || inherit == nullptr || inherit->GetBaseHandle() == nullptr) break;
    ZrMetaType* type = inherit->GetBaseHandle()->GetClassDesc();
    ZrMetaPersClass* base = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
    if (base == nullptr || base == outer) break;
    outer = base;
  }
  return outer;
}

}  // namespace

template <typename Match>
int ZrLocalBucket::FindIndexMP(ZrIndexMP*& path, unsigned short fromRoot, Match match) {
  ZrMetaPersClass* const classDesc = GetDesc();
  path = nullptr;
  if (classDesc == nullptr) return kNoIndex;
  // A description is prepared on its first use through its handle, and only
  // a prepared one holds its index paths: a class the dictionary left
  // unprepared (its system classes after a schema modification) is
  // prepared here first.
  ZrMetaTypeHandle* handle = classDesc->GetOwnHandle();
  if (classDesc->GetLinkState() != 2 && handle != nullptr) {
    int error = 0;
    handle->GetClassPtr(error, 3);
  }
  const bool last = fromRoot != 0 || (classDesc->GetClassAttributes() & kAttrFromRoot) != 0;
  // From the root the outermost base's list is searched for the last path
  // this class owns.
  ZrMetaPersClass* owner = last ? OutermostBase(classDesc) : classDesc;
  ZrIndexMP* candidate = nullptr;
  for (long i = 0; owner->GetIndexMP(candidate, i) == 0 && candidate != nullptr; ++i) {
    if (!match(candidate)) continue;
    if (!last) {
      path = candidate;
      return 0;
    }
    if (candidate->GetOwningClass() == classDesc) path = candidate;
  }
  // A base that lists no path of this class leaves the class's own list.
  if (path == nullptr && last && owner != classDesc) {
    for (long i = 0; classDesc->GetIndexMP(candidate, i) == 0 && candidate != nullptr; ++i)
      if (match(candidate) && candidate->GetOwningClass() == classDesc) path = candidate;
  }
  return path != nullptr ? 0 : kNoIndex;
}

int ZrLocalBucket::GetIndexMP(ZrIndexMP*& path, int16_t indexNumber, unsigned short fromRoot) {
  path = nullptr;
  if (indexNumber == -2 || indexNumber == 0) return kNoIndex;
  return FindIndexMP(path, fromRoot,
                     [indexNumber](ZrIndexMP* candidate) { return candidate->GetLogicalIndexNumber() == indexNumber; });
}

int ZrLocalBucket::GetIndexMP(ZrIndexMP*& path, const ZrString& indexName, unsigned short fromRoot) {
  return FindIndexMP(path, fromRoot, [&indexName](ZrIndexMP* candidate) {
    ZrIdxEntry* key = candidate->GetIdxEntry();
    return key != nullptr && std::strcmp(Text(key->GetIndexName()), Text(indexName)) == 0;
  });
}

int ZrLocalBucket::FindIndexForMember(const ZrString& name, unsigned short byIndexName, int16_t& indexNumber) {
  indexNumber = -1;
  ZrIndexMP* path = nullptr;
  int result = FindIndexMP(path, 0, [&](ZrIndexMP* candidate) {
    ZrIdxEntry* key = candidate->GetIdxEntry();
    if (key == nullptr) return false;
    if (byIndexName != 0) return std::strcmp(Text(key->GetIndexName()), Text(name)) == 0;
    ZrIdxMemberEntry* member = key->cast2ZrIdxMemberEntry();
    return member != nullptr && std::strcmp(Text(member->GetMemberName()), Text(name)) == 0;
  });
  if (result != 0 || path == nullptr) return kNoIndex;
  indexNumber = path->GetLogicalIndexNumber();
  return 0;
}

int ZrLocalBucket::GetLogicalIndexId(const ZrString& serviceIndexName, const ZrString& serviceName, int16_t& id) {
  ZrMetaPersClass* const classDesc = GetDesc();
  id = -1;
  const char* full = Text(serviceIndexName);
  // A name too short for the class number prefix names no index.
  if (classDesc == nullptr || std::strlen(full) < 6) return kNoIndex;
  const char* rest = full + 6;
  ZrIndexMP* path = nullptr;
  for (long i = 0; classDesc->GetIndexMP(path, i) == 0 && path != nullptr; ++i) {
    ZrIdxEntry* key = path->GetIdxEntry();
    // Paths taken over from a base walk this class once bound but stay
    // their owner's indexes.
    if (key == nullptr || path->GetOwningClass() != classDesc) continue;
    if (std::strcmp(Text(key->GetIndexName()), rest) != 0) continue;
    if (std::strcmp(Text(key->GetServiceName()), Text(serviceName)) != 0) continue;
    id = path->GetLogicalIndexNumber();
    return 0;
  }
  return kNoIndex;
}

uint32_t ZrLocalBucket::GetMaxKeyLength(int16_t indexNumber) {
  ZrBkIdxSpecEntry* entry = GetIdxSpec(indexNumber);
  ZrIndexSpec* spec = entry != nullptr ? entry->GetIndexSpec() : nullptr;
  if (spec == nullptr || spec->GetService() == nullptr) return ZR_BUCKET_DEFAULT_MAX_KEY;
  ZrIndexStatus* status = nullptr;
  uint32_t length = ZR_BUCKET_DEFAULT_MAX_KEY;
  if (spec->GetService()->GetStatus(spec, ZR_INDEX_STATUS_KEY_LAYOUT, status, nullptr) == 0) {
    auto* layout = dynamic_cast<ZrIndexKeyStatus*>(status);
    if (layout != nullptr) length = layout->maxKeyLength;
  }
  delete status;
  return length;
}

int ZrLocalBucket::RegisterIndexService(ZrTransactionResource* resource) {
  if (resource == nullptr && registeredBase_ != nullptr) resource = registeredBase_->CurrentTransactionResource();
  if (resource == nullptr) return 0;
  for (uint32_t i = 0; i < indexes_.GetNum(); ++i) {
    ZrBkIdxSpecEntry* entry = indexes_.Element(i);
    ZrIndexSpec* spec = entry != nullptr ? entry->GetIndexSpec() : nullptr;
    if (spec == nullptr || spec->GetService() == nullptr || spec->IsOpen() == 0) continue;
    int result = resource->AddIndexService(spec->GetService());
    if (result != 0) return result;
  }
  return 0;
}

int ZrLocalBucket::OpenIndexFile(unsigned short create) {
  IndexListSection section(registeredBase_, true, "ZrLocalBucket::OpenIndexFile");
  int result = OpenAllSet(create);
  return registeredBase_ != nullptr ? registeredBase_->MapInitialErrorCodes(result) : result;
}

int ZrLocalBucket::OpenAllSet(unsigned short create) {
  ZrMetaPersClass* const classDesc = GetDesc();
  if (classDesc == nullptr || (classDesc->GetClassAttributes() & kAttrNoExtent) != 0) return 0;
  indexFileOpened_ = 1;
  ZrAdmin* admin = Admin();
  if (admin == nullptr) return kNoService;
  static const ZrString* const defaultService = new ZrString(ZR_DEFAULT_INDEX_SERVICE);
  const ZrString& serviceName = *defaultService;
  ZrIndexService* service = nullptr;
  unsigned short loaded = 0;
  // The epoch and runtime are taken before the attempt: a change while it
  // runs makes the next store try again.
  const uint32_t epoch = ZrModuleEpoch();
  const void* runtime = ZrBase::ZARN();
  int result = admin->AcquireIndexService(serviceName, create, service, loaded);
  if (result == 0 && service == nullptr) result = kNoService;
  // Only a service that could not be had is remembered; one that is there
  // but failed to open its session is asked again.
  if (service == nullptr && result != kNoIndex) {
    allSetMissingResult_.store(result, std::memory_order_relaxed);
    allSetMissingRoot_.store(runtime, std::memory_order_relaxed);
    allSetMissingEntry_.store(AllSetEntry(), std::memory_order_relaxed);
    allSetMissingCount_.store(indexes_.GetNum(), std::memory_order_relaxed);
    allSetMissingEpoch_.store(epoch + 1, std::memory_order_release);
  }
  if (result != 0) return result;
  ForgetAllSetFailure();

  ZrString name(kAllSetName);
  if ((admin->GetFlags() & 0x1) != 0) {
    std::string text(16 + std::strlen(Text(classDesc->GetName())), '\0');
    int n = std::snprintf(&text[0], text.size(), kDictAllSetFormat, static_cast<int>(classDesc->GetDatabaseClassId().number),
                          Text(classDesc->GetName()));
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    name = text.c_str();
  }
  // A transient path over an object identifier names the key of the
  // all-set for the service. The member belongs to no database: made with
  // a base, it would take a new identifier and enter the object space under
  // it, and while the base is still opening its destruction leaves that
  // entry behind, naming freed memory, for the next load of the identifier.
  auto* member = new ZrTypeMember();
  member->SetTypeId(kTypeObjId);
  auto* path = new ZrIndexTypeMP(classDesc, nullptr, 0);
  path->SetMember(member);
  // One entry per object: the all-set is a unique index.
  path->SetUnique();
  const bool root = std::strcmp(Text(classDesc->GetName()), "ZrObject") == 0;
  ZrIndexOpenContext context(path, kAllSetDataLength, root ? kRootCacheCount : kAllSetCacheCount);

  ZrBkIdxSpecEntry* entry = AllSetEntry();
  if (entry == nullptr) {
    result = kNoIndex;
  } else {
    const bool disabled = Disabled(entry);
    ZrIndexSpec* spec = nullptr;
    if (!disabled)
      result = create != 0 ? service->CreateIndex(name, &context, spec) : service->OpenIndex(name, &context, spec);
    if (result == 0 || disabled) {
      if (spec != nullptr) spec->SetIndexNumber(static_cast<uint16_t>(-2));
      entry->SetIndexNumber(0);
      entry->SetIndexSpec(spec);
    } else if (spec != nullptr) {
      // The open-index handle of a failed open is closed; the failure stays the
      // answer even when the close succeeds.
      service->CloseIndex(spec);
    }
  }
  delete path;
  delete member;
  // A service loaded for a failed open goes back at once; after a
  // successful open it stays until CloseIndexFile.
  if (loaded != 0 && result != 0 && result != kNoIndex) admin->ReleaseIndexService(serviceName);
  return result;
}

int ZrLocalBucket::CloseIndexFile() {
  if (indexFileOpened_ == 0) return 0;
  IndexListSection section(registeredBase_, true, "ZrLocalBucket::CloseIndexFile");
  ForgetAllSetFailure();
  ZrBkIdxSpecEntry* entry = AllSetEntry();
  if (entry != nullptr) {
    entry->SetIndexNumber(-1);
    entry->SetIndexSpec(nullptr);
  }
  indexFileOpened_ = 0;
  ZrAdmin* admin = Admin();
  return admin != nullptr ? admin->ReleaseIndexService(ZrString(ZR_DEFAULT_INDEX_SERVICE)) : 0;
}

int ZrLocalBucket::CloseIndexTree() {
  IndexListSection section(registeredBase_, true, "ZrLocalBucket::CloseIndexTree");
  for (uint32_t i = 0; i < indexes_.GetNum(); ++i) {
    ZrBkIdxSpecEntry* entry = indexes_.Element(i);
    ZrIndexSpec* spec = entry != nullptr ? entry->GetIndexSpec() : nullptr;
    if (spec == nullptr || spec->GetService() == nullptr) continue;
    int result = spec->GetService()->CloseIndex(spec);
    if (result != 0) return result;
    entry->SetIndexNumber(-1);
    entry->SetIndexSpec(nullptr);
  }
  return 0;
}

int ZrLocalBucket::DropIndexTrees() {
  ZrMetaPersClass* const classDesc = GetDesc();
  if (classDesc == nullptr) return 0;
  int result = InitBkIdxSpecs(0);
  if (result == 0) result = CloseIndexTree();
  if (result != 0) return result;
  ZrAdmin* admin = Admin();
  if (admin == nullptr) return kNoService;
  const int number = static_cast<int>(classDesc->GetDatabaseClassId().number);
  for (uint32_t i = 0; i < indexes_.GetNum(); ++i) {
    ZrBkIdxSpecEntry* entry = indexes_.Element(i);
    ZrDBIdxDescEntry* description = entry != nullptr ? entry->GetDescription() : nullptr;
    if (description == nullptr) continue;
    const char* indexName = Text(description->GetIndexName());
    std::string name;
    if (indexName[0] == 0) {
      if ((classDesc->GetClassAttributes() & kAttrNoExtent) != 0) continue;
      if ((admin->GetFlags() & 0x1) != 0) {
        name.assign(16 + std::strlen(Text(classDesc->GetName())), '\0');
        int n = std::snprintf(&name[0], name.size(), kDictAllSetFormat, number, Text(classDesc->GetName()));
        name.resize(n > 0 ? static_cast<size_t>(n) : 0);
      } else {
        name = kAllSetName;
      }
    } else {
      name.assign(16 + std::strlen(indexName), '\0');
      int n = std::snprintf(&name[0], name.size(), kMemberIndexFormat, number, indexName);
      name.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    const char* serviceName = Text(description->GetServiceName());
    const ZrString service(serviceName[0] != 0 ? serviceName : ZR_DEFAULT_INDEX_SERVICE);
    ZrIndexService* indexService = nullptr;
    unsigned short loaded = 0;
    result = admin->AcquireIndexService(service, 0, indexService, loaded);
    if (result == 0 && indexService == nullptr) result = kNoService;
    if (result == 0) result = indexService->DeleteIndex(ZrString(name.c_str()), 0);
    if (result == kNoIndex) result = 0;
    if (result != 0) return registeredBase_ != nullptr ? registeredBase_->MapOperationalErrorCodes(result) : result;
  }
  return 0;
}

int ZrLocalBucket::OpenMemberIndex(const ZrString& indexName, const ZrString& serviceName, ZrIndexMP* path,
                                   int16_t& indexNumber, unsigned short create) {
  ZrMetaPersClass* const classDesc = GetDesc();
  IndexListSection section(registeredBase_, true, "ZrLocalBucket::OpenMemberIndex");
  ZrAdmin* admin = Admin();
  if (admin == nullptr || classDesc == nullptr) return kNoService;
  const ZrString service(Text(serviceName)[0] != 0 ? Text(serviceName) : ZR_DEFAULT_INDEX_SERVICE);
  ZrIndexService* indexService = nullptr;
  unsigned short loaded = 0;
  int result = admin->AcquireIndexService(service, 0, indexService, loaded);
  if (result == 0 && indexService == nullptr) result = kNoService;
  if (result == 0) {
    uint32_t position = 0;
    ZrBkIdxSpecEntry* entry = indexes_.Find(indexNumber, position);
    if (entry == nullptr || entry->GetIndexNumber() != indexNumber) entry = indexes_.Find(indexName, position);
    if (entry == nullptr) {
      result = kNoIndex;
    } else if (!Disabled(entry)) {
      std::string text(16 + std::strlen(Text(indexName)), '\0');
      int n = std::snprintf(&text[0], text.size(), kMemberIndexFormat, static_cast<int>(classDesc->GetDatabaseClassId().number),
                            Text(indexName));
      text.resize(n > 0 ? static_cast<size_t>(n) : 0);
      const ZrString name(text.c_str());
      ZrIndexSpec* spec = nullptr;
      if (create != 0) {
        ZrIndexOpenContext context(path, kMemberDataLength, kMemberCacheCount);
        result = indexService->CreateIndex(name, &context, spec);
        if ((result == -2032 || result == kNoIndex) && entry->GetDescription() != nullptr &&
            entry->GetDescription()->GetState() != ZrDBIdxDescEntry::kOk)
          result = kIncomplete;
      } else {
        ZrIndexOpenContext context(path, 0, kMemberCacheCount);
        result = indexService->OpenIndex(name, &context, spec);
      }
      if (result == 0) {
        entry->SetIndexNumber(indexNumber);
        entry->SetIndexSpec(spec);
      }
    }
  }
  return registeredBase_ != nullptr ? registeredBase_->MapInitialErrorCodes(result) : result;
}
