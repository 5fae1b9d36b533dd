// The transient set base and ZrCSet: element operations under the set's own
// lock, with the element functions where the set has them and byte copies
// where it does not.
#include "zrset.h"

#include <cstring>
#include <new>
#include <vector>

#include "zrbasiccont.h"
#include "zrerrcodes.h"
#include "zrobject.h"

namespace {
const ZrClassIdentifier kNoClass(0xFFFF, 0xFFFF, nullptr);

// A basic iterator over a set's elements by position; the end is the
// position after the last element. Its critical section is the set's lock.
class ZrSetIterator : public ZrBasicIterator {
 public:
  ZrSetIterator(ZrSet* set, uint32_t position) : set_(set), position_(position) {}
  int Next() override {
    if (position_ >= set_->GetNum()) return 1;
    ++position_;
    return 0;
  }
  int Prev() override {
    if (position_ == 0) return 1;
    --position_;
    return 0;
  }
  int Reset() override {
    position_ = 0;
    return 0;
  }
  void* Current() override { return set_->Element(position_); }
  int NotDone() override { return position_ < set_->GetNum(); }
  // Keeps the new position only between the first element and the end.
  int Advance(long steps) override {
    long long target = static_cast<long long>(position_) + steps;
    if (target < 0 || target > static_cast<long long>(set_->GetNum())) return 1;
    position_ = static_cast<uint32_t>(target);
    return 0;
  }
  long Difference(ZrBasicIterator* a, ZrBasicIterator* b) override {
    if (a == nullptr || b == nullptr) return 0;
    long long d = static_cast<long long>(static_cast<ZrSetIterator*>(a)->position_) -
                  static_cast<ZrSetIterator*>(b)->position_;
    return static_cast<long>(d < 0 ? -d : d);
  }
  ZrBasicIterator* Clone() override { return new (std::nothrow) ZrSetIterator(set_, position_); }
  void BeginCriticalSection(const char*) override { set_->BeginCriticalSection(); }
  void EndCriticalSection() override { set_->EndCriticalSection(); }

 protected:
  ZrBasicNode* CurrentNode() override { return static_cast<ZrBasicNode*>(Current()); }
  ZrBasicContainer* AssociatedContainer() override { return nullptr; }

 private:
  ZrSet* set_;
  uint32_t position_;
};
}  // namespace

// ---- ZrSet

ZrSet::ZrSet(ZrVArray* list, int accessMethod, ZrBase* base)
    : list_(list), base_(base), accessMethod_(accessMethod) {}

ZrSet::~ZrSet() = default;

const ZrClassIdentifier& ZrSet::GetClassIdentifier() const { return kNoClass; }
ZrMetaType* ZrSet::GetMetaType() { return nullptr; }
const ZrClassIdentifier& ZrSet::GetDescIdentifier() const { return kNoClass; }

int ZrSet::baseInsert(void* element) {
  ZrAutoSync guard(this);
  void* slot = list_->PrepareInsert(position_);
  if (slot == nullptr) return ERR_ZR_SET_RAM_LIMIT;
  Fill(slot, element);
  ++count_;
  return 0;
}

void ZrSet::Fill(void* slot, const void* element) {
  if (functions_.copy != nullptr) {
    if (element != nullptr)
      functions_.copy(slot, element, 1, 1);
    else if (functions_.construct != nullptr)
      functions_.construct(slot, 1);
  } else if (element != nullptr) {
    std::memcpy(slot, element, list_->GetElementSize());
  }
}

int ZrSet::Delete(int flag) {
  ZrAutoSync guard(this);
  void* element = list_->Element(position_);
  if (element == nullptr) return ERR_ZR_NOT_ALLOWED;
  if (functions_.destruct != nullptr) functions_.destruct(element, 1);
  if (list_->Delete(position_, flag) != 0) return ERR_ZR_NOT_ALLOWED;
  --count_;
  return 0;
}

int ZrSet::Seek(long position, ZrSeekMode mode) {
  ZrAutoSync guard(this);
  int64_t target = position;
  if (mode == ZrCURRENT)
    target += position_;
  else if (mode == ZrEND)
    target += int64_t{count_} - 1;
  if (target < 0 || target >= int64_t{count_}) return ERR_ZR_NOT_ALLOWED;
  position_ = static_cast<uint32_t>(target);
  return 0;
}

int ZrSet::baseAppend(void* element) {
  ZrAutoSync guard(this);
  void* slot = list_->PrepareInsert(list_->GetCount());
  if (slot == nullptr) return ERR_ZR_SET_RAM_LIMIT;
  Fill(slot, element);
  ++count_;
  return 0;
}

int ZrSet::baseGet(void* element) {
  ZrAutoSync guard(this);
  void* current = list_->Element(position_);
  if (current == nullptr) return ERR_ZR_NOT_ALLOWED;
  if (functions_.assign != nullptr)
    functions_.assign(element, current, 1, 1);
  else
    std::memcpy(element, current, list_->GetElementSize());
  return 0;
}

int ZrSet::baseUnget(void*) { return 0; }

int ZrSet::basePut(void* element) {
  ZrAutoSync guard(this);
  void* current = list_->Element(position_);
  if (current == nullptr) return ERR_ZR_NOT_ALLOWED;
  if (functions_.assign != nullptr)
    functions_.assign(current, element, 1, 1);
  else
    std::memcpy(current, element, list_->GetElementSize());
  return 0;
}

int ZrSet::Clear() {
  ZrAutoSync guard(this);
  if (count_ == 0 && position_ == 0) return 0;
  if (functions_.destruct != nullptr)
    for (uint32_t i = 0; i < list_->GetCount(); ++i) functions_.destruct(list_->Element(i), 1);
  list_->Clear();
  position_ = 0;
  count_ = 0;
  return 0;
}

uint32_t ZrSet::GetNum() const { return count_; }
uint32_t ZrSet::GetElemSize() const { return list_->GetElementSize(); }
uint32_t ZrSet::GetCurrentPos() const { return position_; }
void ZrSet::SetExpectedNum(uint32_t count) { expected_ = count; }
uint32_t ZrSet::GetExpectedNum() const { return expected_; }

void* ZrSet::Element(uint32_t i) {
  ZrAutoSync guard(this);
  return i < count_ ? list_->Element(i) : nullptr;
}

void* ZrSet::AppendElement() {
  ZrAutoSync guard(this);
  void* slot = list_->PrepareInsert(list_->GetCount());
  if (slot != nullptr) ++count_;
  return slot;
}

int ZrSet::Sort(ZrElementCompare) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrSet::Search(const void*, uint32_t&, ZrElementCompare) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrSet::SortedInsert(const void*, int, ZrElementCompare) { return ERR_ZR_NOT_IMPLEMENTED; }
ZrBasicIterator* ZrSet::Begin() { return new (std::nothrow) ZrSetIterator(this, 0); }
ZrBasicIterator* ZrSet::End() { return new (std::nothrow) ZrSetIterator(this, GetNum()); }
void ZrSet::Assign(ZrBase* base) { base_ = base; }
int ZrSet::GetAccMethod() const { return accessMethod_; }
int ZrSet::GetSetType() const { return 0; }
ZrBase* ZrSet::GetBase() const { return base_; }

int ZrSet::SetMemorySize(uint32_t count) {
  ZrAutoSync guard(this);
  return list_->SizeSet(count);
}

uint32_t ZrSet::GetMemorySize() const { return list_->GetCurMaxCount(); }

int ZrSet::CopyFrom(const ZrSet& other) {
  accessMethod_ = other.accessMethod_;
  base_ = other.base_;
  expected_ = other.expected_;
  functions_ = other.functions_;
  ZrAutoSync guard(&other);
  for (uint32_t i = 0; i < other.count_; ++i) {
    int result = baseAppend(other.list_->Element(i));
    if (result != 0) return result;
  }
  return 0;
}

// ---- ZrCSet

ZrCSet::ZrCSet(uint16_t elementSize, int accessMethod, ZrBase* base, uint32_t initialCount)
    : ZrSet(&elements_, accessMethod, base), elements_(elementSize, static_cast<int>(initialCount)) {}

ZrCSet::ZrCSet(const ZrCSet& other)
    : ZrSet(&elements_, other.accessMethod_, other.base_), elements_(other.elements_.GetElementSize()) {
  CopyFrom(other);
}

ZrCSet& ZrCSet::operator=(const ZrCSet& other) {
  if (this == &other) return *this;
  Clear();
  CopyFrom(other);
  return *this;
}

ZrCSet::~ZrCSet() { Clear(); }

int ZrCSet::GetSetType() const { return 1; }
