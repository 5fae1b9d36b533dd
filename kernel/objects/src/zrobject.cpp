// The base class's answers of the persistent object interface: hooks that
// do nothing, the casts, the class identifier, the link count (Remember and
// Forget, which frees the object at zero links); the other operations of
// the object layer answer -2999 until it joins.
#include "zrobject.h"

#include "zrerrcodes.h"
#include "zrmetatypehandle.h"
#include "zrstring.h"

// ---- ZrClassIdentifier

ZrClassIdentifier::ZrClassIdentifier(unsigned short version, unsigned short number, const ZrString* schema)
    : classId_(number, version), schema_(schema) {}

int ZrClassIdentifier::EqualWithoutVersion(const ZrClassIdentifier& other) const {
  if (classId_.number != other.classId_.number) return 0;
  if (schema_ == other.schema_) return 1;
  if (schema_ == nullptr || other.schema_ == nullptr) return 0;
  return *schema_ == *other.schema_ ? 1 : 0;
}

// ---- ZrObject

const ZrClassIdentifier ZrObject::ClassIdentifier(0, 0, nullptr);

ZrObject::ZrObject() = default;

ZrObject::ZrObject(ZrBase* base, const ZrObjId* id, ZrPtr2SurrTuple*&) : base_(base) {
  if (id != nullptr) id_ = *id;
}

ZrObject::ZrObject(const ZrObject& other) : ZrCallbackBase(other) {}

ZrObject::~ZrObject() = default;

ZrMetaType* ZrObject::GetMetaType() const {
  return typeHandle_ != nullptr ? typeHandle_->GetClassDesc() : nullptr;
}

ZrRef& ZrObject::GetID(ZrRef& reference) { return reference; }
const ZrClassIdentifier& ZrObject::GetClassIdentifier() const { return ClassIdentifier; }
ZrObject* ZrObject::cast2ZrObject() { return this; }
d_Object* ZrObject::Cast2d_Object() { return nullptr; }
void* ZrObject::GetBaseAddress() { return this; }
void* ZrObject::GetAddressPoint(const ZrClassIdentifier& identifier) {
  return identifier.EqualWithoutVersion(GetClassIdentifier()) ? this : nullptr;
}
void* ZrObject::GetRepAddress() { return nullptr; }
void* ZrObject::GetStartAddress() { return this; }
void ZrObject::Activate() {}
void ZrObject::DeActivate() {}
int ZrObject::GetInfo(ZrString*) { return ERR_ZR_NOT_IMPLEMENTED; }
// The base alone: the transaction resource joins with the object layer.
int ZrObject::Assign(ZrBase* base, ZrTransaction*) {
  base_ = base;
  return 0;
}
int ZrObject::UnAssign() {
  base_ = nullptr;
  return 0;
}
int ZrObject::MarkModified() { return ERR_ZR_NOT_IMPLEMENTED; }
void ZrObject::BeginCriticalSection(ZrBase*) {}
void ZrObject::EndCriticalSection(ZrBase*) {}
int ZrObject::Remember() {
  ++state_;
  return 0;
}
int ZrObject::PreRemember(void**) { return 0; }
void ZrObject::PostRemember(int, void*) {}
// The link count alone: locks and watches are released by the object layer.
int ZrObject::Forget(const ZrLockSpec*, const ZrWatchSpec*) {
  if (GetLinkCount() > 0) --state_;
  if (GetLinkCount() == 0) delete this;
  return 0;
}
int ZrObject::PreForget(const ZrLockSpec*, const ZrWatchSpec*) { return 0; }
int ZrObject::Refresh(const ZrLockSpec*, const ZrWatchSpec*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObject::PreRefresh(const ZrLockSpec*, const ZrWatchSpec*, void**) { return 0; }
void ZrObject::PostRefresh(int, const ZrLockSpec*, const ZrWatchSpec*, void*) {}
int ZrObject::Store(ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObject::PreStore(ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void**) { return 0; }
void ZrObject::PostStore(int, ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void*) {}
int ZrObject::Delete(ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObject::PreDelete(ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void**) { return 0; }
void ZrObject::PostDelete(int, ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void*) {}
int ZrObject::PreLock(const ZrLockSpec*, const ZrWatchSpec*, void**) { return 0; }
void ZrObject::PostLock(int, const ZrLockSpec*, const ZrWatchSpec*, void*) {}
int ZrObject::PreUnlock(const ZrLockSpec*, const ZrWatchSpec*, void**) { return 0; }
void ZrObject::PostUnlock(int, const ZrLockSpec*, const ZrWatchSpec*, void*) {}
int ZrObject::Watch(const ZrWatchSpec*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObject::PreWatch(const ZrWatchSpec*, void**) { return 0; }
void ZrObject::PostWatch(int, const ZrWatchSpec*, void*) {}
int ZrObject::UnsetWatch(const ZrWatchSpec*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObject::PreUnsetWatch(const ZrWatchSpec*, void**) { return 0; }
void ZrObject::PostUnsetWatch(int, const ZrWatchSpec*, void*) {}
int ZrObject::IndexMember(const ZrString&, const ZrParameterSet*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObject::PreIndexMember(const ZrString&, const ZrParameterSet*, void**) { return 0; }
void ZrObject::PostIndexMember(int, const ZrString&, const ZrParameterSet*, void*) {}
int ZrObject::UnIndexMember(const ZrString&, const ZrParameterSet*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObject::PreUnIndexMember(const ZrString&, const ZrParameterSet*, void**) { return 0; }
void ZrObject::PostUnIndexMember(int, const ZrString&, const ZrParameterSet*, void*) {}
int ZrObject::Move(ZrBase*, ZrDepthMode) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObject::Copy(ZrBase*, ZrDepthMode, int) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObject::GetObjectInfo(ZrObjectState&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObject::CheckOut(ZrWorkspace*, ZrDepthMode, unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObject::CheckIn(ZrDepthMode) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObject::UpdateSource(ZrDepthMode, unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
