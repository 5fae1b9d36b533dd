// Every stored object of an open database converted to the newest version
// of its class, and the database's schema versions brought to those of its
// dictionary afterwards (the work of a version-all run, locally and on the
// server).
#include "zrversall.h"

#include <memory>
#include <new>

#include "zradmin.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrerrcodes.h"
#include "zrsessioncodes.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrtransaction.h"

namespace {

const int kNoClass = -2003;  // the class description is missing

// Makes a transaction of the run's own current while the thread has no
// transaction resource for the base, and puts the one before back.
class OwnTransaction {
 public:
  explicit OwnTransaction(ZrBase* base) : base_(base) {}
  int Need() {
    if (base_->CurrentTransactionResource() != nullptr) return 0;
    own_.reset(new (std::nothrow) ZrTransaction());
    if (own_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    const int registered = own_->RegisterResource(base_, nullptr, nullptr);
    if (registered < 0) return registered;
    previous_ = base_->SetCurrentTransaction(own_.get());
    swapped_ = true;
    return base_->CurrentTransactionResource() != nullptr ? 0 : ERR_ZR_INTERNAL;
  }
  ~OwnTransaction() {
    if (swapped_) base_->SetCurrentTransaction(previous_);
  }
  OwnTransaction(const OwnTransaction&) = delete;
  OwnTransaction& operator=(const OwnTransaction&) = delete;

 private:
  ZrBase* base_;
  std::unique_ptr<ZrTransaction> own_;
  ZrTransaction* previous_ = nullptr;
  bool swapped_ = false;
};

}  // namespace

int ZrConvertAllObjects(ZrBase* base) {
  if (base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrAdmin* admin = base->GetAdmin();
  ZrClassDict* dictionary = base->GetDictionary();
  ZrMgr* registry = admin != nullptr ? admin->GetZrMgr() : nullptr;
  if (registry == nullptr || dictionary == nullptr) return ERR_ZR_NOT_OPEN;
  ZrMetaTypeHandle* handle = nullptr;
  if (dictionary->GetClassDesc(handle, ZrString("ZrObject")) < 0 || handle == nullptr) return kNoClass;
  ZrMetaType* type = handle->GetClassDesc();
  ZrMetaPersClass* root = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
  if (root == nullptr) return kNoClass;
  OwnTransaction transaction(base);
  const int ready = transaction.Need();
  if (ready < 0) return ready;
  int result = registry->Convert(root, root);
  // The extent of "ZrObject" holds the objects entered for it; the objects
  // of each application class are in the extent of their class, walked
  // by the class's bucket (an object of a derived class that an earlier
  // walk converted is in its newest version there and is passed over).
  const unsigned long count = dictionary->GetNumClassNumbers();
  for (unsigned long position = 0; result >= 0 && position < count; ++position) {
    ZrMetaTypeHandle* entry = nullptr;
    if (dictionary->Get(entry, position, 0) != 0 || entry == nullptr) continue;
    ZrMetaType* desc = entry->GetClassDesc();
    ZrMetaPersClass* persistent = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
    if (persistent == nullptr || persistent == root || ZrClassDict::IsUserClassId(persistent->GetClassId()) == 0)
      continue;
    result = registry->Convert(persistent, persistent);
  }
  return result;
}

int ZrAdoptDictionaryVersions(ZrBase* base) {
  if (base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrAdmin* admin = base->GetAdmin();
  ZrClassDict* dictionary = base->GetDictionary();
  ZrAdmin* dictionaryAdmin = dictionary != nullptr ? dictionary->GetAdmin() : nullptr;
  if (admin == nullptr || dictionaryAdmin == nullptr) return ERR_ZR_NOT_OPEN;
  unsigned short a = 0, b = 0, c = 0, da = 0, db = 0, dc = 0;
  int result = admin->GetVersions(a, b, c);
  if (result >= 0) result = dictionaryAdmin->GetVersions(da, db, dc);
  if (result >= 0 && a != da) result = admin->SetVersions(da, b, dc, nullptr, nullptr);
  return result < 0 ? result : 0;
}
