// The hash difference list, its iterator and the hash differ.
#include "zrhashdiff.h"

#include <cstring>
#include <new>

#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrtypemgr.h"

// ---- ZrHashDiffList

ZrHashDiffList::ZrHashDiffList(ZrTypeMgr* types, char typeId, unsigned long count, unsigned long codeSet)
    : ZrVContainer(sizeof(Entry), 0),
      types_(types),
      typeId_(typeId),
      valueCount_(static_cast<uint32_t>(count)),
      codeSet_(static_cast<uint32_t>(codeSet)) {}

// Frees the entries but not the keys they point to, which belong to whoever supplied them.
ZrHashDiffList::~ZrHashDiffList() {
  for (Entry*& head : buckets_) {
    while (head != nullptr) {
      // Read before the delete, since the link lives inside the entry being freed.
      Entry* next = head->next;
      delete head;
      head = next;
    }
  }
}

// Chooses between raw bytes and the type manager by the same condition as Equal. The two must stay
// in step: keys that compare equal have to hash equal, or Find would look in the wrong bucket.
uint32_t ZrHashDiffList::HashOf(const void* key) const {
  if (width_ != 0 || types_ == nullptr) {
    // FNV-1a over the key bytes.
    uint32_t hash = 2166136261u;
    const auto* bytes = static_cast<const unsigned char*>(key);
    // The product wraps modulo 2^32, which FNV-1a relies on.
    for (uint32_t i = 0; i < width_; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
  }
  int code = 0;
  return types_->Hash(typeId_, 0, key, valueCount_, static_cast<unsigned char>(kZrFormatNative | codeSet_), code);
}

bool ZrHashDiffList::Equal(const void* left, const void* right) const {
  if (width_ != 0 || types_ == nullptr) return std::memcmp(left, right, width_) == 0;
  const unsigned short operation = types_->GetVersion() < 5 ? 256 : 16;
  int code = 0;
  // A comparison that reports an error through code counts as unequal, even when its result is 0.
  return types_->Cmp(typeId_, 0, left, 0, right, operation, valueCount_, kZrFormatNative, code) == 0 && code == 0;
}

// The mask keeps the low bits of the hash, so kBuckets has to be a power of two. Comparing the
// stored hash first saves the costlier key comparison for most entries of a chain.
ZrHashDiffList::Entry* ZrHashDiffList::Find(const void* key, uint32_t hash) const {
  for (Entry* entry = buckets_[hash & (kBuckets - 1)]; entry != nullptr; entry = entry->next) {
    if (entry->hash == hash && Equal(entry->element, key)) return entry;
  }
  return nullptr;
}

// Stores the key pointer, not a copy, so the key memory must outlive the entry. Equal keys are not
// looked for; the new entry goes to the head of its chain, where Find meets it first. Null means
// no memory and an unchanged list.
ZrHashDiffList::Entry* ZrHashDiffList::Add(const void* key, uint32_t hash, int32_t difference) {
  auto* entry = new (std::nothrow) Entry{nullptr, key, difference, hash};
  if (entry == nullptr) return nullptr;
  Entry*& head = buckets_[hash & (kBuckets - 1)];
  entry->next = head;
  head = entry;
  ++count_;
  return entry;
}

void ZrHashDiffList::Remove(Entry* entry) {
  // Walks the links rather than the entries, so the bucket head and an inner next pointer are
  // replaced in the same way. An entry that is not in the chain changes nothing.
  for (Entry** link = &buckets_[BucketOf(entry)]; *link != nullptr; link = &(*link)->next) {
    if (*link == entry) {
      *link = entry->next;
      delete entry;
      --count_;
      return;
    }
  }
}

// Passing kBuckets is allowed and answers null, which is how an iteration past the last bucket
// ends.
ZrHashDiffList::Entry* ZrHashDiffList::FirstFrom(uint32_t from) const {
  for (uint32_t i = from; i < kBuckets; ++i) {
    if (buckets_[i] != nullptr) return buckets_[i];
  }
  return nullptr;
}

// ---- ZrHashDiffListIterator

ZrHashDiffListIterator::ZrHashDiffListIterator(ZrVContainer* container) : ZrDiffListIteratorInterface(container) {}
ZrHashDiffListIterator::~ZrHashDiffListIterator() = default;

int ZrHashDiffListIterator::First() {
  current_ = List()->FirstFrom(0);
  status_ = current_ != nullptr ? 0 : ERR_ZR_ITERATOR_BEFORE_FIRST;
  return status_;
}

int ZrHashDiffListIterator::Next() {
  // Without a current entry the walk starts over, so Next after the end or after DeleteElement
  // begins again at the first entry.
  if (current_ == nullptr) return First();
  ZrHashDiffList::Entry* next = current_->next;
  // The chain is used up, so the search goes on behind its bucket: from bucket 5 it continues at
  // 6.
  if (next == nullptr) next = List()->FirstFrom(List()->BucketOf(current_) + 1);
  current_ = next;
  status_ = current_ != nullptr ? 0 : ERR_ZR_ITERATOR_BEHIND_LAST;
  return status_;
}

// A null answer comes with an error in status, also when the source is missing or yields no key
// without an error. Callers therefore test the pointer and return the status.
const void* ZrHashDiffListIterator::SourceKey(const ZrVIterator* source, int& status) const {
  status = 0;
  const void* key = source != nullptr ? source->GetKey(status, nullptr) : nullptr;
  if (status >= 0 && key == nullptr) status = ERR_ZR_INVALID_PARAMETER;
  return status < 0 ? nullptr : key;
}

int ZrHashDiffListIterator::SearchElement(const ZrVIterator* source, ZrVParameter*, uint16_t, ZrVParameter*) {
  int status = 0;
  const void* key = SourceKey(source, status);
  if (key == nullptr) return status;
  // A miss also gives up the former position.
  current_ = List()->Find(key, List()->HashOf(key));
  status_ = current_ != nullptr ? 0 : ERR_ZR_ITERATOR_CHANGED;
  return current_ != nullptr ? 0 : ERR_ZR_CONTAINER_NOT_FOUND;
}

int ZrHashDiffListIterator::InsertElement(const ZrVIterator* source, ZrVParameter*, uint16_t,
                                          ZrVParameter* parameter) {
  int status = 0;
  const void* key = SourceKey(source, status);
  if (key == nullptr) return status;
  // Bit 0 of the flag word gives the starting count: 3 starts at 1, while 2 or a missing parameter
  // starts at -1.
  const int32_t difference = parameter != nullptr && (parameter->GetFlagWord() & 1) != 0 ? 1 : -1;
  current_ = List()->Add(key, List()->HashOf(key), difference);
  if (current_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  status_ = 0;
  return 0;
}

int ZrHashDiffListIterator::DeleteElement(uint16_t, ZrVParameter*) {
  if (current_ == nullptr) return status_;
  List()->Remove(current_);
  current_ = nullptr;
  status_ = ERR_ZR_ITERATOR_CHANGED;
  return 0;
}

const void* ZrHashDiffListIterator::GetEntry(int& status, ZrVParameter*) const {
  // Keeps the error that explains why there is no entry, such as the end of the list, and replaces
  // a non-negative status by the general one.
  status = current_ != nullptr ? 0 : (status_ < 0 ? status_ : ERR_ZR_ITERATOR_CHANGED);
  return current_;
}

const void* ZrHashDiffListIterator::GetElement(int& status, ZrVParameter* parameter) const {
  return GetKey(status, parameter);
}

const void* ZrHashDiffListIterator::GetKey(int& status, ZrVParameter* parameter) const {
  GetEntry(status, parameter);
  return current_ != nullptr ? current_->element : nullptr;
}

// Points into the current entry, so the counter can be changed in place; the pointer is dead once
// that entry is deleted.
int32_t* ZrHashDiffListIterator::GetCounter() { return current_ != nullptr ? &current_->difference : nullptr; }

// ---- ZrVContainerHashDiffer

ZrVContainerHashDiffer::ZrVContainerHashDiffer(ZrTypeMgr* types, char typeId, unsigned long count,
                                               unsigned long codeSet)
    : list_(types, typeId, count, codeSet), iterator_(&list_) {
  // Points at a member of this object, so it is usable only as long as the differ lives.
  diffList = &iterator_;
}
