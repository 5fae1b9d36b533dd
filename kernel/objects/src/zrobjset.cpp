// The object set's answers until the object layer joins: its own lock, its
// identifiers and address point, its binding to a resource and the sizing
// of its inner set; everything else -2999.
#include "zrobjset.h"

#include "zrerrcodes.h"
#include "zrtrares.h"

namespace {
const ZrClassIdentifier kNoClass(0xFFFF, 0xFFFF, nullptr);
}  // namespace

ZrObjectSet::ZrObjectSet(ZrAccessMethod method, ZrSetType type, ZrBase* base, int expectedSize,
                         ZrTransaction*)
    : base_(base), method_(method), type_(type),
      expected_(expectedSize > 0 ? static_cast<uint32_t>(expectedSize) : 0) {}

ZrObjectSet::~ZrObjectSet() { delete rep_; }

int ZrObjectSet::_Assign(ZrTransactionResource* resource) {
  if (resource == nullptr) return ERR_ZR_INVALID_PARAMETER;
  resource_ = resource;
  base_ = resource->GetBase();
  if (rep_ != nullptr) rep_->Assign(base_);
  return 0;
}

int ZrObjectSet::SetMemorySize(uint32_t count) { return rep_ != nullptr ? rep_->SetMemorySize(count) : 0; }

uint32_t ZrObjectSet::GetMemorySize() const { return rep_ != nullptr ? rep_->GetMemorySize() : 0; }

int ZrObjectSet::baseGet(ZrObject** out, long, ZrSeekMode, const ZrLockSpec*, const ZrWatchSpec*) {
  if (out != nullptr) *out = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrObjectSet::odGet(ZrOnDemand&, long, ZrSeekMode, const ZrLockSpec*, const ZrWatchSpec*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrObjectSet::baseFind(ZrRef&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::nts_Append(ZrOnDemand&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::nts_Append(ZrObject*, int) { return ERR_ZR_NOT_IMPLEMENTED; }
const ZrClassIdentifier& ZrObjectSet::GetClassIdentifier() const { return kNoClass; }
const ZrClassIdentifier& ZrObjectSet::GetDescIdentifier() const { return kNoClass; }
int ZrObjectSet::Assign(ZrBase* base, ZrTransaction*) {
  base_ = base;
  return 0;
}
int ZrObjectSet::Seek(long, ZrSeekMode) { return ERR_ZR_NOT_IMPLEMENTED; }
uint32_t ZrObjectSet::GetNum() { return 0; }
int ZrObjectSet::SetReadAhead(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::Unget(ZrOnDemand&, const ZrLockSpec*, const ZrWatchSpec*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::Unget(ZrObject*, const ZrLockSpec*, const ZrWatchSpec*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::Insert(ZrOnDemand&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::Insert(ZrObject*, int) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::Append(ZrOnDemand&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::Append(ZrObject*, int) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::Put(ZrOnDemand&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::Put(ZrObject*, int) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::Delete(int) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::Clear() { return ERR_ZR_NOT_IMPLEMENTED; }
void ZrObjectSet::SetExpectedNum(uint32_t count) { expected_ = count; }
uint32_t ZrObjectSet::GetExpectedNum() { return expected_; }
int ZrObjectSet::Lock(const ZrLockSpec*, const ZrWatchSpec*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::Unlock(const ZrLockSpec*, const ZrWatchSpec*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::Watch(const ZrWatchSpec*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::UnsetWatch(const ZrWatchSpec*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::Query(ZrBasicQuery*, ZrObjectSet*, const ZrLockSpec*, const ZrWatchSpec*,
                       const ZrParameterSet*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrObjectSet::GetCurrentPos() { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::CheckOut(ZrWorkspace*, ZrDepthMode, unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::UpdateSource(ZrDepthMode, unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrObjectSet::CheckIn(ZrDepthMode) { return ERR_ZR_NOT_IMPLEMENTED; }
void ZrObjectSet::BeginCriticalSection() { lock_.BeginCriticalSection(); }
void ZrObjectSet::EndCriticalSection() { lock_.EndCriticalSection(); }
void* ZrObjectSet::GetAddressPoint(const ZrClassIdentifier&) { return this; }
