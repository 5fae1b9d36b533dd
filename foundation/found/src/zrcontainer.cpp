// The container framework: the bases with their default callbacks and
// answers, the parts of an entry taken through the callbacks, the one-entry
// container and the MemFile view.
#include "zrcontainer.h"

#include <climits>
#include <cstring>

#include "zrmemfile.h"

namespace {

// ---- The default callbacks

int DefaultFill(ZrVContainer* container, void* element, const ZrVIterator*, const void* key,
                const void*, ZrVParameter*) {
  // The key bytes are taken as the whole element, so the key must supply GetElementSize() bytes. A
  // null key leaves the element's memory as it was, and the data argument is ignored.
  if (key != nullptr) std::memcpy(element, key, container->GetElementSize());
  return 0;
}

// Until a container installs its own comparison, two elements of whatever content compare as equal
// in both key and order.
int DefaultCompare(ZrVContainer*, int* keyResult, int* orderResult, const ZrVIterator*, const void*,
                   const void*, const void*, ZrVParameter*) {
  *keyResult = 0;
  *orderResult = 0;
  return 0;
}

// The element serves as its own key, which matches DefaultFill copying a key straight into the
// element.
const void* DefaultKey(ZrVContainer*, const void* element, int* status, ZrVParameter*) {
  *status = 0;
  return element;
}

// The distinct status tells a missing data part from a real failure; CompareElement relies on this
// and carries on with null data.
const void* DefaultData(ZrVContainer*, const void*, int* status, ZrVParameter*) {
  *status = ERR_ZR_ELEMENT_NO_DATA;
  return nullptr;
}

uint32_t DefaultFlags(ZrVContainer*, const void*, int* status, ZrVParameter*) {
  *status = 0;
  return 1;
}

// -x without overflow: only the sign and order of results matter.
int Negate(int x) { return x == INT_MIN ? INT_MAX : -x; }

// ---- The one-entry container's callbacks

const ZrOneEntryContainer* OneEntry(ZrVContainer* container) {
  // The cast is unchecked. It holds because the callbacks that use it are installed by the
  // ZrOneEntryContainer constructor, so they must not be set on a container of another type.
  return static_cast<const ZrOneEntryContainer*>(container);
}

// The element argument is ignored: the key comes from the container itself, which has just one
// entry.
const void* OneEntryKey(ZrVContainer* container, const void*, int* status, ZrVParameter*) {
  *status = 0;
  return OneEntry(container)->GetEntryKey();
}

const void* OneEntryData(ZrVContainer* container, const void*, int* status, ZrVParameter*) {
  // A null data pointer stands for an entry without data and is reported through the status, as
  // DefaultData does.
  const void* data = OneEntry(container)->GetEntryData();
  *status = data == nullptr ? ERR_ZR_ELEMENT_NO_DATA : 0;
  return data;
}

uint32_t OneEntryFlags(ZrVContainer* container, const void*, int* status, ZrVParameter*) {
  *status = 0;
  return OneEntry(container)->GetEntryFlags();
}

}  // namespace

// ---- ZrVParameter

ZrVParameter::~ZrVParameter() = default;

// ---- ZrVContainer

ZrVContainer::ZrVContainer(uint32_t elementSize, uint16_t flags)
    : elementSize_(elementSize),
      flags_(flags),
      fill_(DefaultFill),
      release_(nullptr),
      compare_(DefaultCompare),
      getKey_(DefaultKey),
      getData_(DefaultData),
      getFlags_(DefaultFlags) {}

// The copy takes over the count, the element size and the callbacks, but no elements, since the
// base holds none. A derived class that copies itself must bring its elements into line with the
// copied count.
ZrVContainer::ZrVContainer(const ZrVContainer& other)
    : count_(other.count_),
      elementSize_(other.elementSize_),
      flags_(other.flags_),
      fill_(other.fill_),
      release_(other.release_),
      compare_(other.compare_),
      getKey_(other.getKey_),
      getData_(other.getData_),
      getFlags_(other.getFlags_) {}

ZrVContainer::~ZrVContainer() = default;

// The base cannot create an object of the derived type, so a caller must be ready for null from a
// container that does not override this.
ZrVContainer* ZrVContainer::Clone(ZrVContainer*) { return nullptr; }

int ZrVContainer::GetType() const { return 0; }

int ZrVContainer::Clear(ZrTransactionContext*, uint32_t*, ZrVContainer*) { return ERR_ZR_NOT_IMPLEMENTED; }

// The searching and changing operations refuse by default; a derived container overrides those it
// supports, and callers learn of the others from the status.
int ZrVContainer::SearchElement(const ZrVIterator*, ZrVParameter*, uint16_t, ZrVParameter*, ZrVIterator*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrVContainer::InsertElement(const ZrVIterator*, ZrVParameter*, uint16_t, ZrVParameter*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrVContainer::DeleteElement(const ZrVIterator*, ZrVParameter*, uint16_t, ZrVParameter*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

// Entry and element are the same thing here. A container whose entries wrap the element overrides
// this, and the iterators then find keys, data and flags through it.
const void* ZrVContainer::GetElementOfEntry(const void* entry) const { return entry; }

ZrVIterator* ZrVContainer::CreateIterator(ZrTransactionContext*) { return nullptr; }

// This lets a container place an iterator handed to it, as ZrOneEntryContainer::SearchElement does
// with its result.
void ZrVContainer::SetIteratorStatus(ZrVIterator* iterator, int status) { iterator->status_ = status; }

// ---- ZrVIterator

ZrVIterator::ZrVIterator(ZrTransactionContext* context)
    : container_(nullptr), context_(context), status_(ERR_ZR_ITERATOR_UNBOUND) {}

// A bound iterator starts before the first entry and needs First or Next before it can be read;
// without a container it is unbound.
ZrVIterator::ZrVIterator(ZrTransactionContext* context, ZrVContainer* container)
    : container_(container),
      context_(context),
      status_(container != nullptr ? ERR_ZR_ITERATOR_BEFORE_FIRST : ERR_ZR_ITERATOR_UNBOUND) {}

ZrVIterator::ZrVIterator(const ZrVIterator& other)
    : container_(other.container_), context_(other.context_), status_(other.status_) {}

// Both iterators then refer to the same container and context; neither is duplicated.
ZrVIterator& ZrVIterator::operator=(const ZrVIterator& other) {
  container_ = other.container_;
  context_ = other.context_;
  status_ = other.status_;
  return *this;
}

// Assigning a container rebinds the iterator and drops its old position, unlike assigning another
// iterator, which copies the position.
ZrVIterator& ZrVIterator::operator=(ZrVContainer* container) {
  SetContainer(container);
  return *this;
}

void ZrVIterator::SetContainer(ZrVContainer* container) {
  container_ = container;
  status_ = container != nullptr ? ERR_ZR_ITERATOR_BEFORE_FIRST : ERR_ZR_ITERATOR_UNBOUND;
}

ZrVIterator::~ZrVIterator() = default;

int ZrVIterator::GetType() const { return 0; }

ZrVIterator* ZrVIterator::Clone(ZrVIterator*) { return nullptr; }

// The base knows no order of entries, so these moves leave status_ untouched and merely return the
// refusal.
int ZrVIterator::First() { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrVIterator::Next() { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrVIterator::Prior() { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrVIterator::Last() { return ERR_ZR_NOT_IMPLEMENTED; }

// The other iterator supplies key and data, this one the element, and this container's callback
// compares them. Both iterators must stand on an entry; a negative status of either is returned
// before the results are written.
int ZrVIterator::CompareElement(const ZrVIterator* other, ZrVParameter* otherParameter, int& keyResult,
                                int& orderResult, ZrVParameter* parameter) const {
  if (status_ < 0) return status_;
  if (other->GetStatus() < 0) return other->GetStatus();
  int status = 0;
  const void* key = other->GetKey(status, otherParameter);
  if (status < 0) return status;
  const void* data = other->GetDat(status, otherParameter);
  // This test comes before the general error check because an entry without data can still be
  // compared by its key.
  if (status == ERR_ZR_ELEMENT_NO_DATA) {
    data = nullptr;
  } else if (status < 0) {
    return status;
  }
  const void* element = GetElement(status, parameter);
  if (status < 0) return status;
  ZrVCompareFunction compare = container_ != nullptr ? container_->GetCompareFunction() : nullptr;
  if (compare == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  int result = compare(container_, &keyResult, &orderResult, other, key, data, element, parameter);
  // The callback judges the other's key against this element, while the caller wants this element
  // against the other. A callback result of -1 therefore becomes 1.
  keyResult = Negate(keyResult);
  orderResult = Negate(orderResult);
  return result;
}

int ZrVIterator::SearchElement(const ZrVIterator*, ZrVParameter*, uint16_t, ZrVParameter*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrVIterator::InsertElement(const ZrVIterator*, ZrVParameter*, uint16_t, ZrVParameter*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrVIterator::UpdateElement(const ZrVIterator*, ZrVParameter*, uint16_t, ZrVParameter*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrVIterator::DeleteElement(uint16_t, ZrVParameter*) { return ERR_ZR_NOT_IMPLEMENTED; }

// Destroying merely unbinds the iterator; the container and the iterator object itself are not
// freed here.
void ZrVIterator::Destroy() { SetContainer(nullptr); }

const void* ZrVIterator::GetEntry(int& status, ZrVParameter*) const {
  status = ERR_ZR_NOT_IMPLEMENTED;
  return nullptr;
}

// Null output pointers mark parts the caller does not want. The parts are fetched in the order
// element, key, flags, data, so those before a failure have already been written when the error
// returns.
int ZrVIterator::GetEntryParts(const void* entry, const void** element, const void** key, const void** data,
                               uint32_t* flags, ZrVParameter* parameter) const {
  // An unbound iterator reports success without writing the outputs, so callers should initialise
  // them beforehand.
  if (container_ == nullptr) return 0;
  if (element == nullptr && key == nullptr && data == nullptr && flags == nullptr) return 0;
  const void* own = container_->GetElementOfEntry(entry);
  if (element != nullptr) {
    // A missing element is an error only if the element itself was asked for; otherwise the call
    // returns 0 and leaves the other outputs untouched.
    if (own == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
    *element = own;
  } else if (own == nullptr) {
    return 0;
  }
  int status = 0;
  if (key != nullptr) {
    ZrVGetKeyFunction getKey = container_->GetKeyFunction();
    if (getKey == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
    *key = getKey(container_, own, &status, parameter);
    if (status < 0) return status;
  }
  if (flags != nullptr) {
    ZrVGetFlagsFunction getFlags = container_->GetFlagsFunction();
    if (getFlags == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
    *flags = getFlags(container_, own, &status, parameter);
    if (status < 0) return status;
  }
  // Data comes last so that its status becomes the result: an entry without data can return
  // ERR_ZR_ELEMENT_NO_DATA with its key and flags already filled in.
  if (data != nullptr) {
    ZrVGetDataFunction getData = container_->GetDataFunction();
    if (getData == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
    *data = getData(container_, own, &status, parameter);
  }
  return status;
}

// GetKey, GetDat and GetFlags build on this: the virtual GetEntry finds the entry, then the
// container turns it into the element. A null entry keeps the status GetEntry gave.
const void* ZrVIterator::GetElement(int& status, ZrVParameter* parameter) const {
  const void* entry = GetEntry(status, parameter);
  if (entry == nullptr) return nullptr;
  const void* element = container_ != nullptr ? container_->GetElementOfEntry(entry) : nullptr;
  // GetEntry may have succeeded, so the status must be replaced here, or a null element would come
  // back with a success status.
  if (element == nullptr) status = ERR_ZR_NOT_IMPLEMENTED;
  return element;
}

const void* ZrVIterator::GetKey(int& status, ZrVParameter* parameter) const {
  const void* element = GetElement(status, parameter);
  if (element == nullptr) return nullptr;
  // No null check of container_ is needed: GetElement returns an element only when a container is
  // bound.
  ZrVGetKeyFunction getKey = container_->GetKeyFunction();
  if (getKey == nullptr) {
    status = ERR_ZR_NOT_IMPLEMENTED;
    return nullptr;
  }
  return getKey(container_, element, &status, parameter);
}

const void* ZrVIterator::GetDat(int& status, ZrVParameter* parameter) const {
  const void* element = GetElement(status, parameter);
  if (element == nullptr) return nullptr;
  // The callback sets the status itself, so a null result can mean an entry without data and must
  // be read together with the status.
  ZrVGetDataFunction getData = container_->GetDataFunction();
  if (getData == nullptr) {
    status = ERR_ZR_NOT_IMPLEMENTED;
    return nullptr;
  }
  return getData(container_, element, &status, parameter);
}

uint32_t ZrVIterator::GetFlags(int& status, ZrVParameter* parameter) const {
  const void* element = GetElement(status, parameter);
  // Zero is returned on failure but may also be a genuine flags value, so the status decides.
  if (element == nullptr) return 0;
  ZrVGetFlagsFunction getFlags = container_->GetFlagsFunction();
  if (getFlags == nullptr) {
    status = ERR_ZR_NOT_IMPLEMENTED;
    return 0;
  }
  return getFlags(container_, element, &status, parameter);
}

// ---- ZrOneEntryContainer

ZrOneEntryContainer::ZrOneEntryContainer(const void* key, const void* data, uint32_t flags)
    : ZrVContainer(0, 0), key_(key), data_(data), entryFlags_(flags) {
  // The callbacks replace the base defaults, because key, data and flags are separate members here
  // and not parts of one element. Key and data are kept as pointers, so the caller must keep both
  // alive as long as the container is used.
  SetKeyFunction(OneEntryKey);
  SetDataFunction(OneEntryData);
  SetFlagsFunction(OneEntryFlags);
}

ZrOneEntryContainer::~ZrOneEntryContainer() = default;

int ZrOneEntryContainer::GetType() const { return 4; }

int ZrOneEntryContainer::SearchElement(const ZrVIterator*, ZrVParameter*, uint16_t, ZrVParameter*,
                                       ZrVIterator* result) {
  // The search finds nothing, whatever the key. A result iterator, if given, is left behind the
  // last entry so that it cannot be read as a hit.
  if (result != nullptr) SetIteratorStatus(result, ERR_ZR_ITERATOR_BEHIND_LAST);
  return ERR_ZR_CONTAINER_NOT_FOUND;
}

// ---- ZrOneEntryIterator

ZrOneEntryIterator::ZrOneEntryIterator(ZrOneEntryContainer* container, ZrTransactionContext* context)
    : ZrVIterator(context, container) {
  // With an entry present the iterator stands on it at once, without a call to First. Otherwise it
  // keeps the before-first or unbound status from the base.
  if (HasEntry()) status_ = 0;
}

ZrOneEntryIterator::~ZrOneEntryIterator() = default;

bool ZrOneEntryIterator::HasEntry() const {
  // A null key means the container is empty, even when it has data or flags.
  return container_ != nullptr && static_cast<ZrOneEntryContainer*>(container_)->GetEntryKey() != nullptr;
}

int ZrOneEntryIterator::GetType() const { return 4; }

int ZrOneEntryIterator::First() {
  // In an empty container First stays before the first entry while Last goes behind the last, so a
  // following Next or Prior still moves in a sensible direction. An unbound iterator keeps its
  // status.
  if (container_ != nullptr) status_ = HasEntry() ? 0 : ERR_ZR_ITERATOR_BEFORE_FIRST;
  return status_;
}

int ZrOneEntryIterator::Last() {
  if (container_ != nullptr) status_ = HasEntry() ? 0 : ERR_ZR_ITERATOR_BEHIND_LAST;
  return status_;
}

// Without an entry the step from before to behind leaves nothing to stand
// on between them.
int ZrOneEntryIterator::Next() {
  // With an entry, repeated calls go from before-first to the entry and then behind-last, where
  // the iterator stays. Other statuses are returned unchanged.
  if (status_ == ERR_ZR_ITERATOR_BEFORE_FIRST) {
    status_ = HasEntry() ? 0 : ERR_ZR_ITERATOR_BEHIND_LAST;
  } else if (status_ == 0) {
    status_ = ERR_ZR_ITERATOR_BEHIND_LAST;
  }
  return status_;
}

int ZrOneEntryIterator::Prior() {
  // This mirrors Next: from behind-last to the entry, then to before-first, where further calls
  // change nothing.
  if (status_ == ERR_ZR_ITERATOR_BEHIND_LAST) {
    status_ = HasEntry() ? 0 : ERR_ZR_ITERATOR_BEFORE_FIRST;
  } else if (status_ == 0) {
    status_ = ERR_ZR_ITERATOR_BEFORE_FIRST;
  }
  return status_;
}

const void* ZrOneEntryIterator::GetEntry(int& status, ZrVParameter*) const {
  status = status_;
  if (status_ < 0) return nullptr;
  // The key pointer doubles as the entry. A status of 0 or above implies a bound container, so the
  // cast needs no null check.
  return static_cast<ZrOneEntryContainer*>(container_)->GetEntryKey();
}

const void* ZrOneEntryIterator::GetKey(int& status, ZrVParameter* parameter) const {
  // The entry already is the key, so the element step and the key callback are bypassed.
  return GetEntry(status, parameter);
}

const void* ZrOneEntryIterator::GetDat(int& status, ZrVParameter*) const {
  status = status_;
  if (status_ < 0) return nullptr;
  const void* data = static_cast<ZrOneEntryContainer*>(container_)->GetEntryData();
  // Only the caller's status reports the missing data; status_ stays as it is, and the iterator
  // still stands on its entry.
  if (data == nullptr) status = ERR_ZR_ELEMENT_NO_DATA;
  return data;
}

// ---- ZrMemFileContainer

ZrMemFileContainer::ZrMemFileContainer(MemFile* file, uint32_t entrySize, uint32_t count)
    : ZrVContainer(entrySize, 0), file_(file), start_(file != nullptr ? file->GetPosition() : 0) {
  // The view begins at the file's position at construction and keeps that start even if the file
  // is moved later. The count is the caller's claim; StandOn checks whether an entry really lies
  // in the file.
  count_ = count;
}

ZrMemFileContainer::~ZrMemFileContainer() = default;

// ---- ZrMemFileIterator

ZrMemFileIterator::ZrMemFileIterator(ZrMemFileContainer* container) : ZrVIterator(nullptr, container) {}

ZrMemFileIterator::~ZrMemFileIterator() = default;

// Moves to the entry at index, or takes the status in missing if it cannot be reached. The
// iterator must be bound. On failure index_ keeps its old value, which the status makes
// unreadable.
int ZrMemFileIterator::StandOn(uint32_t index, int missing) {
  ZrMemFileContainer* view = View();
  uint32_t size = view->GetElementSize();
  // The offset is computed in 64 bits and checked before it is narrowed for Seek: index 100000
  // with entries of 50000 bytes gives 5000000000, which no int32_t can hold.
  int64_t offset = view->GetStart() + static_cast<int64_t>(index) * size;
  uint32_t want = size;
  // The whole entry must lie in the file, or comparing it would read past
  // the file's bytes.
  if (view->GetFile() == nullptr || offset > INT32_MAX ||
      view->GetFile()->Seek(static_cast<int32_t>(offset), 0, &want) == nullptr || want < size) {
    status_ = missing;
    return status_;
  }
  index_ = index;
  status_ = 0;
  return status_;
}

int ZrMemFileIterator::First() {
  if (container_ == nullptr) return status_;
  // An empty view is settled here, before StandOn could accept bytes that lie in the file but do
  // not belong to the view.
  if (container_->GetCount() == 0) {
    status_ = ERR_ZR_ITERATOR_BEFORE_FIRST;
    return status_;
  }
  return StandOn(0, ERR_ZR_ITERATOR_BEFORE_FIRST);
}

int ZrMemFileIterator::Next() {
  if (container_ == nullptr) return status_;
  // The first step forward is the same as First, but if that fails the iterator must end behind
  // the last entry, or a loop over Next would begin again from the front.
  if (status_ == ERR_ZR_ITERATOR_BEFORE_FIRST) {
    if (First() == 0) return 0;
    status_ = ERR_ZR_ITERATOR_BEHIND_LAST;  // an empty view
    return status_;
  }
  if (status_ != 0) return status_;
  // The count bounds the walk even if the file goes on: with 3 entries, a step from index 2 ends
  // behind the last.
  if (index_ + 1 >= container_->GetCount()) {
    status_ = ERR_ZR_ITERATOR_BEHIND_LAST;
    return status_;
  }
  return StandOn(index_ + 1, ERR_ZR_ITERATOR_BEHIND_LAST);
}

const void* ZrMemFileIterator::GetEntry(int& status, ZrVParameter*) const {
  status = status_;
  if (status_ < 0) return nullptr;
  // The pointer is fetched anew on each call from the stored index, so nothing is kept that a
  // change in the file could outdate.
  ZrMemFileContainer* view = View();
  uint32_t size = view->GetElementSize();
  uint32_t want = size;
  // The offset matches the one StandOn accepted for this index, so narrowing it below does not
  // lose bits.
  int64_t offset = view->GetStart() + static_cast<int64_t>(index_) * size;
  return view->GetFile()->GetPtr(static_cast<int32_t>(offset), &want);
}

const void* ZrMemFileIterator::GetKey(int& status, ZrVParameter* parameter) const {
  // An entry in the file is its own key, so the container's key callback is not consulted.
  return GetEntry(status, parameter);
}

// Entries are compared as raw bytes, without the container's compare callback. This view's element
// size sets the length, so the other iterator's entry must have at least that many bytes.
int ZrMemFileIterator::CompareElement(const ZrVIterator* other, ZrVParameter* otherParameter, int& keyResult,
                                      int& orderResult, ZrVParameter* parameter) const {
  int status = 0;
  const unsigned char* mine = static_cast<const unsigned char*>(GetEntry(status, parameter));
  if (status < 0) return status;
  const unsigned char* theirs = static_cast<const unsigned char*>(other->GetEntry(status, otherParameter));
  if (status < 0) return status;
  // GetEntry can return null from the file even with a good status, so the pointers are checked
  // apart from the status.
  if (mine == nullptr || theirs == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  int result = std::memcmp(mine, theirs, View()->GetElementSize());
  // memcmp promises only a sign, so the result is reduced to -1, 0 or 1. The whole entry counts as
  // the key, hence key and order results agree.
  keyResult = orderResult = result < 0 ? -1 : (result > 0 ? 1 : 0);
  return 0;
}

// ---- ZrDiffListIteratorInterface

ZrDiffListIteratorInterface::ZrDiffListIteratorInterface(ZrVContainer* container)
    : ZrVIterator(nullptr, container) {}

ZrDiffListIteratorInterface::~ZrDiffListIteratorInterface() = default;
