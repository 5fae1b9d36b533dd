// The basic container interface's own answers; its query over on-demand
// elements is with the runtime's containers (zrcontquery).
#include "zrbasiccont.h"

#include "zrerrcodes.h"

// Supplies fallback behaviour for containers: iterators forward critical sections to their
// associated container, while the container's own operations mostly report not implemented, null
// or zero until a derived class overrides them. Without an associated container the section calls
// do nothing.
void ZrBasicIterator::BeginCriticalSection(const char*) {
  if (ZrBasicContainer* container = AssociatedContainer()) container->BeginCriticalSection();
}

void ZrBasicIterator::EndCriticalSection() {
  // The container is looked up again here, so the association must not change between begin and
  // end, or a different container would be left.
  if (ZrBasicContainer* container = AssociatedContainer()) container->EndCriticalSection();
}

ZrBasicContainer::~ZrBasicContainer() = default;

int ZrBasicContainer::PrepareInsert(void*& data, ZrBasicIterator*& at, ZrBasicIterator*) {
  // Both outputs are cleared before failing, so the caller is not left with stale pointers.
  data = nullptr;
  at = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrBasicContainer::PrepareInsert(void*& data, ZrBasicNode*& node, ZrBasicNode*) {
  data = nullptr;
  node = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}

ZrBasicNode* ZrBasicContainer::PostInsert(ZrBasicNode*) { return nullptr; }
int ZrBasicContainer::Delete(ZrBasicIterator*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBasicContainer::Delete(ZrBasicNode*) { return ERR_ZR_NOT_IMPLEMENTED; }
void* ZrBasicContainer::Get(ZrBasicIterator*) { return nullptr; }
void* ZrBasicContainer::Get(ZrBasicNode*) { return nullptr; }
uint32_t ZrBasicContainer::GetNum() { return 0; }
// Returns 0, not the error, and ignores the size.
int ZrBasicContainer::SetExpectedSize(unsigned long) { return 0; }
void ZrBasicContainer::IncrLength(unsigned long) {}
int ZrBasicContainer::Clear() { return ERR_ZR_NOT_IMPLEMENTED; }
ZrBasicIterator* ZrBasicContainer::Begin() { return nullptr; }
ZrBasicIterator* ZrBasicContainer::End() { return nullptr; }
void ZrBasicContainer::Assign(ZrBase* base) { base_ = base; }
ZrBase* ZrBasicContainer::GetBase() { return base_; }
