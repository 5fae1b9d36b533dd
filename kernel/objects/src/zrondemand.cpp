// The on-demand reference's fields, construction, copying and reference;
// the loading side answers -2999 until the object layer joins.
#include "zrondemand.h"

#include "zrerrcodes.h"
#include "zrobject.h"
#include "zrsessioncodes.h"

namespace {
const ZrClassIdentifier kNoClass(0xFFFF, 0xFFFF, nullptr);
}  // namespace

ZrOnDemand::ZrOnDemand() = default;

ZrOnDemand::ZrOnDemand(const ZrTransactionResource* resource) { own_ = resource; }

ZrOnDemand::ZrOnDemand(const ZrTransactionResource* resource, const ZrRef& reference) : ref_(reference) {
  if (reference.database != 0)
    parent_ = resource;
  else
    own_ = resource;
}

ZrOnDemand::ZrOnDemand(const ZrOnDemand& other)
    : ZrCallbackBase(other),
      classHandle_(other.classHandle_),
      descHandle_(other.descHandle_),
      parent_(other.parent_),
      own_(other.own_),
      ref_(other.ref_) {}

ZrOnDemand& ZrOnDemand::operator=(const ZrOnDemand& other) {
  if (this == &other) return *this;
  classHandle_ = other.classHandle_;
  descHandle_ = other.descHandle_;
  parent_ = other.parent_;
  own_ = other.own_;
  ref_ = other.ref_;
  return *this;
}

ZrOnDemand::~ZrOnDemand() = default;

ZrRef& ZrOnDemand::GetID(ZrRef& reference) {
  reference = ref_;
  return reference;
}

const ZrClassIdentifier& ZrOnDemand::GetClassIdentifier() const { return kNoClass; }
const ZrClassIdentifier& ZrOnDemand::GetDescIdentifier() const { return kNoClass; }
void* ZrOnDemand::GetAddressPoint(const ZrClassIdentifier&) { return &ref_; }

int ZrOnDemand::nts_SetRef(const ZrRef& reference) {
  if ((ref_ == reference) == 0) {
    int result = UnpinObject();
    if (result < 0) return result;
  }
  ref_ = reference;
  return 0;
}

void ZrOnDemand::SetTypeHandles(ZrMetaTypeHandle* classHandle, ZrMetaTypeHandle* descHandle) {
  classHandle_ = classHandle;
  descHandle_ = descHandle;
}

int ZrOnDemand::UnpinObject(ZrObject*) { return IsResponsible() ? ERR_ZR_NOT_IMPLEMENTED : 0; }

int ZrOnDemand::Get(ZrObject*& object, const ZrLockSpec*, const ZrWatchSpec*, unsigned short) {
  object = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrOnDemand::Unget(ZrObject*, const ZrLockSpec*, const ZrWatchSpec*) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrOnDemand::OpenForeignBase() {
  if (parent_.GetBase() == nullptr) return ERR_ZR_FOREIGN_REFERENCE;
  return ERR_ZR_NOT_IMPLEMENTED;
}
