// The kernel's small containers: the reference set with its entry blocks
// and free chain, the reference list, the identifier map with its spare
// entries, the collect list, the typed queue and the list of object
// identifiers.
#include "zrlists.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "zradmin.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrcrits.h"
#include "zrerrcodes.h"
#include "zrmemory.h"
#include "zrimage.h"
#include "zrstring.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

namespace {

// Supplies the containers the kernel uses for references, identifiers and queued values, each
// built on a general base class. The reference set and the identifier map give ZrHashTable their
// own find function and their own entry allocation, and both recycle entries through a chain
// instead of freeing each one at once. The set keeps its key inside the entry, while the map reads
// the key out of the stored value. The typed queue passes its values through the type manager's
// stored format in both directions.
const char kFile[] = "src\\zrlists";

// An 8-byte link and two 4-byte words; with 4-byte pointers the size would be 12 and the build
// would stop here.
static_assert(sizeof(_ZrUREntry) == 16, "a reference set entry is a link and two words");
// ZrHashTable follows the link through ZrHashEntry, so the casts below work only while both links
// share one offset.
static_assert(offsetof(_ZrUREntry, next) == offsetof(ZrHashEntry, next),
              "the entry's link lies where the table expects it");

// Resizing a null pointer serves as the allocation. The memory is raw: no constructor runs, so the
// caller fills in what it reads later.
void* AllocateBlock(size_t size) {
  void* block = nullptr;
  if (mmResize(&block, static_cast<int>(size)) != 0) return nullptr;
  return block;
}

// Resizing to zero frees the block; it is meant for blocks from AllocateBlock only.
void FreeBlock(void* block) {
  if (block != nullptr) mmResize(&block, 0);
}

_ZrUREntry* AsUREntry(ZrHashEntry* entry) { return reinterpret_cast<_ZrUREntry*>(entry); }
ZrHashEntry* AsHashEntry(_ZrUREntry* entry) { return reinterpret_cast<ZrHashEntry*>(entry); }

// The key words of a reference: the surrogate's low word, and the database
// number above the surrogate's high part.
struct URKey {
  uint32_t low;
  uint32_t packed;
};

URKey KeyOfReference(const char* key) {
  ZrRefLayout reference;
  // Copied bytewise because the key is only a char pointer with no promise of alignment.
  std::memcpy(&reference, key, sizeof reference);
  // Database 3 with high part 5 packs to 0x00030005. The widening comes before the shift, as a
  // database number of 0x8000 or more would otherwise reach the sign bit of an int.
  return {reference.id.low, static_cast<uint32_t>(reference.database) << 16 | reference.id.high};
}

// The table's key of a reference: its bytes, laid out as ZrRefLayout.
const char* KeyText(const ZrRef& reference) { return reinterpret_cast<const char*>(&reference); }

// Works in two ways. Given an entry, it only computes that entry's hash and leaves previous alone.
// Given a key, it searches the bucket and sets previous to the entry before the match, or null if
// the match comes first, so that the table can unlink it.
ZrHashEntry* URFind(const ZrHashTable* table, const char* key, uint32_t& hash, ZrHashEntry* entry,
                    ZrHashEntry*& previous) {
  if (entry != nullptr) {
    _ZrUREntry* member = AsUREntry(entry);
    hash = member->low ^ member->packed;
    return entry;
  }
  previous = nullptr;
  if (key == nullptr) {
    hash = 0;
    return nullptr;
  }
  URKey words = KeyOfReference(key);
  hash = words.low ^ words.packed;
  _ZrUREntry* before = nullptr;
  for (_ZrUREntry* member = AsUREntry(table->Bucket(hash)); member != nullptr; member = member->next) {
    if (member->low == words.low && member->packed == words.packed) {
      previous = AsHashEntry(before);
      return AsHashEntry(member);
    }
    before = member;
  }
  // On a miss, previous is the last entry of the bucket, or null if the bucket is empty.
  previous = AsHashEntry(before);
  return nullptr;
}

// The base takes no part, so identifiers that differ only there share a bucket and are told apart
// by the comparison in OIDFind.
uint32_t HashOfId(const ZrObjId& id) { return static_cast<uint32_t>(id.high) ^ id.low; }

// Works like URFind, but takes each key from the stored value. A value must therefore stay alive
// and keep its identifier for as long as it is in the map. The table must be a ZrOIDMap, as the
// cast below is not checked.
ZrHashEntry* OIDFind(const ZrHashTable* table, const char* key, uint32_t& hash, ZrHashEntry* entry,
                     ZrHashEntry*& previous) {
  const auto* map = static_cast<const ZrOIDMap*>(table);
  if (entry != nullptr) {
    hash = HashOfId(map->KeyOf(entry->value));
    return entry;
  }
  previous = nullptr;
  if (key == nullptr) {
    hash = 0;
    return nullptr;
  }
  ZrObjIdLayout raw;
  std::memcpy(&raw, key, sizeof raw);
  const ZrObjId id(raw.base, raw.low, raw.high);
  hash = HashOfId(id);
  for (ZrHashEntry* e = table->Bucket(hash); e != nullptr; e = e->next) {
    if (map->KeyOf(e->value) == id) return e;
    previous = e;
  }
  return nullptr;
}

}  // namespace

// ---- ZrUniqueRefs

struct ZrUniqueRefs::Block {
  // Chains the blocks from newest to oldest, which is how FreeBlocks finds them.
  Block* previous;
  _ZrUREntry entries[kEntriesPerBlock];
};

ZrUniqueRefs::ZrUniqueRefs() : ZrHashTable(kSurrogateKey, URFind) {}

ZrUniqueRefs::ZrUniqueRefs(const ZrUniqueRefs& other) : ZrHashTable(kSurrogateKey, URFind) { CopyFrom(other); }

ZrUniqueRefs& ZrUniqueRefs::operator=(const ZrUniqueRefs& other) {
  // CopyFrom clears the target first, so assigning a set to itself would empty it.
  if (this != &other) CopyFrom(other);
  return *this;
}

ZrUniqueRefs::~ZrUniqueRefs() {
  // The entries live in the blocks: the table must not free them one by one.
  EraseBuckets();
  FreeBlocks();
}

// Inserts every reference afresh, so the two sets share no blocks. The other set must not be this
// one.
void ZrUniqueRefs::CopyFrom(const ZrUniqueRefs& other) {
  Clear();
  ZrHashIterator walk;
  for (_ZrUREntry* entry = other.FirstUREntry(walk); entry != nullptr; entry = other.NextUREntry(walk)) {
    ZrRef reference;
    GetRef(entry, reference);
    if (Add(reference) != 0) ZARN_assert("this->Add(ref) == 0", kFile, 131);
  }
  if (GetNum() != other.GetNum()) ZARN_assert("this->GetNum() == other.GetNum()", kFile, 134);
}

void ZrUniqueRefs::FreeBlocks() {
  while (Block* block = blocks_) {
    // The link is read before the block that holds it is freed.
    blocks_ = block->previous;
    FreeBlock(block);
  }
  // The free chain ran through the blocks just freed.
  freeEntries_ = nullptr;
}

// Inserts without replacing: a reference already present gives ERR_ZR_NOT_ALLOWED and leaves the
// set unchanged.
int ZrUniqueRefs::Add(const ZrRef& reference) {
  return ChangeValue(KeyText(reference), nullptr, 1, 0, nullptr);
}

// Forms the union; references present in both sets are refused by the single Add, and that result
// is ignored.
void ZrUniqueRefs::Add(const ZrUniqueRefs& other) {
  ZrHashIterator walk;
  for (_ZrUREntry* entry = other.FirstUREntry(walk); entry != nullptr; entry = other.NextUREntry(walk)) {
    ZrRef reference;
    GetRef(entry, reference);
    Add(reference);
  }
}

int ZrUniqueRefs::Remove(const ZrRef& reference) { return DeleteValue(KeyText(reference), nullptr); }

void ZrUniqueRefs::Remove(const ZrUniqueRefs& other) {
  // Subtracting a set from itself leaves nothing, so it is cleared without walking the entries
  // being removed.
  if (this == &other) {
    Clear();
    return;
  }
  ZrHashIterator walk;
  for (_ZrUREntry* entry = other.FirstUREntry(walk); entry != nullptr; entry = other.NextUREntry(walk)) {
    ZrRef reference;
    GetRef(entry, reference);
    Remove(reference);
  }
}

void ZrUniqueRefs::Retain(const ZrUniqueRefs& other) {
  if (this == &other) return;
  // The walk has taken the next entry before it hands one out, so the
  // entry handed out may go.
  ZrHashIterator walk;
  for (_ZrUREntry* entry = FirstUREntry(walk); entry != nullptr; entry = NextUREntry(walk)) {
    ZrRef reference;
    GetRef(entry, reference);
    if (!other.Contains(reference) && Remove(reference) != 0)
      ZARN_assert("this->Remove(ref) == 0", kFile, 185);
  }
}

void ZrUniqueRefs::Intersect(const ZrUniqueRefs& a, const ZrUniqueRefs& b) {
  // Clear would destroy an operand that is this very set, so the other operand filters it in
  // place. If both are this set, Retain returns at once.
  if (this == &a || this == &b) {
    Retain(this == &a ? b : a);
    return;
  }
  Clear();
  // Walks the smaller set and looks up in the larger: with 10 and 1000 members that is 10 lookups,
  // not 1000.
  const ZrUniqueRefs& smaller = a.GetNum() <= b.GetNum() ? a : b;
  const ZrUniqueRefs& larger = &smaller == &a ? b : a;
  ZrHashIterator walk;
  for (_ZrUREntry* entry = smaller.FirstUREntry(walk); entry != nullptr; entry = smaller.NextUREntry(walk)) {
    ZrRef reference;
    GetRef(entry, reference);
    if (larger.Contains(reference)) Add(reference);
  }
}

int ZrUniqueRefs::Contains(const ZrRef& reference) const {
  return const_cast<ZrUniqueRefs*>(this)->LookUp(KeyText(reference)) != nullptr ? 1 : 0;
}

// Gives all blocks back, so the next Add allocates a new one. The buckets go first because they
// point into the blocks.
int ZrUniqueRefs::Clear() {
  EraseBuckets();
  FreeBlocks();
  return 0;
}

_ZrUREntry* ZrUniqueRefs::FirstUREntry(ZrHashIterator& iterator) { return AsUREntry(FirstEntry(iterator)); }
_ZrUREntry* ZrUniqueRefs::NextUREntry(ZrHashIterator& iterator) { return AsUREntry(NextEntry(iterator)); }
_ZrUREntry* ZrUniqueRefs::FirstUREntry(ZrHashIterator& iterator) const {
  return const_cast<ZrUniqueRefs*>(this)->FirstUREntry(iterator);
}
_ZrUREntry* ZrUniqueRefs::NextUREntry(ZrHashIterator& iterator) const {
  return const_cast<ZrUniqueRefs*>(this)->NextUREntry(iterator);
}

// Reverses KeyOfReference: 0x00030005 yields high part 5 and database 3. A null entry leaves the
// reference untouched.
int ZrUniqueRefs::GetRef(const _ZrUREntry* entry, ZrRef& reference) {
  if (entry == nullptr) return ERR_ZR_INVALID_PARAMETER;
  reference.id.low = entry->low;
  reference.id.high = static_cast<uint16_t>(entry->packed & 0xFFFF);
  reference.database = static_cast<uint16_t>(entry->packed >> 16);
  return 0;
}

ZrHashEntry* ZrUniqueRefs::CreateHashEntry(const char* key, void* value) {
  uint32_t hash = 0;
  ZrHashEntry* unused = nullptr;
  URFind(this, key, hash, nullptr, unused);
  return CreateHashEntryX(key, value, hash);
}

ZrHashEntry* ZrUniqueRefs::CreateHashEntryX(const char* key, void*, uint32_t) {
  if (key == nullptr) return nullptr;
  if (freeEntries_ == nullptr) {
    auto* block = static_cast<Block*>(AllocateBlock(sizeof(Block)));
    if (block == nullptr) return nullptr;
    block->previous = blocks_;
    blocks_ = block;
    // Runs backwards so that entry 0 ends up at the head and a new block is handed out in
    // ascending order.
    for (int i = kEntriesPerBlock - 1; i >= 0; --i) {
      block->entries[i].next = freeEntries_;
      freeEntries_ = &block->entries[i];
    }
  }
  _ZrUREntry* entry = freeEntries_;
  freeEntries_ = entry->next;
  URKey words = KeyOfReference(key);
  // The link still points into the free chain and must be cut before the table gets the entry.
  entry->next = nullptr;
  entry->low = words.low;
  entry->packed = words.packed;
  return AsHashEntry(entry);
}

// The entry only returns to the free chain, where it is the next one reused. Its memory is
// released with the whole block.
void ZrUniqueRefs::DestroyHashEntry(ZrHashEntry* entry) {
  _ZrUREntry* member = AsUREntry(entry);
  member->next = freeEntries_;
  freeEntries_ = member;
}

void ZrUniqueRefs::ChangeHashEntry(ZrHashEntry*, void*) {}

// The value is ignored, as an entry is nothing but its key. For a reference already present,
// allowing replacement therefore just means success without a change.
int ZrUniqueRefs::ChangeValue(const char* key, void*, int insertIfAbsent, int replaceIfPresent,
                              const ZrMTObj* lock) {
  ZrAutoSync guard(lock);
  if (LookUp(key) != nullptr) return replaceIfPresent ? 0 : ERR_ZR_NOT_ALLOWED;
  if (!insertIfAbsent) return ERR_ZR_NOT_ALLOWED;
  return InsertValue(key, nullptr) != nullptr ? 0 : ERR_ZR_OUT_OF_MEMORY;
}

int ZrUniqueRefs::CloneHashEntry(const ZrHashEntry&, ZrHashEntry*&) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrUniqueRefs::CreateHashTable(ZrHashTable*& table) {
  table = new (std::nothrow) ZrUniqueRefs();
  return table != nullptr ? 0 : ERR_ZR_OUT_OF_MEMORY;
}

// An entry carries no value, and its key is held as packed words and not as key bytes; GetRef is
// the way to read it.
void* ZrUniqueRefs::GetValue(const ZrHashEntry&) const { return nullptr; }

const char* ZrUniqueRefs::GetKey(const ZrHashEntry&) const { return nullptr; }

int ZrUniqueRefs::Clone(ZrHashTable*& copy, const ZrMTObj* lock) {
  ZrAutoSync guard(lock);
  auto* set = new (std::nothrow) ZrUniqueRefs(*this);
  copy = set;
  return set != nullptr ? 0 : ERR_ZR_OUT_OF_MEMORY;
}

// ---- ZrRefList

ZrRefList::ZrRefList() : ZrLList(sizeof(Element)) {}

// Inserting at the current count appends, so the list keeps the order of the calls.
int ZrRefList::CopyIn(const ZrRef& reference, uint32_t value) {
  Element element{reference, value};
  return Insert(GetCount(), &element);
}

// The list holds full references only, so a local one is converted by assignment first and
// converted back in CopyOut.
int ZrRefList::CopyIn(const ZrLocalRef& reference, uint32_t value) {
  ZrRef full;
  full = reference;
  return CopyIn(full, value);
}

// Both outputs are written only on success. The index is cast to unsigned, so -1 reaches Get as
// 4294967295.
int ZrRefList::CopyOut(int i, ZrRef& reference, uint32_t& value) {
  Element element;
  int result = Get(static_cast<uint32_t>(i), &element);
  if (result != 0) return result;
  reference = element.reference;
  value = element.value;
  return 0;
}

int ZrRefList::CopyOut(int i, ZrLocalRef& reference, uint32_t& value) {
  ZrRef full;
  int result = CopyOut(i, full, value);
  if (result == 0) reference = full;
  return result;
}

// ---- ZrOIDMap

ZrOIDMap::ZrOIDMap() : ZrHashTable(kKeyInValue, OIDFind) {}

ZrOIDMap::~ZrOIDMap() {
  // Emptied first, because entries destroyed on the way may land on the spare chain that the loop
  // then frees.
  EmptyTable(nullptr);
  while (ZrHashEntry* entry = spare_) {
    spare_ = entry->next;
    FreeBlock(entry);
  }
}

// The identifier must be the one the value itself holds, since later searches compare against the
// value and not against this argument.
int ZrOIDMap::Insert(const ZrObjId& id, void* value) {
  return ChangeValue(reinterpret_cast<const char*>(&id), value, 1, 0, nullptr);
}

// One search: the entry found, or the place a new one goes.
void* ZrOIDMap::Exchange(const ZrObjId& id, void* value) {
  ZrHashPosition position;
  if (Position(reinterpret_cast<const char*>(&id), position) != 0) {
    void* previous = position.entry->value;
    position.entry->value = value;
    return previous;
  }
  Create(position, value);
  return nullptr;
}

void* ZrOIDMap::Get(const ZrObjId& id) { return GetValueFast(reinterpret_cast<const char*>(&id)); }

// Unlike Exchange, an absent identifier is not inserted; the call then changes nothing and returns
// null.
void* ZrOIDMap::Take(const ZrObjId& id, void* value) {
  ZrHashEntry* entry = LookUp(reinterpret_cast<const char*>(&id));
  if (entry == nullptr) return nullptr;
  void* previous = entry->value;
  entry->value = value;
  return previous;
}

void* ZrOIDMap::Take(const ZrObjId& id) { return Remove(reinterpret_cast<const char*>(&id)); }

int ZrOIDMap::Empty() {
  ZrHashIterator walk;
  for (ZrHashEntry* entry = FirstEntry(walk); entry != nullptr; entry = NextEntry(walk)) {
    void* value = entry->value;
    // A copy, because the lookup in DeleteValue still needs the key while the entry is being taken
    // out.
    ZrObjId id = KeyOf(value);
    if (DeleteValue(reinterpret_cast<const char*>(&id), nullptr) != 0) return -1;
    // Released last: the deletion reads the key from the value, so the value must be intact until
    // then. A failed deletion stops the walk and leaves the remaining entries in the map.
    Release(value);
  }
  return 0;
}

void ZrOIDMap::Release(void*) {}

// Points into the value itself, so the key is valid only as long as the value is.
const char* ZrOIDMap::GetKey(const ZrHashEntry& entry) const {
  return reinterpret_cast<const char*>(&KeyOf(entry.value));
}

ZrHashEntry* ZrOIDMap::CreateHashEntry(const char*, void* value) { return CreateHashEntryX(nullptr, value, 0); }

// Takes a spare entry if there is one and allocates otherwise. Key and hash are not stored, as
// both can be had from the value.
ZrHashEntry* ZrOIDMap::CreateHashEntryX(const char*, void* value, uint32_t) {
  ZrHashEntry* entry = spare_;
  if (entry != nullptr) {
    spare_ = entry->next;
    --spareCount_;
  } else {
    entry = static_cast<ZrHashEntry*>(AllocateBlock(sizeof(ZrHashEntry)));
    if (entry == nullptr) return nullptr;
  }
  entry->next = nullptr;
  entry->value = value;
  return entry;
}

void ZrOIDMap::DestroyHashEntry(ZrHashEntry* entry) {
  // At most kSpareEntries are kept for reuse; entries beyond that are freed at once.
  if (spareCount_ < kSpareEntries) {
    entry->next = spare_;
    entry->value = nullptr;
    spare_ = entry;
    ++spareCount_;
    return;
  }
  FreeBlock(entry);
}

int ZrOIDMap::CloneHashEntry(const ZrHashEntry&, ZrHashEntry*&) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrOIDMap::CreateHashTable(ZrHashTable*& table) {
  table = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}

// ---- ZrCollectList

ZrCollectList::ZrCollectList(ZrTransactionResource* resource, unsigned short flag)
    : ZrLList(sizeof(CLEnt)), resource_(resource), flag_(flag) {}

// Returns 0 for the outermost start and 1 for a nested one.
int ZrCollectList::StartCollect() { return ++nesting_ > 1 ? 1 : 0; }

// Only the outermost end synchronises. Two starts and two ends take the nesting through 1, 2, 1,
// 0, and Sync runs at the last step. Without a resource, base or admin there is nothing to
// synchronise and the result is 0.
int ZrCollectList::EndCollect(uint16_t release) {
  if (--nesting_ > 0) return 0;
  int result = 0;
  ZrBase* base = resource_ != nullptr ? resource_->GetBase() : nullptr;
  if (ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr) result = admin->Sync(this);
  // An end without a start leaves -1, which would make the next outermost start miscount.
  nesting_ = 0;
  if (release) Forget();
  return result;
}

// A failed exchange puts the present occupant into expected, which tells the same thread coming
// again (0) from another one (-1). Repeated entries are not counted, so a single ClearTLS frees
// the list. A null thread occupies nothing and gets 0.
int ZrCollectList::TryToOccupy(ZrTLS* thread) {
  if (thread == nullptr) return 0;
  ZrTLS* expected = nullptr;
  if (occupant_.compare_exchange_strong(expected, thread)) return 0;
  return expected == thread ? 0 : -1;
}

void ZrCollectList::ClearTLS() { occupant_.store(nullptr); }

void ZrCollectList::Forget() {
  if (resource_ != nullptr) resource_->UngetCollectList(this);
}

int ZrCollectList::GetEntry(long i, CLEnt& entry) { return Get(static_cast<uint32_t>(i), &entry); }

int ZrCollectList::InsertEntry(long i, CLEnt& entry) { return Insert(static_cast<uint32_t>(i), &entry); }

int ZrCollectList::AppendEntry(CLEnt& entry) { return Insert(GetCount(), &entry); }

// ---- SmartMemQueue

namespace {
// The basic types of the queue's values and their stored format.
const char kShortType = 1;
const char kLongType = 2;
const char kStringType = 11;
// Used for storing and for loading; if the two differed, queued values would be misread.
const unsigned char kFormat = 1;
}  // namespace

SmartMemQueue::SmartMemQueue(ZrTypeMgr* manager) : MemQueue(0), manager_(manager) {}

// The default is looked up at each use, not fixed at construction.
ZrTypeMgr* SmartMemQueue::Manager() const { return manager_ != nullptr ? manager_ : DefaultTypeMgr(nullptr); }

// The buffer is sized by DiskLenGet, but only the number of bytes Store reports goes into the
// queue.
int SmartMemQueue::PutStored(char type, const void* value) {
  ZrTypeMgr* manager = Manager();
  if (manager == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  std::vector<unsigned char> block(manager->DiskLenGet(type, value, kFormat, 1, kZrFormatInMemory));
  uint32_t stored = manager->Store(type, block.data(), value, kFormat, 1);
  return MemQueue::Put(block.data(), stored);
}

int SmartMemQueue::Put(short value) { return PutStored(kShortType, &value); }
int SmartMemQueue::Put(int32_t value) { return PutStored(kLongType, &value); }
int SmartMemQueue::Put(const ZrString& value) { return PutStored(kStringType, &value); }

int SmartMemQueue::GetFixed(char type, void* value, uint32_t length) {
  ZrTypeMgr* manager = Manager();
  if (manager == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  // Large enough for the two callers, which ask for 2 and 4 bytes; a longer type needs a larger
  // buffer.
  unsigned char image[4];
  int result = MemQueue::Get(image, length);
  if (result != 0) return result;
  manager->Load(type, value, image, kFormat, 1);
  return 0;
}

int SmartMemQueue::Get(short& value) { return GetFixed(kShortType, &value, 2); }
int SmartMemQueue::Get(int32_t& value) { return GetFixed(kLongType, &value, 4); }

// The stored length is not known beforehand, so the string is loaded from the unread bytes first
// and they are consumed afterwards. With size 20 and head 6 there are 14 unread bytes; if the load
// uses 9, the queue then moves on by 9.
int SmartMemQueue::Get(ZrString& value) {
  ZrTypeMgr* manager = Manager();
  if (manager == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  const int32_t unread = GetSize() - GetHead();
  if (unread <= 0) return ERR_ZR_QUEUE_EMPTY;
  uint32_t length = static_cast<uint32_t>(unread);
  const unsigned char* image = GetPtr(GetHead(), &length);
  if (image == nullptr) return ERR_ZR_QUEUE_READ;
  ZrString loaded;
  const int32_t read = manager->LoadBounded(kStringType, &loaded, image, length, kFormat, 1);
  // The head has not moved yet, so the bytes remain in the queue after this error.
  if (read < 0) return ERR_ZR_QUEUE_SHORT;
  // The string is read in place; the queue moves past its bytes.
  std::vector<unsigned char> passed(static_cast<size_t>(read));
  int result = MemQueue::Get(passed.data(), static_cast<uint32_t>(read));
  if (result != 0) return result;
  // Assigned last, so that no failure above changes the caller's string.
  value = loaded;
  return 0;
}

// ---- ZrObjIdList

ZrObjIdList::~ZrObjIdList() { Clear(); }

// Items go in at the front, so the list runs from the newest to the oldest. The list owns them
// until Clear deletes them.
int ZrObjIdList::Add(const ZrObjId& id) {
  Item* item = new (std::nothrow) Item(id);
  if (item == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  items_.InsertFirst(item);
  return 0;
}

// Each item is cast back to Item before the delete, so that the type that was allocated is the one
// destroyed. An empty list is left as it is.
void ZrObjIdList::Clear() {
  while (ZrSimpleLinkedListItem* item = items_.RemoveFirst()) delete static_cast<Item*>(item);
}
