// The request of an index query, its bounds, the result lists
// with their two containers, sort value order and merge, the derived-class
// list and progress forwarding.
#include "zrqrecords.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "zrconfiglookup.h"
#include "zrport.h"
#include "zrqtree.h"
#include "zrquery.h"
#include "zrtypemgr.h"

namespace {

// These codes are negative, so a caller can tell a failure from 0 and from the 1 that ZrQList::Add
// returns for a reference it already holds.
const int kNoEntry = -2005;
const int kNoMemory = -2030;
const int kNoList = -2002;

// At least one byte is allocated, so an image of length 0 still gives a pointer that is not null.
// SetLower and SetUpper rely on this: they take null to mean that memory ran out.
char* CopyImage(const void* image, uint32_t length) {
  char* copy = static_cast<char*>(zrport::Allocate(length > 0 ? length : 1));
  if (copy != nullptr && length > 0) std::memcpy(copy, image, length);
  return copy;
}

}  // namespace

ZrQueryComparison::~ZrQueryComparison() = default;

// ---- Bounds.

ZrTreeBounds::ZrTreeBounds() {
  lowerKind = ZR_BOUND_KIND_EMPTY_LOWER;
  upperKind = ZR_BOUND_KIND_EMPTY_UPPER;
}

void ZrTreeBounds::Reset() {
  zrport::Free(lower);
  zrport::Free(upper);
  lower = upper = nullptr;
  lowerLength = upperLength = 0;
  lowerInclusive = upperInclusive = 0;
  lowerKind = ZR_BOUND_KIND_EMPTY_LOWER;
  upperKind = ZR_BOUND_KIND_EMPTY_UPPER;
}

// Frees the held image before copying the new one, so image must not point into the held bound. A
// null image makes the bound empty, and the kind passed in is then replaced by
// ZR_BOUND_KIND_EMPTY_LOWER. Images longer than ZrINDEX_MAX_KEYLEN are cut to that length. If the
// copy fails, the kind is already the new one while the image is null and the length 0.
int ZrTreeBounds::SetLower(const void* image, uint32_t length, uint16_t kind) {
  zrport::Free(lower);
  lower = nullptr;
  lowerLength = 0;
  lowerKind = image != nullptr ? kind : ZR_BOUND_KIND_EMPTY_LOWER;
  // Read from the stored kind and not from the argument, so that an empty bound gets the inclusive
  // bit of its own kind.
  lowerInclusive = (lowerKind & ZR_BOUND_KIND_INCLUSIVE) != 0;
  if (image == nullptr) return 0;
  if (length > ZrINDEX_MAX_KEYLEN) length = ZrINDEX_MAX_KEYLEN;
  if ((lower = CopyImage(image, length)) == nullptr) return kNoMemory;
  lowerLength = static_cast<uint8_t>(length);
  return 0;
}

// Mirrors SetLower for the other end; a null image gives ZR_BOUND_KIND_EMPTY_UPPER.
int ZrTreeBounds::SetUpper(const void* image, uint32_t length, uint16_t kind) {
  zrport::Free(upper);
  upper = nullptr;
  upperLength = 0;
  upperKind = image != nullptr ? kind : ZR_BOUND_KIND_EMPTY_UPPER;
  upperInclusive = (upperKind & ZR_BOUND_KIND_INCLUSIVE) != 0;
  if (image == nullptr) return 0;
  if (length > ZrINDEX_MAX_KEYLEN) length = ZrINDEX_MAX_KEYLEN;
  if ((upper = CopyImage(image, length)) == nullptr) return kNoMemory;
  upperLength = static_cast<uint8_t>(length);
  return 0;
}

// Makes a deep copy of both images, while element is copied as a plain pointer. If the lower bound
// fails, the upper one is left as it was and the error is returned, so the target is then a mix of
// both and should not be used.
int ZrTreeBounds::Assign(const ZrTreeBounds& other) {
  // Without this test SetLower would free the very image it is about to copy.
  if (&other == this) return 0;
  int result = SetLower(other.lower, other.lowerLength, other.lowerKind);
  if (result == 0) result = SetUpper(other.upper, other.upperLength, other.upperKind);
  // The setters derive these flags from the kinds. They are copied again here so that a source
  // whose flags were set apart from its kinds keeps them.
  lowerInclusive = other.lowerInclusive;
  upperInclusive = other.upperInclusive;
  element = other.element;
  return result;
}

ZrIdxTreeArgs::ZrIdxTreeArgs(ZrBucket* bucket, short index, char keyType, unsigned long keyLength)
    : bucket_(bucket), index_(index), keyType_(keyType), keyLength_(keyLength) {}

ZrIdxTreeArgs::~ZrIdxTreeArgs() = default;

// Stores a copy of its own, so the caller may change or reuse range afterwards. When the copy
// fails, ranges_ stays unchanged.
int ZrIdxTreeArgs::AppendRange(const ZrTreeBounds& range) {
  std::unique_ptr<ZrTreeBounds> copy(new (std::nothrow) ZrTreeBounds);
  if (copy == nullptr || copy->Assign(range) != 0) return kNoMemory;
  ranges_.push_back(std::move(copy));
  return 0;
}

// Copies the range into bounds, which frees the images bounds held before. An index outside the
// list leaves bounds untouched.
int ZrIdxTreeArgs::Get(long i, ZrTreeBounds& bounds) const {
  if (i < 0 || i >= GetNum()) return kNoEntry;
  return bounds.Assign(*ranges_[static_cast<size_t>(i)]);
}

void ZrIdxTreeArgs::GetPreQTrees(ZrQTree*& first, ZrQTree*& second, ZrQTree*& third) const {
  first = pre_[0];
  second = pre_[1];
  third = pre_[2];
}

// Fills the three slots that GetPreQTrees hands out: the element of range i, the highest ancestor
// the climb may reach, and the ancestor shared with a later range. Say element A has parent P, P
// has parent Q, and a later range lies below Q but not below P. If P passes the tests of the
// climb, the slots end as A, P and Q.
int ZrIdxTreeArgs::CalcPreQTrees(long i) {
  // Cleared first, so a bad index or an early return leaves no slots from an earlier call.
  pre_[0] = pre_[1] = pre_[2] = nullptr;
  if (i < 0 || i >= GetNum()) return kNoEntry;
  ZrQTree* own = ranges_[static_cast<size_t>(i)]->element;
  pre_[0] = own;
  ZrQTElem* element = own != nullptr ? own->cast2ZrQTElem() : nullptr;
  // Without an element that can be climbed from, or without this flag bit, the first slot alone is
  // filled and the call still succeeds.
  if (element == nullptr || (flags & 0x2) == 0) return 0;
  // The elements of the following ranges: the climb ends below the first
  // ancestor this range shares with one of them.
  std::vector<ZrQTElem*> later;
  // Earlier ranges are left out on purpose of the climb. For the last range the list is empty, so
  // no ancestor counts as shared and the third slot stays null.
  for (size_t k = static_cast<size_t>(i) + 1; k < ranges_.size(); ++k)
    if (ranges_[k]->element != nullptr)
      if (ZrQTElem* other = ranges_[k]->element->cast2ZrQTElem()) later.push_back(other);
  // The walk starts at below itself, so an element counts as its own ancestor.
  auto holds = [](const ZrQTElem* ancestor, const ZrQTElem* below) {
    for (const ZrQTElem* up = below; up != nullptr; up = up->parent)
      if (up == ancestor) return true;
    return false;
  };
  ZrQTElem* top = element;
  for (ZrQTElem* up = element->parent; up != nullptr; up = up->parent) {
    ZrQTElem* shared = nullptr;
    for (ZrQTElem* other : later)
      if (holds(up, other)) shared = up;
    if (shared != nullptr) {
      pre_[2] = shared;
      break;
    }
    const bool valid = up->planElem != nullptr && up->planElem->IsValid();
    // The climb also ends at an ancestor without a valid plan element, one that is not a sub-class
    // element, or one that is not embedded. In that case top stays at the last element that passed
    // and the third slot stays null, even if an ancestor further up is shared.
    if (!valid || up->cast2ZrSubClassElem() == nullptr || (up->flags & kZrElemEmbedded) == 0) break;
    top = up;
  }
  pre_[1] = top;
  return 0;
}

// ---- Progress.

ZrQProgress::~ZrQProgress() = default;
int ZrQProgress::SetTotal(unsigned long) { return 0; }
int ZrQProgress::SetProgress(unsigned long) { return 0; }
bool ZrQProgress::Quiet(unsigned long) { return false; }
unsigned long ZrQProgress::QuietAhead(unsigned long) const { return 0; }
int ZrQProgress::EnterNextSection() { return 0; }
int ZrQProgress::JoinSection() { return 0; }
int ZrQProgress::Step() { return 0; }

// ---- Sort value descriptions.

void ZrQSortDescSet(ZrQSortValueDesc& desc, char type, uint16_t count, uint8_t order, int16_t lengthUsed,
                    int16_t maxLength, uint16_t options) {
  // Going through unsigned char keeps a type code above 127 from being sign-extended where char is
  // signed.
  desc.word1 = static_cast<unsigned char>(type);
  desc.half1 = static_cast<int16_t>(count);
  desc.flag = order;
  desc.field1 = lengthUsed;
  desc.field2 = maxLength;
  desc.half2 = static_cast<int16_t>(options);
}

// ---- Containers.

namespace {

const int kIllegalCall = -2998;
const int kNotImplemented = -2999;
// Marks an entry whose condition has been fully compared. ZrQSpec::Add clears the bit for entries
// that were not, and AddFrom counts added entries that lack it.
const uint16_t kExact = 0x1;
const uint16_t kChecked = 0x2;
// AddFrom merges entries only if this bit is set; the bits below it choose the kind of merge.
const unsigned short kMergeRequired = 0x8000;
const unsigned short kMergeIntersect = 0x1;
const unsigned short kMergePreferExact = 0x2;
const unsigned short kMergeLeaveCommon = 0x4;
const unsigned short kMergeUnsupported = 0x10;
const unsigned char kFormatKey = 0x81;
const unsigned char kFormatAlternateKey = 0xC1;
const unsigned short kCompareOptions = 0x10;

// -1 stands for a setting that has not been read yet; ZrQueryResultListImpl replaces it on first
// use.
std::atomic<int32_t> listImpl{-1};

// Brings results down to -1, 0 or 1, so that CompareSortValues can turn them round for a
// descending order without overflow.
int Sign(long value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// The order of two references as their three-way compare gives it (the
// surrogate's high and low parts, then the database), in place: a result
// list by reference compares at every level of its tree.
inline int ReferenceOrder(const ZrRef& a, const ZrRef& b) {
  if (a.id.high != b.id.high) return a.id.high > b.id.high ? 1 : -1;
  if (a.id.low != b.id.low) return a.id.low > b.id.low ? 1 : -1;
  if (a.database != b.database) return a.database > b.database ? 1 : -1;
  return 0;
}

// Entries in a vector: appended, or put behind their equals in order.
class ZrQListLListContainer : public ZrQListResultContainer {
 public:
  ZrQListLListContainer(ZrTypeMgr* types, unsigned long size) : ZrQListResultContainer(types) {
    compareMode = ZR_QLIST_BY_REFERENCE;
    items_.reserve(size < 1000 ? size : 1000);
  }
  int GetKind() const override { return 1; }
  int Insert(ZrQListItem* taken, bool) override {
    std::unique_ptr<ZrQListItem> item(taken);
    auto at = items_.end();
    // Rows mostly arrive in order: one compare with the last entry then
    // finds the place the search would.
    if (compareMode != ZR_QLIST_INSERTION && !items_.empty() && Compare(item->entry, items_.back()->entry) < 0)
      at = std::upper_bound(items_.begin(), items_.end(), item,
                            [this](const std::unique_ptr<ZrQListItem>& a, const std::unique_ptr<ZrQListItem>& b) {
                              return Compare(a->entry, b->entry) < 0;
                            });
    items_.insert(at, std::move(item));
    return 0;
  }
  unsigned long GetNum() const override { return static_cast<unsigned long>(items_.size()); }
  ZrQListItem* At(unsigned long i) const override { return i < items_.size() ? items_[i].get() : nullptr; }
  ZrQListItem* Search(const ZrQListEntry& entry) const override {
    if (compareMode == ZR_QLIST_INSERTION) return nullptr;
    if (items_.empty() || Compare(items_.back()->entry, entry) < 0) return nullptr;  // past the last entry
    auto at = std::lower_bound(items_.begin(), items_.end(), entry,
                               [this](const std::unique_ptr<ZrQListItem>& a, const ZrQListEntry& b) {
                                 return Compare(a->entry, b) < 0;
                               });
    return at != items_.end() && Compare((*at)->entry, entry) == 0 ? at->get() : nullptr;
  }
  void Erase(ZrQListItem* item) override {
    for (auto at = items_.begin(); at != items_.end(); ++at)
      if (at->get() == item) {
        items_.erase(at);
        return;
      }
  }
  void EraseAt(unsigned long i) override {
    if (i < items_.size()) items_.erase(items_.begin() + static_cast<long>(i));
  }
  void Reorder() override {
    if (compareMode == ZR_QLIST_INSERTION) return;
    std::stable_sort(items_.begin(), items_.end(),
                     [this](const std::unique_ptr<ZrQListItem>& a, const std::unique_ptr<ZrQListItem>& b) {
                       return Compare(a->entry, b->entry) < 0;
                     });
  }
  void Clear() override { items_.clear(); }

 private:
  std::vector<std::unique_ptr<ZrQListItem>> items_;
};

// Pieces of one size (a container's tree nodes, or its items), carved from
// blocks that the container frees at once: a freed piece goes on a free
// list for the next insert. Other sizes (none in practice) use the heap.
class NodePool {
 public:
  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  void* Take(size_t size) {
    const size_t rounded = Rounded(size);
    if (size_ == 0) size_ = rounded;
    if (rounded != size_) return ::operator new(size, std::nothrow);
    if (free_ != nullptr) {
      Free* node = free_;
      free_ = node->next;
      return node;
    }
    if (next_ == end_ && !Grow()) return nullptr;
    void* node = next_;
    next_ += size_;
    return node;
  }
  void Give(void* node, size_t size) {
    if (Rounded(size) != size_) {
      ::operator delete(node);
      return;
    }
    Free* freed = static_cast<Free*>(node);
    freed->next = free_;
    free_ = freed;
  }

 private:
  struct Free {
    Free* next;
  };
  static size_t Rounded(size_t size) {
    const size_t align = alignof(std::max_align_t);
    size = size < sizeof(Free) ? sizeof(Free) : size;
    return (size + align - 1) / align * align;
  }
  // Blocks double from 32 nodes up to 4096, so that small lists stay small.
  bool Grow() {
    const size_t count = blocks_.empty() ? 32 : std::min<size_t>(4096, 2 * blockCount_);
    std::unique_ptr<char, Release> block(static_cast<char*>(::operator new(count * size_, std::nothrow)));
    if (block == nullptr) return false;
    blocks_.push_back(std::move(block));
    blockCount_ = count;
    next_ = blocks_.back().get();
    end_ = next_ + count * size_;
    return true;
  }
  struct Release {
    void operator()(char* block) const { ::operator delete(block); }
  };
  size_t size_ = 0;
  Free* free_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t blockCount_ = 0;
  std::vector<std::unique_ptr<char, Release>> blocks_;
};

// The allocator through which a container's tree takes its nodes.
template <typename T>
struct NodeAllocator {
  using value_type = T;
  explicit NodeAllocator(NodePool* pool) : pool(pool) {}
  template <typename U>
  NodeAllocator(const NodeAllocator<U>& other) : pool(other.pool) {}
  T* allocate(size_t n) {
    if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
    void* node = pool->Take(sizeof(T));
    if (node == nullptr) throw std::bad_alloc();
    return static_cast<T*>(node);
  }
  void deallocate(T* p, size_t n) {
    if (n != 1) {
      ::operator delete(p);
      return;
    }
    pool->Give(p, sizeof(T));
  }
  template <typename U>
  bool operator==(const NodeAllocator<U>& other) const { return pool == other.pool; }
  template <typename U>
  bool operator!=(const NodeAllocator<U>& other) const { return pool != other.pool; }
  NodePool* pool;
};

// A growable array of entries copied as bytes, for a container's run: an
// append within its room is a store and makes no call, so that the add a
// run takes needs no frame; growing copies the entries to new room.
template <typename T>
class RunArray {
  static_assert(std::is_trivially_copyable<T>::value, "entries are copied as bytes");

 public:
  RunArray() = default;
  RunArray(const RunArray&) = delete;
  RunArray& operator=(const RunArray&) = delete;

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* begin() const { return data_.get(); }
  T* end() const { return data_.get() + size_; }
  T* data() const { return data_.get(); }
  T& operator[](size_t i) const { return data_.get()[i]; }
  T& back() const { return data_.get()[size_ - 1]; }
  void clear() { size_ = 0; }
  // Room for `room` entries; bad_alloc leaves the array as it was.
  void reserve(size_t room) {
    if (room <= capacity_) return;
    std::unique_ptr<T, Release> grown(static_cast<T*>(::operator new(room * sizeof(T))));
    if (size_ > 0) std::memcpy(static_cast<void*>(grown.get()), data_.get(), size_ * sizeof(T));
    data_ = std::move(grown);
    capacity_ = room;
  }
  // An append where the room is known to hold it.
  void push_back_in_room(const T& entry) { new (data_.get() + size_++) T(entry); }
  // Removes the first `count` entries.
  void erase_front(size_t count) {
    std::memmove(static_cast<void*>(data_.get()), data_.get() + count, (size_ - count) * sizeof(T));
    size_ -= count;
  }

 private:
  struct Release {
    void operator()(T* entries) const { ::operator delete(static_cast<void*>(entries)); }
  };
  std::unique_ptr<T, Release> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Entries in a balanced tree in the order of the mode; equal entries in
// insertion order. Rows by reference added before the first read wait in
// a run, sorted once at that read and read there. A row without sort
// values waits there as its reference and flags alone: its item is made
// when its entry is first asked for, and a copy of the references reads
// the row itself. A row's key for the sort is made at the first read
// too, for every row at once, so that an add stores the row alone.
class ZrQListRBTreeContainer final : public ZrQListResultContainer {
 public:
  explicit ZrQListRBTreeContainer(ZrTypeMgr* types)
      : ZrQListResultContainer(types), items_(Less{this}, NodeAllocator<ZrQListItem*>(&nodes_)) {
    compareMode = ZR_QLIST_BY_REFERENCE;
  }
  // The items' pool frees its blocks at once: the items are only
  // destroyed, not handed back one by one.
  ~ZrQListRBTreeContainer() override {
    for (ZrQListItem* item : items_) item->~ZrQListItem();
    if (runItems_) ForRunItems([](ZrQListItem* item) { item->~ZrQListItem(); });
  }
  int GetKind() const override { return 2; }
  ZrQListItem* NewItem(const ZrRef& ref) override { return MakeItem(ref); }
  void DeleteItem(ZrQListItem* item) override {
    item->~ZrQListItem();
    itemPool_.Give(item, sizeof(ZrQListItem));
  }
  // Whether the run takes a row now (by reference, no look for an equal
  // one, the tree empty and nothing read): an index's rows, arriving in
  // key order.
  bool RunTakes(bool unique) const {
    return compareMode == ZR_QLIST_BY_REFERENCE && !unique && items_.empty() && !runRead_;
  }
  // A row without sort values into the run, its item not made: the
  // reference, the flags and the next insertion number, which the item
  // will take; false where the run does not take it, or has no room left
  // and may not `grow`. Growing the run is out of line.
  bool TakeRow(const ZrRef& ref, uint16_t flags, bool grow) {
    if (!RunTakes(false)) return false;
    if (!RunHasRoom()) {
      if (!grow) return false;
      Grow();
    }
    IntoRun(nullptr, ref, flags, ++nextSequence);
    return true;
  }
  // Rows without sort values into the run, as TakeRow takes each with
  // growing allowed; false (none taken) where the run does not take them.
  bool TakeRows(const ZrRef* refs, uint32_t count, uint16_t flags) {
    if (!RunTakes(false)) return false;
    if (rows_.capacity() - rows_.size() < count) {
      size_t room = std::max<size_t>(64, rows_.capacity());
      while (room - rows_.size() < count) room *= 4;
      rows_.reserve(room);
    }
    if (count > 0 && rows_.empty()) runItems_ = false;
    for (uint32_t i = 0; i < count; ++i) rows_.push_back_in_room({nullptr, refs[i], flags, ++nextSequence});
    return true;
  }
  int Insert(ZrQListItem* item, bool unique) override {
    if (RunTakes(unique) && RunHasRoom()) {
      IntoRun(item, item->entry.ref, item->entry.flags, item->sequence);
      return 0;
    }
    return InsertOutOfLine(item, unique);
  }
  __attribute__((noinline)) int InsertOutOfLine(ZrQListItem* item, bool unique) {
    if (RunTakes(unique)) {
      if (!RunHasRoom()) Grow();
      IntoRun(item, item->entry.ref, item->entry.flags, item->sequence);
      return 0;
    }
    IntoTree();
    cached_ = false;
    // The end as hint: an entry behind the last one (rows that arrive in
    // order) goes in after one compare; any other takes the usual descent.
    items_.insert(items_.end(), item);
    return 0;
  }
  unsigned long GetNum() const override {
    return static_cast<unsigned long>(items_.size() + run_.size() + (rows_.size() - keyed_));
  }
  // A run that serves is copied from in one pass (a row's item, once
  // made, holds its reference); else entry by entry.
  unsigned long CopyRefs(unsigned long first, unsigned long count, ZrRef* refs) const override {
    if (!items_.empty() || !((runRead_ && compareMode == ZR_QLIST_BY_REFERENCE) || SortRun()))
      return ZrQListResultContainer::CopyRefs(first, count, refs);
    const unsigned long held = static_cast<unsigned long>(run_.size());
    const unsigned long end = first < held ? first + std::min(count, held - first) : first;
    if (!runItems_) {
      for (unsigned long i = first; i < end; ++i) std::memcpy(&refs[i - first], &rows_[run_[i].slot].ref, sizeof(ZrRef));
      return end - first;
    }
    for (unsigned long i = first; i < end; ++i) {
      const Row& row = rows_[run_[i].slot];
      std::memcpy(&refs[i - first], row.item != nullptr ? &row.item->entry.ref : &row.ref, sizeof(ZrRef));
    }
    return end - first;
  }
  // Walks from the last position asked for, so that stepping through the
  // entries in order stays linear.
  ZrQListItem* At(unsigned long i) const override {
    // A run read before needs no sort: the check stays here, off the call.
    if (items_.empty() && ((runRead_ && compareMode == ZR_QLIST_BY_REFERENCE) || SortRun()))
      return i < run_.size() ? ItemOf(run_[i].slot) : nullptr;
    IntoTree();
    if (i >= items_.size()) return nullptr;
    if (!cached_ || i < cachedIndex_) {
      cachedAt_ = items_.begin();
      cachedIndex_ = 0;
      cached_ = true;
    }
    cachedAt_ = std::next(cachedAt_, static_cast<long>(i - cachedIndex_));
    cachedIndex_ = i;
    return *cachedAt_;
  }
  void EraseAt(unsigned long i) override {
    IntoTree();
    if (At(i) == nullptr) return;
    ZrQListItem* item = *cachedAt_;
    cachedAt_ = items_.erase(cachedAt_);
    DeleteItem(item);
  }
  ZrQListItem* Search(const ZrQListEntry& entry) const override {
    if (compareMode == ZR_QLIST_INSERTION) return nullptr;
    IntoTree();
    ZrQListItem probe(entry.ref);
    probe.entry.sortValues = entry.sortValues;
    probe.sequence = 0;  // before every held entry
    // Past the last entry (rows that arrive in order): no equal one held.
    if (items_.empty() || Less{this}(*items_.rbegin(), &probe)) {
      probe.entry.sortValues = nullptr;
      return nullptr;
    }
    auto at = items_.lower_bound(&probe);
    probe.entry.sortValues = nullptr;
    return at != items_.end() && Compare((*at)->entry, entry) == 0 ? *at : nullptr;
  }
  void Erase(ZrQListItem* item) override {
    IntoTree();
    cached_ = false;
    auto range = items_.equal_range(item);
    for (auto at = range.first; at != range.second; ++at)
      if (*at == item) {
        items_.erase(at);
        DeleteItem(item);
        return;
      }
  }
  void Reorder() override {
    IntoTree();
    cached_ = false;
    std::vector<ZrQListItem*> held(items_.begin(), items_.end());
    items_.clear();
    for (ZrQListItem* item : held) items_.insert(item);
  }
  void Clear() override {
    cached_ = false;
    for (ZrQListItem* item : items_) DeleteItem(item);
    items_.clear();
    ForRunItems([this](ZrQListItem* item) { DeleteItem(item); });
    run_.clear();
    rows_.clear();
    keyed_ = 0;
    runRead_ = false;
  }

 private:
  struct Less {
    const ZrQListRBTreeContainer* tree;
    bool operator()(const ZrQListItem* a, const ZrQListItem* b) const {
      const int order = tree->compareMode == ZR_QLIST_BY_REFERENCE ? ReferenceOrder(a->entry.ref, b->entry.ref)
                                                                    : tree->Compare(a->entry, b->entry);
      return order != 0 ? order < 0 : a->sequence < b->sequence;
    }
  };
  // A row of the run in arrival order: its item (null until made) or the
  // reference, flags and insertion number the item takes when it is made.
  struct Row {
    ZrQListItem* item;
    ZrRef ref;
    uint16_t flags;
    uint64_t sequence;
  };
  // A run entry: the references' three-way order in one word (high part,
  // low part, database), as Less orders them by reference, and the row's
  // place in arrival order.
  struct Keyed {
    uint64_t key;
    size_t slot;
  };
  ZrQListItem* MakeItem(const ZrRef& ref) const {
    void* room = itemPool_.Take(sizeof(ZrQListItem));
    return room != nullptr ? new (room) ZrQListItem(ref) : nullptr;
  }
  // The item of the run's row, made on first ask as AddTo makes an item
  // without sort values; a failure to make it throws, as the tree's does.
  ZrQListItem* ItemOf(size_t slot) const {
    Row& row = rows_[slot];
    if (row.item != nullptr) return row.item;
    ZrQListItem* item = MakeItem(row.ref);
    if (item == nullptr) throw std::bad_alloc();
    item->entry.flags = row.flags;
    item->sequence = row.sequence;
    runItems_ = true;
    return row.item = item;
  }
  // Room for one more row in the run.
  bool RunHasRoom() const { return rows_.size() < rows_.capacity(); }
  // A full run grows fourfold: an index's rows come by the thousand.
  __attribute__((noinline)) void Grow() { rows_.reserve(std::max<size_t>(64, 4 * rows_.capacity())); }
  // Takes a row into the run, which has room.
  void IntoRun(ZrQListItem* item, const ZrRef& ref, uint16_t flags, uint64_t sequence) {
    if (rows_.empty()) runItems_ = false;
    if (item != nullptr) runItems_ = true;
    rows_.push_back_in_room({item, ref, flags, sequence});
  }
  // The keys of the rows not yet keyed into the run, in arrival order,
  // from the rows' own references, which a read cannot change; the bits
  // that every key and some key of the run hold, and whether its rows
  // stand in arrival order, follow. bad_alloc leaves the run as it was.
  void KeyRun() const {
    const size_t n = rows_.size();
    if (keyed_ == n) return;
    run_.reserve(run_.size() + (n - keyed_));
    if (keyed_ == 0) {
      runEvery_ = ~uint64_t{0};
      runSome_ = 0;
      runArrival_ = true;
    }
    uint64_t every = runEvery_, some = runSome_;
    bool arrival = runArrival_;
    for (size_t i = keyed_; i < n; ++i) {
      const Row& row = rows_[i];
      const uint64_t key = KeyOf(row.ref);
      if (i > 0 && row.sequence <= rows_[i - 1].sequence) arrival = false;
      every &= key;
      some |= key;
      run_.push_back_in_room({key, i});
    }
    runEvery_ = every;
    runSome_ = some;
    runArrival_ = arrival;
    keyed_ = n;
  }
  // Calls `f` with each item the run's rows hold.
  template <typename F>
  void ForRunItems(F f) const {
    for (const Keyed& held : run_)
      if (ZrQListItem* item = rows_[held.slot].item) f(item);
    for (size_t i = keyed_; i < rows_.size(); ++i)
      if (ZrQListItem* item = rows_[i].item) f(item);
  }
  // Puts the run in the tree's order by reference once; false where the
  // run cannot serve (a mode other than by reference): the tree does.
  bool SortRun() const {
    if (compareMode != ZR_QLIST_BY_REFERENCE) return false;
    if (runRead_) return true;
    KeyRun();
    const size_t n = run_.size();
    if (n < 2) return runRead_ = true;
    // Marked read once sorted: a failure to sort leaves the run as it was.
    // Rows in arrival order keep their places among equal references, so
    // that rows that came in the order of their references (each key at
    // least the one before; a run out of order is told at its first such
    // pair) stand where the sort would put them.
    if (runArrival_ && std::is_sorted(run_.begin(), run_.end(), [](const Keyed& a, const Keyed& b) {
          return a.key < b.key;
        }))
      return runRead_ = true;
    if (n >= kRadixRun && runArrival_) {
      SortByDigits(run_.data(), n, runEvery_ ^ runSome_);
      return runRead_ = true;
    }
    std::sort(run_.begin(), run_.end(), [this](const Keyed& a, const Keyed& b) {
      return a.key != b.key ? a.key < b.key : rows_[a.slot].sequence < rows_[b.slot].sequence;
    });
    return runRead_ = true;
  }
  // Sorts the keys stably, a digit at a time from the lowest, over the
  // stretch of bits from the lowest to the highest that `varying` marks:
  // the keys agree in every other bit, so that stretch alone orders them.
  // The digits split the stretch evenly, each at most 11 bits wide (8 for
  // shorter runs, so that the counts stay few beside the rows).
  static void SortByDigits(Keyed* keyed, size_t n, uint64_t varying) {
    if (varying == 0) return;  // all keys equal: the order stands
    const int low = __builtin_ctzll(varying);
    const int span = 64 - __builtin_clzll(varying) - low;
    const int most = n >= 1024 ? 11 : 8;
    const int digits = (span + most - 1) / most;
    const int width = (span + digits - 1) / digits;
    const uint64_t mask = (uint64_t{1} << width) - 1;
    std::vector<uint32_t> starts(size_t{1} << width);
    std::unique_ptr<Keyed[]> spare(new Keyed[n]);
    Keyed* from = keyed;
    Keyed* to = spare.get();
    for (int d = 0; d < digits; ++d) {
      const int shift = low + d * width;
      std::fill(starts.begin(), starts.end(), 0u);
      for (size_t i = 0; i < n; ++i) ++starts[(from[i].key >> shift) & mask];
      uint32_t at = 0;
      for (uint32_t& start : starts) {
        const uint32_t count = start;
        start = at;
        at += count;
      }
      for (size_t i = 0; i < n; ++i) to[starts[(from[i].key >> shift) & mask]++] = from[i];
      std::swap(from, to);
    }
    if (from != keyed) std::copy(from, from + n, keyed);
  }
  // The references' three-way order in one word.
  static uint64_t KeyOf(const ZrRef& ref) {
    return uint64_t{ref.id.high} << 48 | uint64_t{ref.id.low} << 16 | ref.database;
  }
  // Runs from this length on are sorted a digit at a time.
  static constexpr size_t kRadixRun = 64;
  // The run into the tree (each behind the last after one compare once it
  // is sorted); those placed leave the run, so that a failure leaves
  // every entry held once.
  void IntoTree() const {
    KeyRun();
    if (run_.empty()) return;
    cached_ = false;
    size_t placed = 0;
    try {
      for (; placed < run_.size(); ++placed) items_.insert(items_.end(), ItemOf(run_[placed].slot));
    } catch (...) {
      run_.erase_front(placed);
      throw;
    }
    run_.clear();
    rows_.clear();
    keyed_ = 0;
  }
  using Items = std::multiset<ZrQListItem*, Less, NodeAllocator<ZrQListItem*>>;
  // Mutable: a read may make a row's item, sort the run or move it into
  // the tree.
  mutable NodePool itemPool_;  // before items_: outlives the items
  NodePool nodes_;             // before items_: outlives the tree's nodes
  mutable Items items_;
  mutable RunArray<Keyed> run_;  // keyed entries outside the tree, which then is empty
  mutable RunArray<Row> rows_;   // the run's rows in arrival order (as run_ places them)
  mutable size_t keyed_ = 0;     // the rows keyed into run_ (or placed in the tree)
  mutable bool runRead_ = false;    // the run is sorted and read: later rows go to the tree
  mutable uint64_t runEvery_ = 0;   // the bits every key of the run holds
  mutable uint64_t runSome_ = 0;    // the bits some key of the run holds
  mutable bool runArrival_ = true;  // the run's rows stand in arrival order
  mutable bool runItems_ = false;   // some row of the run has its item
  mutable bool cached_ = false;
  mutable unsigned long cachedIndex_ = 0;
  mutable Items::const_iterator cachedAt_;
};

// The value 1 selects the vector; other values, including the default 2, select the tree.
ZrQListResultContainer* NewContainer(ZrTypeMgr* types, unsigned long size) {
  if (ZrQueryResultListImpl() == 1) return new ZrQListLListContainer(types, size);
  return new ZrQListRBTreeContainer(types);
}

}  // namespace

int ZrQueryResultListImpl() {
  int32_t value = listImpl.load();
  if (value >= 0) return value;
  int32_t read = 2;
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  // A missing configuration, a failed look-up and a negative value all fall back to 2. A negative
  // value must not be stored, because it would be taken for a setting that is still unread.
  if (config == nullptr || config->Get("queryResultListImpl", read, nullptr) != 0 || read < 0) read = 2;
  listImpl.store(read);
  return read;
}

void ZrResetQueryResultListImpl() { listImpl.store(-1); }

ZrQListResultContainer::~ZrQListResultContainer() = default;

ZrQListItem* ZrQListResultContainer::NewItem(const ZrRef& ref) { return new (std::nothrow) ZrQListItem(ref); }

void ZrQListResultContainer::DeleteItem(ZrQListItem* item) { delete item; }

unsigned long ZrQListResultContainer::CopyRefs(unsigned long first, unsigned long count, ZrRef* refs) const {
  unsigned long copied = 0;
  for (; copied < count; ++copied) {
    const ZrQListItem* item = At(first + copied);
    if (item == nullptr) break;
    std::memcpy(&refs[copied], &item->entry.ref, sizeof(ZrRef));
  }
  return copied;
}

// Goes through the descriptions in turn, and the first one whose values differ decides. Without
// descriptions, or when no value differs, the result is 0.
int ZrQListResultContainer::CompareSortValues(const ZrQListEntry& a, const ZrQListEntry& b) const {
  for (uint16_t i = 0; descs != nullptr && i < numDescs; ++i) {
    const ZrQSortValueDesc& desc = descs[i];
    const uint16_t elements = ZrQSortDescCount(desc);
    if (elements == 0) continue;
    const ZrQSortValue* left = a.sortValues != nullptr ? &a.sortValues[i] : nullptr;
    const ZrQSortValue* right = b.sortValues != nullptr ? &b.sortValues[i] : nullptr;
    // A missing value counts as one of length 0. It sorts before present values when ascending and
    // after them when descending.
    uint32_t leftLength = left != nullptr && left->value != nullptr ? left->length : 0;
    uint32_t rightLength = right != nullptr && right->value != nullptr ? right->length : 0;
    const int16_t limit = ZrQSortDescMaxLength(desc);
    // Both lengths are cut to the described maximum before comparing. With a limit of 10, values
    // of 14 and 12 bytes are compared as 10 bytes each, and what follows has no influence.
    if (limit > 0) {
      if (leftLength > static_cast<uint32_t>(limit)) leftLength = static_cast<uint32_t>(limit);
      if (rightLength > static_cast<uint32_t>(limit)) rightLength = static_cast<uint32_t>(limit);
    }
    int order = 0;
    if (leftLength > 0 && rightLength > 0) {
      ZrTypeCmpFunc compare = types != nullptr ? types->CmpFuncPtrGet(ZrQSortDescType(desc)) : nullptr;
      if (compare != nullptr) {
        int status = 0;
        const unsigned char format = (ZrQSortDescOptions(desc) & 1) != 0 ? kFormatAlternateKey : kFormatKey;
        order = Sign(compare(format, leftLength, left->value, rightLength, right->value, kCompareOptions, elements,
                             status));
      } else {
        // Without a type manager the key images compare byte by byte.
        order = Sign(std::memcmp(left->value, right->value, leftLength < rightLength ? leftLength : rightLength));
        // When the common part is equal, the shorter image comes first: lengths 2 and 3 give -1.
        if (order == 0) order = Sign(static_cast<long>(leftLength) - static_cast<long>(rightLength));
      }
    } else {
      // At least one side is empty here, so the lengths settle it: 0 against 5 gives -1, and 0
      // against 0 gives 0 and moves on to the next description.
      order = Sign(static_cast<long>(leftLength) - static_cast<long>(rightLength));
    }
    if (order != 0) return ZrQSortDescOrder(desc) == ZrDescending ? -order : order;
  }
  return 0;
}

// Entries with equal sort values are told apart by their references. In that mode AddFrom thus
// treats two entries as common only if sort values and references both agree.
int ZrQListResultContainer::Compare(const ZrQListEntry& a, const ZrQListEntry& b) const {
  if (compareMode == ZR_QLIST_INSERTION) return 0;
  if (compareMode == ZR_QLIST_BY_SORT_VALUES) {
    const int order = CompareSortValues(a, b);
    if (order != 0) return order;
  }
  return Sign(a.ref != b.ref);
}

void ZrQListResultContainer::SetCompareMode(uint16_t mode) {
  if (mode == compareMode) return;
  if (mode == ZR_QLIST_INSERTION) {
    // The present order becomes the insertion order.
    for (unsigned long i = 0; i < GetNum(); ++i) At(i)->sequence = ++nextSequence;
  }
  compareMode = mode;
  // Comes after the new mode is set, since the containers compare by the mode in force.
  Reorder();
}

// ---- Iterators.

int ZrQListIterator::First() {
  deleted_ = false;
  position_ = 0;
  return list_->GetNum() > 0 ? 0 : kNoEntry;
}

int ZrQListIterator::Next() {
  // After Delete the follower has already moved into this position, so advancing would skip it.
  // Deleting entry 2 of five and calling Next stays at 2, which now holds the former entry 3.
  if (!deleted_) ++position_;
  deleted_ = false;
  if (position_ < 0) position_ = 0;
  return static_cast<unsigned long>(position_) < list_->GetNum() ? 0 : kNoEntry;
}

// Needs no special case after Delete, because the entry before the gap kept its index. Once in
// front of the first entry, the position stays at -1.
int ZrQListIterator::Previous() {
  deleted_ = false;
  if (position_ < 0) return kNoEntry;
  --position_;
  return position_ >= 0 ? 0 : kNoEntry;
}

int ZrQListIterator::Last() {
  deleted_ = false;
  position_ = static_cast<long>(list_->GetNum()) - 1;
  return position_ >= 0 ? 0 : kNoEntry;
}

int ZrQListIterator::Get(ZrQListEntry*& entry) {
  entry = deleted_ || position_ < 0 ? nullptr : list_->Get(static_cast<unsigned long>(position_));
  return entry != nullptr ? 0 : kNoEntry;
}

// Gives the current entry a fresh array of count values, owned by its item, for the caller to
// fill. The former values are destroyed, so pointers to them become invalid. The list is not
// reordered here; SortInPlace does that.
ZrQSortValue* ZrQListIterator::OwnSortValues(unsigned short count) {
  if (deleted_ || position_ < 0 || count == 0) return nullptr;
  ZrQListItem* item = list_->GetContainer()->At(static_cast<unsigned long>(position_));
  if (item == nullptr) return nullptr;
  item->sorts.reset(new (std::nothrow) ZrQSortValue[count]);
  item->entry.sortValues = item->sorts.get();
  return item->entry.sortValues;
}

int ZrQListIterator::Delete() {
  if (deleted_ || position_ < 0) return kNoEntry;
  const int result = list_->Remove(static_cast<unsigned long>(position_));
  // Until the iterator is moved, Get finds no entry and a second Delete is refused, so the
  // follower is not removed by mistake.
  if (result == 0) deleted_ = true;
  return result;
}

// ---- Result lists.

ZrQList::ZrQList(ZrTypeMgr* types, unsigned long size) : size_(size), container_(NewContainer(types, size)) {}

// Takes over the settings but not the entries; the new container starts empty and shares the sort
// descriptions with the other list. The mode can be assigned directly because there is nothing to
// reorder yet.
ZrQList::ZrQList(const ZrQList& other)
    : flags(other.flags), count(other.count), size_(other.size_), container_(NewContainer(other.GetTypeMgr(), other.size_)) {
  container_->descs = other.container_->descs;
  container_->numDescs = other.container_->numDescs;
  container_->presentInFirst = other.container_->presentInFirst;
  container_->compareMode = other.container_->compareMode;
}

ZrQList::~ZrQList() = default;

namespace {

// The making of a list's entry over its container of type Box: over the
// tree container, whose type is known here, the item's making and its
// insertion are called directly.
template <typename Box>
int AddTo(Box& box, ZrQList& list, const ZrQListEntry& entry, unsigned short sortCount) {
  const uint16_t values = box.descs != nullptr ? box.numDescs : sortCount;
  if (box.compareMode == ZR_QLIST_BY_SORT_VALUES && box.descs != nullptr) {
    // Entries without every sort value cannot be ordered: insertion order
    // from now on.
    const ZrQListEntry& first = box.GetNum() > 0 ? box.At(0)->entry : entry;
    box.presentInFirst = first.sortValues != nullptr ? box.numDescs : 0;
    if (box.presentInFirst < box.numDescs) box.SetCompareMode(ZR_QLIST_INSERTION);
  }
  int status = 0;
  const bool byReference = (list.flags & ZrQList::kByReference) != 0;
  if (byReference && list.Find(entry.ref, status) != nullptr) return 1;
  // A row without sort values to copy waits in the tree container's run
  // without an item while the run takes rows.
  if constexpr (std::is_same<Box, ZrQListRBTreeContainer>::value) {
    if (!byReference && (values == 0 || entry.sortValues == nullptr) && box.TakeRow(entry.ref, entry.flags, true))
      return 0;
  }
  ZrQListItem* item = box.NewItem(entry.ref);
  if (item == nullptr) return kNoMemory;
  if (values > 0 && entry.sortValues != nullptr) {
    item->sorts.reset(new (std::nothrow) ZrQSortValue[values]);
    if (item->sorts == nullptr) {
      box.DeleteItem(item);
      return kNoMemory;
    }
    ZrQCopySortValues(item->sorts.get(), entry.sortValues, values);
    item->entry.sortValues = item->sorts.get();
  }
  item->entry.flags = entry.flags;
  item->sequence = ++box.nextSequence;
  return box.Insert(item, byReference);
}

// The add past the run's room, or over the list container.
__attribute__((noinline)) int AddToEither(ZrQListResultContainer& box, ZrQList& list, const ZrQListEntry& entry,
                                          unsigned short sortCount) {
  if (typeid(box) == typeid(ZrQListRBTreeContainer))
    return AddTo(static_cast<ZrQListRBTreeContainer&>(box), list, entry, sortCount);
  return AddTo(box, list, entry, sortCount);
}

}  // namespace

int ZrQList::Add(const ZrQListEntry& entry, unsigned short sortCount) {
  // A row without sort values to copy that the tree container's run takes
  // while it has room, as AddTo would take it, in a few stores; the rest
  // takes the full add. The container's type is local to this file, so
  // that its type information is one object.
  ZrQListResultContainer& box = *container_;
  if (&typeid(box) == &typeid(ZrQListRBTreeContainer) && (flags & kByReference) == 0) {
    auto& tree = static_cast<ZrQListRBTreeContainer&>(box);
    const uint16_t values = tree.descs != nullptr ? tree.numDescs : sortCount;
    if ((values == 0 || entry.sortValues == nullptr) && tree.TakeRow(entry.ref, entry.flags, false)) return 0;
  }
  return AddToEither(box, *this, entry, sortCount);
}

uint32_t ZrQList::AddRows(const ZrRef* refs, uint32_t count, uint16_t entryFlags, unsigned short sortCount) {
  ZrQListResultContainer& box = *container_;
  if (&typeid(box) == &typeid(ZrQListRBTreeContainer) && (flags & kByReference) == 0 &&
      static_cast<ZrQListRBTreeContainer&>(box).TakeRows(refs, count, entryFlags))
    return count;
  uint32_t added = 0;
  ZrQListEntry entry(nullptr, ZrRef());
  entry.flags = entryFlags;
  for (uint32_t i = 0; i < count; ++i) {
    entry.ref = refs[i];
    if (Add(entry, sortCount) == 0) ++added;
  }
  return added;
}

ZrQListEntry* ZrQList::Find(const ZrRef& ref, int& status) const {
  status = 0;
  // The container is ordered by reference in this mode alone, so only here can it search directly.
  // The other modes need a walk over the entries, which the tree's cached position keeps linear.
  if (container_->compareMode == ZR_QLIST_BY_REFERENCE) {
    ZrQListEntry probe(nullptr, ref);
    if (ZrQListItem* held = container_->Search(probe)) return &held->entry;
  } else {
    for (unsigned long i = 0; i < GetNum(); ++i)
      if (Get(i)->ref == ref) return Get(i);
  }
  status = kNoEntry;
  return nullptr;
}

int ZrQList::Remove(unsigned long i) {
  if (i >= container_->GetNum()) return kNoEntry;
  container_->EraseAt(i);
  return 0;
}

void ZrQList::Clear() { container_->Clear(); }

void ZrQList::SortInPlace() {
  container_->SetCompareMode(ZR_QLIST_BY_SORT_VALUES);
  // SetCompareMode returns early if the mode is already set. The extra call sorts the list again
  // after sort values have been changed in place.
  container_->Reorder();
}

int ZrQList::AddFrom(const ZrQList* first, const ZrQList* second, unsigned short how) {
  if (first == nullptr || second == nullptr) return kNoList;
  // A list in sort order merges with one by reference (an index query of
  // several ranges keeps its objects by reference) into the sort order.
  const uint16_t firstMode = first->container_->compareMode, secondMode = second->container_->compareMode;
  if (firstMode == ZR_QLIST_INSERTION || secondMode == ZR_QLIST_INSERTION) return kIllegalCall;
  const ZrQList* const leading =
      firstMode == ZR_QLIST_BY_SORT_VALUES || secondMode != ZR_QLIST_BY_SORT_VALUES ? first : second;
  const ZrQListResultContainer& order = *leading->container_;
  if ((how & kMergeUnsupported) != 0) return kNotImplemented;
  container_->types = order.types;
  container_->descs = order.descs;
  container_->numDescs = order.numDescs;
  container_->presentInFirst = order.presentInFirst;
  flags = leading->flags;
  count = 0;
  if ((how & kMergeRequired) == 0) return kNotImplemented;
  container_->SetCompareMode(order.compareMode);

  auto add = [this](const ZrQListEntry& entry) {
    const int result = Add(entry);
    if (result == 0 && (entry.flags & kExact) == 0) ++count;
    return result < 0 ? result : 0;
  };
  const bool intersect = (how & kMergeIntersect) != 0;
  unsigned long i = 0, j = 0;
  const unsigned long left = first->GetNum(), right = second->GetNum();
  // Lists in sort order are walked by reference: one object may carry sort
  // values in one list and none in the other (its index gave none), which
  // puts it at other places of the two orders, and a list by reference has
  // no sort order at all. The merged list sorts what it takes itself.
  const bool byValues = order.compareMode == ZR_QLIST_BY_SORT_VALUES;
  std::vector<const ZrQListEntry*> firstByRef, secondByRef;
  if (byValues) {
    const auto gather = [](const ZrQList* list, unsigned long n, std::vector<const ZrQListEntry*>& out) {
      out.reserve(n);
      for (unsigned long k = 0; k < n; ++k) out.push_back(list->Get(k));
      std::stable_sort(out.begin(), out.end(),
                       [](const ZrQListEntry* x, const ZrQListEntry* y) { return (x->ref != y->ref) < 0; });
    };
    gather(first, left, firstByRef);
    gather(second, right, secondByRef);
  }
  const auto at = [byValues](const ZrQList* list, const std::vector<const ZrQListEntry*>& byRef, unsigned long k) {
    return byValues ? byRef[k] : list->Get(k);
  };
  int result = 0;
  while (result == 0 && (i < left || j < right)) {
    if (intersect && (i >= left || j >= right)) break;
    const ZrQListEntry* a = i < left ? at(first, firstByRef, i) : nullptr;
    const ZrQListEntry* b = j < right ? at(second, secondByRef, j) : nullptr;
    const int side = a == nullptr ? 1 : (b == nullptr ? -1 : byValues ? Sign(a->ref != b->ref) : order.Compare(*a, *b));
    if (side < 0) {
      if (!intersect) result = add(*a);
      ++i;
    } else if (side > 0) {
      if (!intersect) result = add(*b);
      ++j;
    } else {
      ++i;
      ++j;
      const bool aExact = (a->flags & kExact) != 0, bExact = (b->flags & kExact) != 0;
      if ((how & kMergeLeaveCommon) != 0) {
        // An object both lists decided is in both: out. One that either
        // list only may hold can still be in exactly one: it stays, not
        // exact, for the object's own check.
        if (aExact && bExact) continue;
        ZrQListEntry undecided(a->sortValues, a->ref);
        undecided.flags = static_cast<uint16_t>(a->flags & ~kExact);
        result = add(undecided);
        continue;
      }
      const bool preferExact = (how & kMergePreferExact) != 0;
      const ZrQListEntry* taken = a;
      if ((aExact && (bExact || !preferExact)) || (!aExact && bExact && preferExact)) taken = b;
      const uint16_t values = container_->descs != nullptr ? container_->numDescs : 0;
      if (values > 0 && (a->sortValues != nullptr || b->sortValues != nullptr)) {
        std::unique_ptr<ZrQSortValue[]> sorts(new (std::nothrow) ZrQSortValue[values]);
        if (sorts == nullptr) return kNoMemory;
        ZrQListEntry combined(sorts.get(), ZrRef());
        combined.flags = static_cast<uint16_t>(kExact | kChecked);
        combined.Assign(*a, values);
        combined.Assign(*b, values);
        result = add(combined);
        combined.sortValues = nullptr;
      } else {
        result = add(*taken);
      }
    }
  }
  return result;
}

// ---- The query request.

ZrQSpec::ZrQSpec(ZrTypeMgr* types, unsigned short sortCount, ZrQSortValueDesc* descs, const ZrClassId& classId)
    : types(types), sortCount(sortCount), sortDescs(descs), classId(classId) {}

// The request owns treeArgs, which must therefore come from new; the sort descriptions passed to
// the constructor are not deleted here.
ZrQSpec::~ZrQSpec() { delete treeArgs; }

// Without a progress object the forwarders answer 0, the same as an object that wants the work to
// go on.
int ZrQSpec::SetTotalOfSection(unsigned long total) { return progress != nullptr ? progress->SetTotal(total) : 0; }

int ZrQSpec::EnterNextSection() { return progress != nullptr ? progress->EnterNextSection() : 0; }

