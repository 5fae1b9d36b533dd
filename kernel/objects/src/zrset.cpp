// The transient sets: element operations under the set's own lock, with the
// element functions where the set has them and byte copies where it does
// not; ordering by a compare function; the storage forms and string sets.
#include "zrset.h"

#include <cstring>
#include <new>
#include <vector>

#include "zrassert.h"
#include "zrbase.h"
#include "zrbasiccont.h"
#include "zrcanonops.h"
#include "zrerrcodes.h"
#include "zrfactab.h"
#include "zrmetatype.h"
#include "zrobject.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {
// Implements a position-based element container whose common operations work on a list that each
// derived set owns and hands down as a pointer. Inserts, reads and deletes find a slot in that
// list, then pass it to the configured element functions, or copy bytes where the needed function
// is absent. The current position, the element count and the function table are shared state,
// which the element operations use under the set's lock. Element functions have to be in place
// before elements are stored, because clearing destroys elements with whichever functions are set
// at that moment.
const ZrClassIdentifier kNoClass(0xFFFF, 0xFFFF, nullptr);

// A basic iterator over a set's elements by position; the end is the
// position after the last element. Its critical section is the set's lock.
class ZrSetIterator : public ZrBasicIterator {
 public:
  ZrSetIterator(ZrSet* set, uint32_t position) : set_(set), position_(position) {}
  // Next, Prev and Advance move in any case and answer -2005 when no
  // element stands at the new position.
  int Next() override { return Moved(1); }
  int Prev() override { return Moved(-1); }
  int Reset() override {
    position_ = 0;
    return 0;
  }
  // Goes through the set's range check, so a position before the first or after the last element
  // gives null.
  void* Current() override { return set_->Element(position_); }
  int NotDone() override { return position_ < set_->GetNum(); }
  int Advance(long steps) override { return Moved(steps); }
  // The distance is absolute: positions 2 and 7 give 5 in either order. Widening to 64 bits before
  // subtracting keeps the unsigned positions from wrapping.
  long Difference(ZrBasicIterator* a, ZrBasicIterator* b) override {
    if (a == nullptr || b == nullptr) return 0;
    if (static_cast<ZrSetIterator*>(a)->set_ != static_cast<ZrSetIterator*>(b)->set_)
      ZARN_assert("(pAIter->_pSet == pBIter->_pSet)", "src\\zrset", __LINE__);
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
  // Steps are added modulo 2^32. Prev at position 0 lands on 4294967295, which fails the range
  // test, and a following Next wraps back to 0, so a failed move can be undone by the opposite
  // one.
  int Moved(long steps) {
    position_ = static_cast<uint32_t>(position_ + static_cast<uint32_t>(steps));
    return position_ < set_->GetNum() ? 0 : ERR_ZR_NOT_ALLOWED;
  }
  // Borrowed, not owned: the set has to outlive its iterators and their clones.
  ZrSet* set_;
  uint32_t position_;
};

// The ZrString element functions of the string sets (type 11).
ZrElementFunctions StringFunctions() {
  // Without a type manager the table is returned as default-built. The compare entry is not filled
  // in either case.
  ZrElementFunctions functions;
  ZrTypeMgr* types = DefaultTypeMgr(nullptr);
  if (types == nullptr) return functions;
  functions.construct = types->ConstructorPtrGet(11);
  functions.destruct = types->DestructorPtrGet(11);
  functions.assign = types->AssignmentPtrGet(11);
  functions.copy = types->CopyPtrGet(11);
  return functions;
}
}  // namespace

// ---- ZrSet

ZrSet::ZrSet(ZrVArray* list, int accessMethod, ZrBase* base)
    : list_(list), base_(base), accessMethod_(accessMethod) {}

// Clearing cannot wait until here: the list is a member of the derived set and is already
// destroyed when this runs, so the derived destructors call Clear.
ZrSet::~ZrSet() = default;

const ZrClassIdentifier& ZrSet::GetClassIdentifier() const { return kNoClass; }
const ZrClassIdentifier& ZrSet::GetDescIdentifier() const { return kNoClass; }

// The position does not move, so the new element becomes the current one.
int ZrSet::baseInsert(void* element) {
  ZrAutoSync guard(this);
  void* slot = list_->PrepareInsert(position_);
  if (slot == nullptr) return ERR_ZR_SET_RAM_LIMIT;
  Fill(slot, element);
  ++count_;
  return 0;
}

// Initialises a fresh slot. With a copy function, a null element means default construction if a
// construct function exists; without a copy function, a null element leaves the slot's bytes as
// the list supplied them.
void ZrSet::Fill(void* slot, const void* element) {
  if (functions_.copy != nullptr) {
    if (element != nullptr)
      CopyElement(slot, element);
    else if (functions_.construct != nullptr)
      ConstructElement(slot);
  } else if (element != nullptr) {
    std::memcpy(slot, element, list_->GetElementSize());
  }
}

int ZrSet::Delete(int flag) {
  ZrAutoSync guard(this);
  void* element = list_->Element(position_);
  if (element == nullptr) return ERR_ZR_NOT_ALLOWED;
  // The element is destroyed while its slot still exists; the list then removes only the storage.
  if (functions_.destruct != nullptr) DestructElement(element);
  if (list_->Delete(position_, flag) != 0) return ERR_ZR_NOT_ALLOWED;
  --count_;
  return 0;
}

// Moves only when the target exists; otherwise the old position stays. ZrEND counts from the last
// element: with 5 elements, offset 0 gives position 4 and offset -1 gives 3. An empty set refuses
// every target. The 64-bit sum lets negative and oversized results reach the range test without
// wrapping.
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

// Adds behind the last element and leaves the current position alone, unlike baseInsert, which
// works at that position.
int ZrSet::baseAppend(void* element) {
  ZrAutoSync guard(this);
  void* slot = list_->PrepareInsert(list_->GetCount());
  if (slot == nullptr) return ERR_ZR_SET_RAM_LIMIT;
  Fill(slot, element);
  ++count_;
  return 0;
}

// Copies the current element out without advancing. When an assign function is set it receives the
// caller's target as it stands, since nothing here constructs it first.
int ZrSet::baseGet(void* element) {
  ZrAutoSync guard(this);
  void* current = list_->Element(position_);
  if (current == nullptr) return ERR_ZR_NOT_ALLOWED;
  if (functions_.assign != nullptr)
    AssignElement(element, current);
  else
    std::memcpy(element, current, list_->GetElementSize());
  return 0;
}

int ZrSet::baseUnget(void*) { return 0; }

// Overwrites the current element in place by assignment, with no destroy and rebuild, so count and
// position stay as they were.
int ZrSet::basePut(void* element) {
  ZrAutoSync guard(this);
  void* current = list_->Element(position_);
  if (current == nullptr) return ERR_ZR_NOT_ALLOWED;
  if (functions_.assign != nullptr)
    AssignElement(current, element);
  else
    std::memcpy(current, element, list_->GetElementSize());
  return 0;
}

int ZrSet::Clear() { return ClearElements(false); }

int ZrSet::ClearAtOnce() { return ClearElements(true); }

int ZrSet::ClearElements(bool atOnce) {
  ZrAutoSync guard(this);
  // Makes repeated clearing cheap, which the chained destructors of the string sets rely on. The
  // position is tested too, because a set emptied by Delete may still have a nonzero position to
  // reset.
  if (count_ == 0 && position_ == 0) return 0;
  if (functions_.destruct != nullptr) DestructAll(atOnce);
  list_->Clear();
  position_ = 0;
  count_ = 0;
  return 0;
}

uint32_t ZrSet::GetNum() const { return count_; }
uint32_t ZrSet::GetElemSize() const { return list_->GetElementSize(); }
uint32_t ZrSet::GetCurrentPos() const { return position_; }
// Only records the number; it reserves no storage.
void ZrSet::SetExpectedNum(uint32_t count) { expected_ = count; }
uint32_t ZrSet::GetExpectedNum() const { return expected_; }

// The lock covers the lookup alone. The returned pointer refers into the list's storage, so a
// caller sharing the set must hold the critical section while using it.
void* ZrSet::Element(uint32_t i) {
  ZrAutoSync guard(this);
  return i < count_ ? list_->Element(i) : nullptr;
}

// Hands out the new slot without running any element function, yet counts it at once. The caller
// has to build the element there before anything reads or destroys it.
void* ZrSet::AppendElement() {
  ZrAutoSync guard(this);
  void* slot = list_->PrepareInsert(list_->GetCount());
  if (slot != nullptr) ++count_;
  return slot;
}

// Selection sort: each pass swaps the largest remaining element to the end of the unsorted part.
// For 3, 1, 2 the first pass gives 2, 1, 3 and the second 1, 2, 3. Equal elements may change their
// relative order, and the current position keeps its index, not its element.
int ZrSet::Sort(ZrElementCompare compare) {
  if (compare == nullptr) compare = functions_.compare;
  if (compare == nullptr) return ERR_ZR_NO_COMPARE_FUNCTION;
  ZrAutoSync guard(this);
  const uint32_t size = list_->GetElementSize();
  std::vector<unsigned char> spare;
  try {
    spare.resize(size);
  } catch (const std::bad_alloc&) {
    return ERR_ZR_OUT_OF_MEMORY;
  }
  // The start value 0 for an empty set ends the loop immediately; count_ - 1 would wrap to a huge
  // index.
  for (uint32_t i = count_ > 0 ? count_ - 1 : 0; i >= 1; --i) {
    uint32_t largest = 0;
    for (uint32_t j = 1; j <= i; ++j)
      if (compare(list_->Element(j), list_->Element(largest)) > 0) largest = j;
    if (largest != i) {
      // Swapping raw bytes moves each element whole, so no copies are made or destroyed and
      // element functions stay out of it. The elements must therefore tolerate being relocated.
      std::memcpy(spare.data(), list_->Element(largest), size);
      std::memcpy(list_->Element(largest), list_->Element(i), size);
      std::memcpy(list_->Element(i), spare.data(), size);
    }
  }
  return 0;
}

// Binary search, so the set must already be ordered by the same compare function. On a miss,
// position receives the index where the key belongs; among equal elements, any one of them may be
// reported.
int ZrSet::Search(const void* key, uint32_t& position, ZrElementCompare compare) {
  if (key == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (compare == nullptr) compare = functions_.compare;
  if (compare == nullptr) return ERR_ZR_NO_COMPARE_FUNCTION;
  ZrAutoSync guard(this);
  position = 0;
  if (count_ == 0) return ERR_ZR_INDEX_VALUE_NOT_FOUND;
  // Signed 64-bit bounds let high reach -1 when the key sorts before the first element.
  int64_t low = 0, high = int64_t{count_} - 1, mid = 0;
  int last = 0;
  while (low <= high) {
    mid = (low + high) / 2;
    last = compare(key, list_->Element(static_cast<uint32_t>(mid)));
    if (last == 0) {
      position = static_cast<uint32_t>(mid);
      return 0;
    }
    if (last < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  // The last probe borders the gap. Searching 10, 20, 30 for 25 probes index 1, then index 2; the
  // last comparison is negative, so the answer is 2. For 35 it is positive and the answer is 3.
  position = static_cast<uint32_t>(last > 0 ? mid + 1 : mid);
  return ERR_ZR_INDEX_VALUE_NOT_FOUND;
}

// Holds the guard across search and insert so the found index stays valid between them. The nested
// calls take the guard again, so the lock must admit re-entry by the same thread. A permitted
// duplicate goes in front of the match that was found.
int ZrSet::SortedInsert(const void* element, int allowDuplicates, ZrElementCompare compare) {
  if (element == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (compare == nullptr) compare = functions_.compare;
  if (compare == nullptr) return ERR_ZR_NO_COMPARE_FUNCTION;
  ZrAutoSync guard(this);
  uint32_t at = 0;
  int found = Search(element, at, compare);
  if (found == 0 && allowDuplicates == 0) return ERR_ZR_UNIQUE_KEY;
  if (found != 0 && at >= count_) return baseAppend(const_cast<void*>(element));
  // baseInsert works at the current position, so that is borrowed and put back. Only the index is
  // restored: if the insert was at or before it, it now names the element that used to precede.
  const uint32_t kept = position_;
  position_ = at;
  int result = baseInsert(const_cast<void*>(element));
  position_ = kept;
  return result;
}

// Takes the functions from the base's type manager, or the default one if there is none. Ids 15
// and 16 report success but leave the present functions untouched. Compare is reset, so ordering
// calls then need one passed in.
int ZrSet::SetupForType(char typeId) {
  ZrTypeMgr* types = base_ != nullptr ? base_->GetTypeMgr() : nullptr;
  if (types == nullptr) types = DefaultTypeMgr(nullptr);
  if (types == nullptr || typeId < 0 || typeId >= kZrTypeIllegal) return 1;
  if (typeId == 15 || typeId == 16) return 0;
  ZrAutoSync guard(this);
  functions_.construct = types->ConstructorPtrGet(typeId);
  functions_.destruct = types->DestructorPtrGet(typeId);
  functions_.assign = types->AssignmentPtrGet(typeId);
  functions_.copy = types->CopyPtrGet(typeId);
  functions_.compare = nullptr;
  elementType_ = nullptr;
  return 0;
}

// Every operation the class does not supply, or all of them for a generic or non-class type,
// becomes a canonic marker instead of null. Elements of such a set thus never fall back to byte
// copies. Compare has no marker and may stay null.
int ZrSet::SetupForType(ZrMetaType* elementType) {
  if (elementType == nullptr) return 1;
  ZrMetaClass* cls = elementType->Cast2ZrMetaClass();
  const ZrClassOperations* ops =
      cls != nullptr && cls->IsGeneric() == 0 ? cls->GetClassOperations() : nullptr;
  ZrAutoSync guard(this);
  ZrElementFunctions functions;
  functions.construct = ops != nullptr && ops->construct != nullptr ? ops->construct
                                                                    : ZrCanonicElementMarker<ZrElementConstruct>();
  functions.destruct = ops != nullptr && ops->destruct != nullptr ? ops->destruct
                                                                  : ZrCanonicElementMarker<ZrElementDestruct>();
  functions.assign = ops != nullptr && ops->assign != nullptr ? ops->assign : ZrCanonicElementMarker<ZrElementAssign>();
  functions.copy = ops != nullptr && ops->copyConstruct != nullptr ? ops->copyConstruct
                                                                   : ZrCanonicElementMarker<ZrElementCopy>();
  functions.compare = ops != nullptr ? ops->compare : nullptr;
  functions_ = functions;
  elementType_ = elementType;
  return 0;
}

// Callers check that the function is not null first. A marker is not callable; it routes the work
// to the canonic operation, which needs the base and element type.
void ZrSet::ConstructElement(void* slot) {
  if (ZrIsCanonicElementMarker(functions_.construct))
    ZrCanonicElement(ZrCanonicElementConstruct, base_, elementType_, slot, nullptr);
  else
    functions_.construct(slot, 1, 0);
}

void ZrSet::DestructElement(void* element) {
  if (ZrIsCanonicElementMarker(functions_.destruct))
    ZrCanonicElement(ZrCanonicElementDestruct, base_, elementType_, element, nullptr);
  else
    functions_.destruct(element, 1, 0);
}

void ZrSet::DestructAll(bool atOnce) {
  const uint32_t count = list_->GetCount();
  if (count == 0) return;
  // The lists of both set kinds keep their elements in one block: a
  // function known to take any count destroys them in one call, first to
  // last, as the loop below does one by one. Registered operations of an
  // element class are handed one element at a time.
  auto* first = static_cast<unsigned char*>(list_->Element(0));
  auto* last = static_cast<unsigned char*>(list_->Element(count - 1));
  // The address test confirms the single block: with 4 elements of 8 bytes starting at 1000, the
  // last must be at 1024. Otherwise the loop below destroys them individually.
  if (atOnce && !ZrIsCanonicElementMarker(functions_.destruct) && first != nullptr &&
      last == first + uint64_t{count - 1} * list_->GetElementSize()) {
    functions_.destruct(first, count, 0);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) DestructElement(list_->Element(i));
}

// A growth hint for lists of type 2. With 10 elements, room for 12 and 5 to come, it asks for 15.
// The sizing result is ignored, as each append reports its own failure.
void ZrSet::ReserveForAppend(uint32_t count) {
  if (list_->GetType() != 2) return;
  const uint64_t wanted = uint64_t{list_->GetCount()} + count;
  if (wanted > list_->GetCurMaxCount() && wanted <= UINT32_MAX) list_->SizeSet(static_cast<uint32_t>(wanted));
}

void ZrSet::AssignElement(void* target, const void* source) {
  if (ZrIsCanonicElementMarker(functions_.assign))
    ZrCanonicElement(ZrCanonicElementAssign, base_, elementType_, target, source);
  else
    functions_.assign(target, source, 1, 1);
}

void ZrSet::CopyElement(void* target, const void* source) {
  if (ZrIsCanonicElementMarker(functions_.copy))
    ZrCanonicElement(ZrCanonicElementCopy, base_, elementType_, target, source);
  else
    functions_.copy(target, source, 1, 1);
}
ZrBasicIterator* ZrSet::Begin() { return new (std::nothrow) ZrSetIterator(this, 0); }
// The end is fixed when created; after a later append this iterator stands on the new element.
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

// Settings come first so that baseAppend copies with the source's functions. Nothing is cleared
// here, and the position is not taken over. The first failed append stops the copy and keeps what
// was already added.
int ZrSet::CopyFrom(const ZrSet& other) {
  accessMethod_ = other.accessMethod_;
  base_ = other.base_;
  expected_ = other.expected_;
  functions_ = other.functions_;
  elementType_ = other.elementType_;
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

// The base receives the address of elements_ before that member is constructed, which works
// because the base constructor only stores the pointer.
ZrCSet::ZrCSet(const ZrCSet& other)
    : ZrSet(&elements_, other.accessMethod_, other.base_), elements_(other.elements_.GetElementSize()) {
  CopyFrom(other);
}

ZrCSet& ZrCSet::operator=(const ZrCSet& other) {
  if (this == &other) return *this;
  // Has to precede CopyFrom, which replaces the functions that the old elements must be destroyed
  // with.
  Clear();
  CopyFrom(other);
  return *this;
}

ZrCSet::~ZrCSet() { Clear(); }

int ZrCSet::GetSetType() const { return 1; }

// ---- ZrLSet, ZrHSet

ZrLSet::ZrLSet(uint16_t elementSize, int accessMethod, ZrBase* base, uint32_t initialCount)
    : ZrSet(&elements_, accessMethod, base), elements_(elementSize, initialCount) {}

ZrLSet::ZrLSet(const ZrLSet& other)
    : ZrSet(&elements_, other.accessMethod_, other.base_), elements_(other.elements_.GetElementSize()) {
  CopyFrom(other);
}

ZrLSet& ZrLSet::operator=(const ZrLSet& other) {
  if (this == &other) return *this;
  Clear();
  CopyFrom(other);
  return *this;
}

// Runs while elements_ is still alive, and serves ZrHSet as well, whose own destructor adds
// nothing.
ZrLSet::~ZrLSet() { Clear(); }

int ZrLSet::GetSetType() const { return 2; }

// Uses the storage of ZrLSet unchanged and reports 0 through error once that is built.
ZrHSet::ZrHSet(uint16_t elementSize, int accessMethod, ZrBase* base, uint32_t initialCount, int& error)
    : ZrLSet(elementSize, accessMethod, base, initialCount) {
  error = 0;
}

ZrHSet::~ZrHSet() = default;

int ZrHSet::GetSetType() const { return 3; }

// ---- String sets

ZrStringLSet::ZrStringLSet() : ZrStringLSet(nullptr) {}
ZrStringLSet::ZrStringLSet(ZrBase* base) : ZrLSet(sizeof(ZrString), 1, base, 0) {
  SetElementFunctions(StringFunctions());
}
// The base destructor clears again, finds count and position at 0, and returns at once.
ZrStringLSet::~ZrStringLSet() { Clear(); }

ZrStringCSet::ZrStringCSet() : ZrStringCSet(nullptr) {}
ZrStringCSet::ZrStringCSet(ZrBase* base) : ZrCSet(sizeof(ZrString), 1, base, 0) {
  SetElementFunctions(StringFunctions());
}
ZrStringCSet::~ZrStringCSet() { Clear(); }

// Compares one element after another, so the strings need no ordering; the guard keeps the list
// steady during the scan.
int ZrStringCSet::Contains(const ZrString& text) {
  ZrAutoSync guard(this);
  for (uint32_t i = 0; i < count_; ++i)
    if (*static_cast<ZrString*>(list_->Element(i)) == text) return 1;
  return 0;
}
