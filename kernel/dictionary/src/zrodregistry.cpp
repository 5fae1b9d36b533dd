// The schema registry of a dictionary and the import of another
// dictionary's schema. A registered dictionary keeps the registry's id and
// address in its administration; registering hands the registry the
// dictionary, the newest version of each class and every revision. An
// import between two dictionaries of one registry and id takes over the
// descriptions this one lacks (transferred from the other's database) and
// the revision and update logs it lacks, in one schema modification.
#include <memory>

#include "zradmin.h"
#include "zrassert.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrdictsteps.h"
#include "zrdictvers.h"
#include "zrfootprint.h"
#include "zridserver.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrnoclass.h"
#include "zrobjcodes.h"
#include "zrondemand.h"
#include "zrsessioncodes.h"
#include "zrtransaction.h"
#include "zrtxorder.h"

namespace {

const int ERR_ZR_NOT_FOUND_END = -2005;       // a walk passed its end
const int ERR_ZR_OLDER_REGISTRY_INFO = -2078;  // the registry information has an older format
const uint16_t kMetaTypeClass = 1;             // ZrMetaType: the class of a stored description

// A registry administration object released with the scope.
struct RegistryAdmin {
  ZrIdServerAdminInterface* admin = nullptr;
  ~RegistryAdmin() {
    if (admin != nullptr) admin->Release(nullptr);
  }
};

// One walk over a class list: entry by entry, each entry's handles from
// the newest version on. Past the last handle it yields the null element.
class DescWalk {
 public:
  explicit DescWalk(ZrMetaClasses* list) : list_(list) { Settle(); }
  const ZrMetaTypeRef& Current() const { return current_; }
  bool AtEnd() const { return handle_ == nullptr; }
  void Advance() {
    if (handle_ != nullptr) handle_ = handle_->GetNext();
    if (handle_ == nullptr) {
      ++position_;
      handle_ = nullptr;
      entry_ = nullptr;
    }
    Settle();
  }

 private:
  // Moves to the first handle at or after the current position.
  void Settle() {
    while (handle_ == nullptr && list_ != nullptr) {
      if (list_->GetEntry(position_, entry_, nullptr) != 0 || entry_ == nullptr) {
        entry_ = nullptr;
        break;
      }
      handle_ = entry_->newest;
      if (handle_ == nullptr) ++position_;
    }
    current_ = ZrMetaTypeRef();
    if (handle_ == nullptr) return;
    current_.ref = ZrRef(handle_->GetObjectId(), 0, ZrClassId(kMetaTypeClass, 0));
    current_.id = handle_->GetOwnClassId();
    current_.name = entry_->name;
  }

  ZrMetaClasses* list_;
  uint32_t position_ = 0;
  ZrMetaClEntry* entry_ = nullptr;
  ZrMetaTypeHandle* handle_ = nullptr;
  ZrMetaTypeRef current_;
};

// Registers the dictionary, its classes and its revisions with the
// registry at `address`; `id` goes in as the kept id and comes back as the
// registry's.
int Register(ZrClassDict* dict, const ZrString& address, const ZrString& keptAddress, ZrString& id) {
  // 1.
  RegistryAdmin registry;
  ZrString addressInOut = keptAddress;
  int error = 0;
  registry.admin = ZrIdServerFactory::CreateIdServerAdmin(address, nullptr, addressInOut, error);
  if (registry.admin == nullptr) return error < 0 ? error : ERR_ZR_INTERNAL;
  ZrAdmin* admin = dict->GetAdmin();
  if (admin == nullptr) return ERR_ZR_NOT_OPEN;
  // 2.
  ZrDictVersInfo info;
  unsigned short first = 0, second = 0, revision = 0;
  error = dict->GetDictVersInfo(info);
  if (error >= 0) error = admin->GetVersions(first, second, revision);
  if (error >= 0) error = registry.admin->RegisterDictionary(dict->GetLogicalName(), info, first, second, revision, id);
  // 3. The newest version of each class.
  ZrMetaClasses* classes = dict->GetClassList();
  for (uint32_t i = 0; error >= 0; ++i) {
    ZrMetaClEntry* entry = nullptr;
    if (classes == nullptr || classes->GetEntry(i, entry, nullptr) != 0 || entry == nullptr) break;
    ZrMetaTypeHandle* newest = entry->newest;
    if (newest == nullptr) {
      error = ERR_ZR_NO_CLASS;
      break;
    }
    const ZrObjId object = newest->GetObjectId();
    const ZrClassId classId = ZrObjId::IsNull(&object) == 0 ? newest->GetOwnClassId() : _ZrNoClassId;
    error = registry.admin->RegisterClass(entry->name, classId);
    if (error == ERR_ZR_NOT_FOUND_END) {
      error = 0;
      break;
    }
  }
  // 4.
  if (error >= 0) {
    ZrRevisionLogs revisions;
    ZrUpdateLogs updates;
    error = admin->GetRevision(0, revisions, updates);
    for (const ZrRevisionLog& log : revisions.entries) {
      if (error < 0) break;
      error = registry.admin->RegisterRevision(log.time, log.revision, 0, 0, log.second, log.previous);
    }
  }
  // 5.
  if (error < 0) {
    registry.admin->Abort();
    return error;
  }
  return registry.admin->Commit();
}

}  // namespace

int ZrClassDict::GetDictId(ZrString& id, ZrString& address) const {
  return admin_ != nullptr ? admin_->GetDictId(id, address) : ERR_ZR_NOT_OPEN;
}

int ZrClassDict::SetDictId(const ZrString& id, const ZrString& address) {
  return admin_ != nullptr ? admin_->SetDictId(id, address) : ERR_ZR_NOT_OPEN;
}

int ZrClassDict::RegisterToSchemaRegistry(const ZrString& address) {
  ZrString id, kept;
  int error = GetDictId(id, kept);
  if (error < 0) return error;
  if (!id.IsEmpty()) return ERR_ZR_ALREADY_REGISTERED;
  ZrString answered;
  error = Register(this, address, kept, answered);
  if (error < 0) return error;
  return SetDictId(answered, address);
}

int ZrClassDict::ReRegisterToSchemaRegistry() {
  ZrString id, kept;
  int error = GetDictId(id, kept);
  if (error < 0) return error;
  if (id.IsEmpty()) return ERR_ZR_REGISTRY_WITHOUT_ID;
  return Register(this, kept, kept, id);
}

int ZrClassDict::RenameRegistry(const ZrString& newAddress) {
  ZrString id, kept;
  int error = GetDictId(id, kept);
  if (error < 0) return error;
  if (id.IsEmpty()) return ERR_ZR_REGISTRY_WITHOUT_ID;
  ZrString addressInOut = kept;
  {
    RegistryAdmin registry;
    registry.admin = ZrIdServerFactory::CreateIdServerAdmin(newAddress, nullptr, addressInOut, error);
    if (registry.admin == nullptr) return error < 0 ? error : ERR_ZR_INTERNAL;
  }
  return SetDictId(id, addressInOut);
}

int ZrClassDict::RemoveRegistry() { return SetDictId(ZrString(), ZrString()); }

// ---- The import

int ZrClassDict::GetAdditionalDescs(ZrClassDict* other, ZrMetaTypeRefList& list) {
  if (other == nullptr) return ERR_ZR_INVALID_PARAMETER;
  MTXChecker guard("ZrClassDict::GetAdditionalDescs", 0, this);
  DescWalk own(classes_);
  DescWalk theirs(other->GetClassList());
  while (!theirs.AtEnd()) {
    const ZrMetaTypeRef& mine = own.Current();
    const ZrMetaTypeRef& offered = theirs.Current();
    if (mine.id.number == offered.id.number) {
      if (mine.id.version != offered.id.version) {
        if (mine.id.version < offered.id.version) {
          list.push_back(offered);
          theirs.Advance();
        } else {
          own.Advance();
        }
      } else {
        own.Advance();
        theirs.Advance();
      }
    } else if (mine.id.number < offered.id.number && mine.id.number != 0) {
      own.Advance();
    } else {
      list.push_back(offered);
      theirs.Advance();
    }
  }
  return 0;
}

int ZrClassDict::CopyDesc(ZrBase* other, const ZrMetaTypeRefList& list, ZrMetaTypeRefList& copies) {
  if (other == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrMgr* registry = admin_ != nullptr ? admin_->GetZrMgr() : nullptr;
  if (registry == nullptr) return ERR_ZR_NOT_OPEN;
  MTXChecker guard("ZrClassDict::CopyDesc", 1, other);
  // 1. A private transaction of the other base for the reads.
  std::unique_ptr<ZrTransaction> own(new (std::nothrow) ZrTransaction());
  if (own == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  ZrTransaction* previous = other->SetCurrentTransaction(own.get());
  int error = own->RegisterResource(other, nullptr, nullptr);
  ZrTransactionResource* resource = error >= 0 ? own->GetResource(other) : nullptr;
  if (error >= 0 && resource == nullptr) error = ERR_ZR_INTERNAL;
  // 2. Each description loaded there and transferred here; the copy keeps
  // the element's class id and name.
  ZrFootPrintList* prints = nullptr;
  for (const ZrMetaTypeRef& element : list) {
    if (error < 0) break;
    ZrOnDemand reference(resource, element.ref);
    ZrObject* loaded = nullptr;
    error = reference.Get(loaded, nullptr, nullptr, 0);
    if (error >= 0 && loaded == nullptr) error = ERR_ZR_INTERNAL;
    if (error < 0) break;
    error = registry->TransferObjects(loaded, NO_ONDEMAND, prints, ZR_TRANSFER_DICTIONARY, nullptr, nullptr);
    if (error >= 0) {
      error = 0;
      ZrMetaTypeRef copy;
      loaded->GetRef(copy.ref);
      copy.id = element.id;
      copy.name = element.name;
      copy.object = loaded;
      copies.push_back(copy);
    } else {
      reference.Unget(loaded, nullptr, nullptr);
    }
  }
  delete prints;
  // 3.
  if (resource != nullptr) own->DeregisterResource(other);
  other->SetCurrentTransaction(previous);
  return error;
}

int ZrClassDict::ImportDesc(ZrBase* other, const ZrMetaTypeRefList& list) {
  // The level of the dictionary's own resource is read through its
  // transaction: the transactions' sections come before the writer lock.
  ZrTransactionsFirst first(this, false);
  MTXChecker guard("ZrClassDict::ImportDesc", 1, this);
  ZrDictSteps& steps = ZrGetDictSteps();
  if (steps.ResourceLevel(this, -1) <= 0) return ERR_ZR_LEVEL_ZERO;
  ZrMetaTypeRefList copies;
  int error = CopyDesc(other, list, copies);
  // Each copy registered with a handle of its object and class id and
  // noted as added in this modification.
  for (ZrMetaTypeRef& copy : copies) {
    if (error < 0) break;
    auto* desc = dynamic_cast<ZrMetaType*>(copy.object);
    if (desc == nullptr) {
      error = ERR_ZR_NO_CLASS;
      break;
    }
    if (desc->GetName().IsEmpty()) desc->SetName(copy.name);
    desc->SetClassId(copy.id);
    error = classes_->AddDesc(desc, nullptr, 0, 0);
    if (error < 0) break;
    ZrMetaTypeHandle* handle = desc->GetOwnHandle();
    if (handle == nullptr) {
      ZARN_assert("desc->GetHandle() != 0", "src\\zrod", __LINE__);
      error = ERR_ZR_INTERNAL;
      break;
    }
    classes_->AddedHandles().push_back(handle);
  }
  // The new classes join the derived lists of their bases, the last copy
  // first.
  for (auto at = copies.rbegin(); error >= 0 && at != copies.rend(); ++at) {
    ZrMetaTypeHandle* handle = nullptr;
    error = classes_->FindHandle(at->id, handle);
    if (error < 0) break;
    int loaded = 0;
    ZrMetaType* desc = handle != nullptr ? handle->GetClassPtr(loaded, 2) : nullptr;
    if (desc == nullptr) {
      error = loaded < 0 ? loaded : ERR_ZR_NO_CLASS;
      break;
    }
    if (ZrMetaClass* cls = desc->Cast2ZrMetaClass()) error = AppendToBases(cls);
  }
  return error;
}

namespace {

// What the other side has and this one lacks, walked by revision number:
// `Revision` gives an element's number.
template <typename Element, typename Revision>
void CollectMissing(const std::vector<Element>& mine, const std::vector<Element>& theirs, Revision revision,
                    std::vector<Element>& missing) {
  size_t m = 0;
  for (size_t t = 0; t < theirs.size();) {
    if (m < mine.size() && revision(mine[m]) == revision(theirs[t])) {
      ++m;
      ++t;
    } else if (m < mine.size() && revision(mine[m]) < revision(theirs[t])) {
      ++m;
    } else {
      missing.push_back(theirs[t]);
      ++t;
    }
  }
}

}  // namespace

int ZrClassDict::ImportSchema(ZrClassDict* other) {
  if (other == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // 1. and 2.
  ZrString id, address, otherId, otherAddress;
  int error = GetDictId(id, address);
  if (error >= 0) error = other->GetDictId(otherId, otherAddress);
  if (error < 0) return error == ERR_ZR_OLDER_REGISTRY_INFO ? ERR_ZR_NOT_BOTH_REGISTERED : error;
  if (id.IsEmpty() || address.IsEmpty() || otherId.IsEmpty() || otherAddress.IsEmpty())
    return ERR_ZR_NOT_BOTH_REGISTERED;
  if (!(id == otherId) || !(address == otherAddress)) return ERR_ZR_OTHER_REGISTRY;
  // 3.
  error = BeginModifyWorker();
  if (error < 0) return error;
  // 4.
  ZrMetaTypeRefList list;
  error = GetAdditionalDescs(other, list);
  if (error >= 0) error = ImportDesc(other, list);
  // 5. The schema histories merged by revision number.
  ZrRevisionLogs revisions;
  ZrUpdateLogs updates;
  if (error >= 0) {
    ZrRevisionLogs mine, theirs;
    ZrUpdateLogs mineUpdates, theirUpdates;
    error = admin_->GetRevision(0, mine, mineUpdates);
    ZrAdmin* otherAdmin = other->GetAdmin();
    if (error >= 0) error = otherAdmin != nullptr ? otherAdmin->GetRevision(0, theirs, theirUpdates) : ERR_ZR_NOT_OPEN;
    if (error >= 0) {
      CollectMissing(mine.entries, theirs.entries, [](const ZrRevisionLog& log) { return log.revision; },
                     revisions.entries);
      CollectMissing(mineUpdates.entries, theirUpdates.entries,
                     [](const ZrUpdateLogEntry& entry) { return entry.revision; }, updates.entries);
    }
  }
  // 6. The end of an import with the collected logs.
  if (error >= 0) error = EndModifyWorker(&revisions, &updates, 0);
  // 7.
  if (error < 0 && IsModifying()) AbortModify();
  return error;
}
