// The chained hash table and its find functions. Entries are single heap
// blocks holding link, value and key storage; the table grows by a factor
// of four at four entries per bucket and returns to its four built-in
// buckets when removal empties it.
#include "zrhash.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "zrassert.h"
#include "zrcrits.h"
#include "zrerrcodes.h"
#include "zridlayout.h"
#include "zrmemory.h"

namespace {

const uint32_t kHashFactor = 1103515245u;
// Equals 4 to the 13th, so growth by fours from four buckets can reach it exactly. With 8-byte
// pointers the array is then 512 MiB, which still fits the int that AllocateBlock passes on.
const uint32_t kMostBuckets = 1u << 26;  // the bucket array stays below 2 GiB
const char kFile[] = "src\\zrhash";

// Tables of these kinds keep no key in the entry: KeyStorageSize is 0 for them and the base GetKey
// has nothing to return.
bool KeyInValue(unsigned short kind) { return kind == 0 || kind == ZrHashTable::kKeyInValue; }

// (word × factor) shifted right by the table's shift as a signed value.
uint32_t Scramble(uint32_t word, int shift) {
  // The product wraps at 32 bits and the upper bits select the bucket. Word 10 gives 0x91BF1042;
  // shifted by 28 with its sign it is 0xFFFFFFF9, and the mask 3 of a four-bucket table leaves
  // bucket 1. The sign bits are harmless because the hash is masked before use.
  return static_cast<uint32_t>(static_cast<int32_t>(word * kHashFactor) >> shift);
}

// Walks the chain of `hash` for the first entry that `equal` accepts.
template <typename Equal>
ZrHashEntry* WalkChain(const ZrHashTable* table, uint32_t hash, ZrHashEntry*& previous, Equal equal) {
  // Stays null when the match heads its chain, which tells Unlink and Delete to change the bucket
  // instead of a predecessor.
  previous = nullptr;
  for (ZrHashEntry* entry = table->Bucket(hash); entry != nullptr; entry = entry->next) {
    if (equal(entry)) return entry;
    previous = entry;
  }
  return nullptr;
}

uintptr_t StoredWord(const ZrHashEntry* entry) {
  uintptr_t word;
  // Copied bytewise, so the key storage behind the entry header needs no particular alignment.
  std::memcpy(&word, entry->KeyStorage(), sizeof word);
  return word;
}

// The word of an entry for the word and pointer find functions.
uintptr_t EntryWord(const ZrHashTable* table, const ZrHashEntry* entry) {
  if (table->GetKeyKind() == ZrHashTable::kWordKey) return StoredWord(entry);
  return reinterpret_cast<uintptr_t>(table->GetKey(*entry));
}

// The two words of a surrogate key: id.low, and database << 16 | id.high.
struct SurrogateWords {
  uint32_t low;
  uint32_t high;
  bool operator==(const SurrogateWords& other) const { return low == other.low && high == other.high; }
};

// The key points to a reference in the ZrRefLayout form. Database 2 with id.high 5 gives the high
// word 0x00020005.
SurrogateWords WordsOfReference(const char* key) {
  uint32_t low;
  uint16_t high, database;
  std::memcpy(&low, key + offsetof(ZrRefLayout, id) + offsetof(ZrObjIdLayout, low), sizeof low);
  std::memcpy(&high, key + offsetof(ZrRefLayout, id) + offsetof(ZrObjIdLayout, high), sizeof high);
  std::memcpy(&database, key + offsetof(ZrRefLayout, database), sizeof database);
  return {low, static_cast<uint32_t>(database) << 16 | high};
}

// Reads the pair in the order StoreKey writes it, low word first.
SurrogateWords StoredSurrogate(const ZrHashEntry* entry) {
  SurrogateWords words;
  std::memcpy(&words.low, entry->KeyStorage(), sizeof words.low);
  std::memcpy(&words.high, entry->KeyStorage() + sizeof words.low, sizeof words.high);
  return words;
}

// Starting from a null block makes mmResize allocate. The contents are not relied on: entries and
// bucket arrays are filled in by the callers.
void* AllocateBlock(size_t size) {
  void* block = nullptr;
  if (mmResize(&block, static_cast<int>(size)) != 0) return nullptr;
  return block;
}

void FreeBlock(void* block) {
  if (block != nullptr) mmResize(&block, 0);
}

}  // namespace

// ---- Find functions

ZrHashEntry* StringFind(const ZrHashTable* table, const char* key, uint32_t& hash, ZrHashEntry* entry,
                        ZrHashEntry*& previous) {
  auto keyOf = [table](const ZrHashEntry* e) -> const char* {
    if (table->GetKeyKind() == ZrHashTable::kStringKey) return e->KeyStorage();
    const char* stored = table->GetKey(*e);
    if (stored == nullptr) ZARN_assert("(\"You need a space to get the key.\" && 0)", kFile, 910);
    return stored;
  };
  // Each step multiplies by nine and adds the character: "ab" gives 97 * 9 + 98 = 971, which is
  // bucket 3 of four. The cast to signed char gives bytes above 0x7F the same hash whether or not
  // plain char is signed.
  auto hashOf = [](const char* text) {
    uint32_t h = 0;
    for (; text != nullptr && *text != 0; ++text)
      h = h * 9 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*text)));
    return h;
  };
  // With an entry given, a find function only computes that entry's hash and does not search; Grow
  // rehashes in this way. The other find functions follow the same rule.
  if (entry != nullptr) {
    hash = hashOf(keyOf(entry));
    return entry;
  }
  // A null key is searched as the empty string, the form in which StoreKey keeps it.
  if (key == nullptr) key = "";
  hash = hashOf(key);
  return WalkChain(table, hash, previous, [&](const ZrHashEntry* e) {
    const char* stored = keyOf(e);
    return stored != nullptr && std::strcmp(stored, key) == 0;
  });
}

ZrHashEntry* OneDWordFind(const ZrHashTable* table, const char* key, uint32_t& hash, ZrHashEntry* entry,
                          ZrHashEntry*& previous) {
  // The hash depends on the table's current shift, so a hash obtained before a growth does not fit
  // the table afterwards.
  if (entry != nullptr) {
    hash = Scramble(static_cast<uint32_t>(EntryWord(table, entry)), table->GetShift());
    return entry;
  }
  uintptr_t word = reinterpret_cast<uintptr_t>(key);
  // Only the low 32 bits are hashed, but the comparison takes the whole word: words that differ in
  // the upper half share a chain without being confused.
  hash = Scramble(static_cast<uint32_t>(word), table->GetShift());
  return WalkChain(table, hash, previous, [&](const ZrHashEntry* e) { return EntryWord(table, e) == word; });
}

ZrHashEntry* ByteArrayFind(const ZrHashTable* table, const char* key, uint32_t& hash, ZrHashEntry* entry,
                           ZrHashEntry*& previous) {
  unsigned short size = table->GetKeySize();
  // A table without key storage asks GetKey for the bytes.
  auto bytesOf = [table](const ZrHashEntry* e) -> const char* {
    return KeyInValue(table->GetKeyKind()) ? table->GetKey(*e) : e->KeyStorage();
  };
  auto hashOf = [&](const char* bytes) {
    uint32_t sum = 0;
    // The sum ignores the order of the bytes, so keys made of the same bytes share a chain and the
    // memcmp below tells them apart.
    for (unsigned short i = 0; i < size; ++i) sum += static_cast<unsigned char>(bytes[i]);
    return Scramble(sum, table->GetShift());
  };
  const char* bytes = entry != nullptr ? bytesOf(entry) : key;
  // Without bytes there is nothing to hash: a search ends as not found, and a given entry comes
  // back with hash 0.
  if (bytes == nullptr) {
    ZARN_assert("(\"You need a space to get the key.\" && 0)", kFile, 976);
    hash = 0;
    previous = nullptr;
    return entry;
  }
  hash = hashOf(bytes);
  if (entry != nullptr) return entry;
  return WalkChain(table, hash, previous, [&](const ZrHashEntry* e) {
    const char* stored = bytesOf(e);
    return stored != nullptr && std::memcmp(stored, key, size) == 0;
  });
}

ZrHashEntry* ZrSurrFind(const ZrHashTable* table, const char* key, uint32_t& hash, ZrHashEntry* entry,
                        ZrHashEntry*& previous) {
  if (entry != nullptr) {
    SurrogateWords words = StoredSurrogate(entry);
    // Not scrambled, so the low bits select the bucket: low word 0x10 and high word 0x00020005
    // give 0x00020015, bucket 1 of four.
    hash = words.low ^ words.high;
    return entry;
  }
  // Set here because the null-key return does not reach WalkChain, which otherwise does it.
  previous = nullptr;
  if (key == nullptr) {
    hash = 0;
    return nullptr;
  }
  SurrogateWords words = WordsOfReference(key);
  hash = words.low ^ words.high;
  return WalkChain(table, hash, previous, [&](const ZrHashEntry* e) { return StoredSurrogate(e) == words; });
}

// The low 32 bits of the pointer, unscrambled; compared whole.
ZrHashEntry* PointerFind(const ZrHashTable* table, const char* key, uint32_t& hash, ZrHashEntry* entry,
                         ZrHashEntry*& previous) {
  if (entry != nullptr) {
    hash = static_cast<uint32_t>(EntryWord(table, entry));
    return entry;
  }
  uintptr_t word = reinterpret_cast<uintptr_t>(key);
  hash = static_cast<uint32_t>(word);
  return WalkChain(table, hash, previous, [&](const ZrHashEntry* e) { return EntryWord(table, e) == word; });
}

// Searches by value: the key is the value pointer itself.
ZrHashEntry* ValuePointerFind(const ZrHashTable* table, const char* key, uint32_t& hash, ZrHashEntry* entry,
                              ZrHashEntry*& previous) {
  if (entry != nullptr) {
    // The entry's chain follows from its value, so in a table using this function the value of a
    // linked entry must not change. The shift drops the three low bits, which are zero in pointers
    // aligned to 8.
    hash = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry->value) >> 3);
    return entry;
  }
  hash = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key) >> 3);
  return WalkChain(table, hash, previous, [&](const ZrHashEntry* e) { return e->value == key; });
}

// ---- The table

namespace {
ZrHashFind DefaultFind(unsigned short kind) {
  switch (kind) {
    case ZrHashTable::kStringKey: return StringFind;
    case ZrHashTable::kWordKey: return OneDWordFind;
    case ZrHashTable::kSurrogateKey: return ZrSurrFind;
    // Any other kind is itself the number of key bytes and is compared bytewise. The kinds without
    // key storage land here too and then depend on GetKey.
    default: return ByteArrayFind;
  }
}
}  // namespace

// The table starts on the buckets inside the object and needs no heap memory until its first
// growth.
ZrHashTable::ZrHashTable(unsigned short keyKind, ZrHashFind find)
    : buckets_(builtIn_), find_(find != nullptr ? find : DefaultFind(keyKind)), keyKind_(keyKind) {}

// Yields an empty table of the same kind and reports the call; entries are not copied. Clone is
// the way to a filled copy.
ZrHashTable::ZrHashTable(const ZrHashTable& other) : ZrHashTable(other.keyKind_, other.find_) {
  ZARN_assert("(\"The hash table does not have a copy ctor\" && 0)", kFile, 205);
}

ZrHashTable& ZrHashTable::operator=(const ZrHashTable&) {
  ZARN_assert("(\"The hash table does not have an assignement op\" && 0)", kFile, 213);
  return *this;
}

ZrHashTable::~ZrHashTable() {
  // Named with its class because a destructor cannot reach overrides of derived classes anyway.
  // The values are left alone; they belong to whoever stored them.
  ZrHashTable::EmptyTable(nullptr);
  // The built-in buckets are part of the object and must not go to the allocator.
  if (buckets_ != builtIn_) FreeBlock(buckets_);
}

// Must agree with StoreKey, which writes this many bytes: a string counts its terminator, a
// surrogate takes two words, and a kind such as 12 means 12 bytes.
uint32_t ZrHashTable::KeyStorageSize(const char* key) const {
  switch (keyKind_) {
    case kStringKey: return static_cast<uint32_t>(std::strlen(key != nullptr ? key : "")) + 1;
    case kWordKey: return sizeof(uintptr_t);
    case kSurrogateKey: return 2 * sizeof(uint32_t);
    default: return KeyInValue(keyKind_) ? 0 : keyKind_;
  }
}

void ZrHashTable::StoreKey(ZrHashEntry* entry, const char* key) const {
  char* storage = entry->KeyStorage();
  switch (keyKind_) {
    case kStringKey: {
      const char* text = key != nullptr ? key : "";
      std::memcpy(storage, text, std::strlen(text) + 1);
      break;
    }
    case kWordKey: {
      uintptr_t word = reinterpret_cast<uintptr_t>(key);
      std::memcpy(storage, &word, sizeof word);
      break;
    }
    case kSurrogateKey: {
      SurrogateWords words = key != nullptr ? WordsOfReference(key) : SurrogateWords{0, 0};
      std::memcpy(storage, &words.low, sizeof words.low);
      std::memcpy(storage + sizeof words.low, &words.high, sizeof words.high);
      break;
    }
    default:
      if (!KeyInValue(keyKind_) && key != nullptr) std::memcpy(storage, key, keyKind_);
      break;
  }
}

ZrHashEntry* ZrHashTable::CreateHashEntry(const char* key, void* value) {
  // Header and key share one block, so a single FreeBlock releases both.
  auto* entry = static_cast<ZrHashEntry*>(AllocateBlock(sizeof(ZrHashEntry) + KeyStorageSize(key)));
  if (entry == nullptr) return nullptr;
  entry->next = nullptr;
  entry->value = value;
  StoreKey(entry, key);
  return entry;
}

// ChangeValue, InsertValue and Create all make their entries through this method; the hash is
// offered but not needed here.
ZrHashEntry* ZrHashTable::CreateHashEntryX(const char* key, void* value, uint32_t) {
  return CreateHashEntry(key, value);
}

void ZrHashTable::DestroyHashEntry(ZrHashEntry* entry) { FreeBlock(entry); }

void ZrHashTable::ChangeHashEntry(ZrHashEntry* entry, void* value) { entry->value = value; }

// The copy is not linked into any table. It shares the value pointer and has its own key bytes.
int ZrHashTable::CloneHashEntry(const ZrHashEntry& entry, ZrHashEntry*& copy) {
  uint32_t keySize = 0;
  if (KeyInValue(keyKind_))
    ZARN_assert("(\"You must have a special space for the key.\" && 0)", kFile, 754);
  else
    keySize = keyKind_ == kStringKey ? KeyStorageSize(entry.KeyStorage()) : KeyStorageSize(nullptr);
  copy = static_cast<ZrHashEntry*>(AllocateBlock(sizeof(ZrHashEntry) + keySize));
  if (copy == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  copy->next = nullptr;
  copy->value = GetValue(entry);
  std::memcpy(copy->KeyStorage(), entry.KeyStorage(), keySize);
  return 0;
}

int ZrHashTable::CreateHashTable(ZrHashTable*& table) {
  table = new (std::nothrow) ZrHashTable(keyKind_, find_);
  return table != nullptr ? 0 : ERR_ZR_OUT_OF_MEMORY;
}

// The caller owns the copy. Values are shared between both tables, not duplicated. On failure the
// partial copy is deleted and the pointer set to null.
int ZrHashTable::Clone(ZrHashTable*& copy, const ZrMTObj* lock) {
  ZrAutoSync guard(lock);
  int result = CreateHashTable(copy);
  if (result != 0) {
    copy = nullptr;
    return result;
  }
  ZrHashIterator walk;
  for (ZrHashEntry* entry = FirstEntry(walk); entry != nullptr; entry = NextEntry(walk)) {
    const char* key = GetKey(*entry);
    // A surrogate is stored as two words: the copy is given it as the
    // reference its find function reads.
    ZrRefLayout reference{};
    if (keyKind_ == kSurrogateKey && key == entry->KeyStorage()) {
      // Undoes the packing of WordsOfReference: a high word of 0x00020005 becomes id.high 5 and
      // database 2.
      SurrogateWords words = StoredSurrogate(entry);
      reference.id.low = words.low;
      reference.id.high = static_cast<uint16_t>(words.high & 0xFFFF);
      reference.database = static_cast<uint16_t>(words.high >> 16);
      key = reinterpret_cast<const char*>(&reference);
    }
    result = copy->ChangeValue(key, GetValue(*entry), 1, 1, nullptr);
    if (result != 0) {
      delete copy;
      copy = nullptr;
      return result;
    }
  }
  // The counts would differ if two entries had come to the same key in the copy, because the
  // second would have replaced the first.
  if (GetNum() != copy->GetNum()) ZARN_assert("this->GetNum() == dest->GetNum()", kFile, 254);
  return 0;
}

void* ZrHashTable::GetValue(const ZrHashEntry& entry) const { return entry.value; }

void* ZrHashTable::GetValue(const char* key, const ZrMTObj* lock) {
  ZrAutoSync guard(lock);
  return GetValueFast(key);
}

// The key must be known to be absent, since nothing is compared here, and the hash must come from
// a search of the table in its present size.
void ZrHashTable::Link(ZrHashEntry* entry, uint32_t hash) {
  ZrHashEntry*& head = buckets_[hash & mask_];
  entry->next = head;
  head = entry;
  // The entry is linked before growing, so it is rehashed with the others. The 16th entry takes
  // the table from 4 to 16 buckets and the threshold to 64.
  if (++count_ >= threshold_) Grow(1);  // a failed growth leaves longer chains
}

int ZrHashTable::ChangeValue(const char* key, void* value, int insertIfAbsent, int replaceIfPresent,
                             const ZrMTObj* lock) {
  ZrAutoSync guard(lock);
  uint32_t hash = 0;
  ZrHashEntry* previous = nullptr;
  // The failed search also delivers the hash that the insertion below uses.
  if (ZrHashEntry* entry = find_(this, key, hash, nullptr, previous)) {
    if (!replaceIfPresent) return ERR_ZR_NOT_ALLOWED;
    entry->value = value;
    return 0;
  }
  if (!insertIfAbsent) return ERR_ZR_NOT_ALLOWED;
  ZrHashEntry* entry = CreateHashEntryX(key, value, hash);
  if (entry == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  Link(entry, hash);
  return 0;
}

// Null means either that the key exists already or that memory ran out; the two cases are not told
// apart.
ZrHashEntry* ZrHashTable::InsertValue(const char* key, void* value) {
  uint32_t hash = 0;
  ZrHashEntry* previous = nullptr;
  if (find_(this, key, hash, nullptr, previous) != nullptr) return nullptr;
  ZrHashEntry* entry = CreateHashEntryX(key, value, hash);
  if (entry != nullptr) Link(entry, hash);
  return entry;
}

// The previous entry and hash have to come from a search with no change to the table in between.
// The line argument only goes into the assertion report, where it tells the callers apart.
void ZrHashTable::Unlink(ZrHashEntry* entry, ZrHashEntry* previous, uint32_t hash, int line) {
  if (previous != nullptr) {
    if (previous->GetNext() != entry) ZARN_assert("prev->GetNext() == entry", kFile, line);
    previous->next = entry->next;
  } else {
    buckets_[hash & mask_] = entry->next;
  }
  entry->next = nullptr;
  --count_;
}

void ZrHashTable::ShrinkWhenEmpty() {
  // Going back is simple only at zero entries, as nothing has to be rehashed.
  if (count_ != 0 || buckets_ == builtIn_) return;
  FreeBlock(buckets_);
  buckets_ = builtIn_;
  for (ZrHashEntry*& bucket : builtIn_) bucket = nullptr;
  bucketCount_ = kStartBuckets;
  // Four entries for each of the four buckets. Threshold, shift and mask belong to the bucket
  // count and must be reset together with it.
  threshold_ = 16;
  shift_ = 28;
  mask_ = kStartBuckets - 1;
}

int ZrHashTable::DeleteValue(const char* key, const ZrMTObj* lock) {
  ZrAutoSync guard(lock);
  uint32_t hash = 0;
  ZrHashEntry* previous = nullptr;
  ZrHashEntry* entry = find_(this, key, hash, nullptr, previous);
  if (entry == nullptr) return ERR_ZR_NOT_ALLOWED;
  Unlink(entry, previous, hash, 585);
  DestroyHashEntry(entry);
  // Comes after the unlinking, which lowers the count, and may replace the bucket array, so the
  // hash and previous entry are of no use afterwards.
  ShrinkWhenEmpty();
  return 0;
}

void* ZrHashTable::Remove(const char* key) {
  uint32_t hash = 0;
  ZrHashEntry* previous = nullptr;
  ZrHashEntry* entry = find_(this, key, hash, nullptr, previous);
  if (entry == nullptr) return nullptr;
  // Read before the entry is destroyed. Unlike DeleteValue this method hands the value back and
  // takes no lock.
  void* value = GetValue(*entry);
  Unlink(entry, previous, hash, 623);
  DestroyHashEntry(entry);
  ShrinkWhenEmpty();
  return value;
}

// Destroys the entries but not their values, and keeps a grown bucket array for reuse.
int ZrHashTable::EmptyTable(const ZrMTObj* lock) {
  ZrAutoSync guard(lock);
  for (uint32_t i = 0; i < bucketCount_; ++i) {
    while (ZrHashEntry* entry = buckets_[i]) {
      buckets_[i] = entry->next;
      entry->next = nullptr;
      DestroyHashEntry(entry);
    }
  }
  count_ = 0;
  return 0;
}

// Only forgets the entries without destroying them, so their blocks must be reachable in some
// other way.
void ZrHashTable::EraseBuckets() {
  for (uint32_t i = 0; i < bucketCount_; ++i) buckets_[i] = nullptr;
  count_ = 0;
}

ZrHashEntry* ZrHashTable::FirstEntry(ZrHashIterator& iterator) {
  iterator.nextEntry = nullptr;
  if (count_ == 0) {
    // Places the iterator past the end, so a NextEntry after an empty start returns null as well.
    iterator.nextBucket = bucketCount_;
    return nullptr;
  }
  iterator.nextBucket = 0;
  return NextEntry(iterator);
}

// The successor is taken before the entry is returned, so the caller may
// remove the entry it was given.
ZrHashEntry* ZrHashTable::NextEntry(ZrHashIterator& iterator) {
  while (iterator.nextEntry == nullptr) {
    if (iterator.nextBucket >= bucketCount_) return nullptr;
    // Removing the returned entry is allowed for, inserting is not: an insertion may grow the
    // table and move entries to buckets already passed or still to come.
    iterator.nextEntry = buckets_[iterator.nextBucket & mask_];
    ++iterator.nextBucket;
  }
  ZrHashEntry* entry = iterator.nextEntry;
  iterator.nextEntry = entry->next;
  return entry;
}

ZrHashEntry* ZrHashTable::FindEntry(const char* key, ZrHashIterator& iterator) {
  uint32_t hash = 0;
  ZrHashEntry* previous = nullptr;
  ZrHashEntry* entry = find_(this, key, hash, nullptr, previous);
  // The walk can go on with NextEntry behind the entry found. After a miss it goes on with the
  // bucket following the key's own.
  iterator.nextBucket = (hash & mask_) + 1;
  iterator.nextEntry = entry != nullptr ? entry->next : nullptr;
  return entry;
}

const char* ZrHashTable::GetKey(const ZrHashEntry& entry) const {
  if (KeyInValue(keyKind_)) {
    ZARN_assert("(\"You must have a seperate space for the key.\" && 0)", kFile, 775);
    return nullptr;
  }
  // A word key comes back as the word itself, in the form the find function takes. A surrogate
  // comes back as its two stored words, not as a reference, which is why Clone converts it.
  if (keyKind_ == kWordKey) return reinterpret_cast<const char*>(StoredWord(&entry));
  return entry.KeyStorage();
}

unsigned short ZrHashTable::GetKeySize() const {
  if (keyKind_ == 0) ZARN_assert("keySize != 0", kFile, 1124);
  return keyKind_;
}

double ZrHashTable::AverageSearch(uint32_t& longestChain) const {
  longestChain = 0;
  double sum = 0.0;
  for (uint32_t i = 0; i < bucketCount_; ++i) {
    uint32_t length = 0;
    for (const ZrHashEntry* entry = buckets_[i]; entry != nullptr; entry = entry->next) ++length;
    if (length > longestChain) longestChain = length;
    // A chain of n entries needs (n + 1) / 2 comparisons on average and is hit by n of count_
    // searches. Three entries in chains of 2 and 1 give 1 + 1/3, about 1.33.
    if (count_ != 0) sum += length / static_cast<double>(count_) / 2.0 * (length + 1.0);
  }
  return sum;
}

ZrHashEntry* ZrHashTable::LookUp(const char* key) {
  uint32_t hash = 0;
  ZrHashEntry* previous = nullptr;
  return find_(this, key, hash, nullptr, previous);
}

// Null stands for an absent key as well as for a stored null value; LookUp distinguishes them. No
// lock is taken.
void* ZrHashTable::GetValueFast(const char* key) {
  ZrHashEntry* entry = LookUp(key);
  return entry != nullptr ? GetValue(*entry) : nullptr;
}

// Keeps the key pointer, the hash and the neighbours for a later Create or Delete, so the key must
// stay valid and the table unchanged until then.
int ZrHashTable::Position(const char* key, ZrHashPosition& position) {
  position.table = this;
  position.key = key;
  position.entry = find_(this, key, position.hash, nullptr, position.previous);
  return position.entry != nullptr ? 1 : 0;
}

int ZrHashTable::Create(ZrHashPosition& position, void* value) {
  // A position serves once: success clears its table, so a second use is refused like one from
  // another table. Create is meant for a Position that returned 0, as the key is not searched
  // again.
  if (position.table != this) return ERR_ZR_ILLEGAL_CALL;
  ZrHashEntry* entry = CreateHashEntryX(position.key, value, position.hash);
  if (entry == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  Link(entry, position.hash);
  position.table = nullptr;
  position.entry = entry;
  return 0;
}

int ZrHashTable::Delete(ZrHashPosition& position) {
  if (position.table != this || position.entry == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrHashEntry* entry = position.entry;
  ZrHashEntry*& link = position.previous != nullptr ? position.previous->next : buckets_[position.hash & mask_];
  // A position whose link no longer leads to its entry is refused before anything is changed.
  if (link != entry) return ERR_ZR_ILLEGAL_CALL;
  link = entry->next;
  entry->next = nullptr;
  // Unlike DeleteValue and Remove, a grown bucket array is kept even when this was the last entry.
  --count_;
  DestroyHashEntry(entry);
  position.table = nullptr;
  position.entry = nullptr;
  return 0;
}

int ZrHashTable::SetExpectedSize(uint32_t count) {
  if (count <= threshold_) return 0;
  int steps = 0;
  // Counts the fourfold steps at once, so the table is rehashed a single time: for 100 entries the
  // threshold goes 16, 64, 256, which is two steps and 64 buckets. The 64-bit variable keeps the
  // multiplication from wrapping.
  for (uint64_t threshold = threshold_; threshold < count; threshold *= 4) ++steps;
  return Grow(steps);
}

int ZrHashTable::Grow(int steps) {
  uint64_t grown = static_cast<uint64_t>(bucketCount_) << (2 * steps);
  // Both failure returns come before any member changes, so the table goes on working with its old
  // buckets.
  if (grown > kMostBuckets) return ERR_ZR_OUT_OF_MEMORY;
  auto newCount = static_cast<uint32_t>(grown);
  auto* newBuckets = static_cast<ZrHashEntry**>(AllocateBlock(newCount * sizeof(ZrHashEntry*)));
  if (newBuckets == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < newCount; ++i) newBuckets[i] = nullptr;

  ZrHashEntry** oldBuckets = buckets_;
  uint32_t oldCount = bucketCount_;
  bucketCount_ = newCount;
  threshold_ <<= 2 * steps;
  // Each step adds two bits to the bucket number and takes two from the shift, so their sum stays
  // at 30 (28 + 2, then 26 + 4). This has to precede the rehashing, as the scrambling find
  // functions read the shift.
  shift_ -= 2 * steps;
  mask_ = newCount - 1;
  for (uint32_t i = 0; i < oldCount; ++i) {
    while (ZrHashEntry* entry = oldBuckets[i]) {
      oldBuckets[i] = entry->next;
      uint32_t hash = 0;
      ZrHashEntry* unused = nullptr;
      // The given entry makes this a pure hash computation; the null key is not looked at.
      find_(this, nullptr, hash, entry, unused);
      // The entries themselves are relinked, so growing needs no memory beyond the array and
      // pointers to entries stay valid. The order within a chain may change.
      entry->next = newBuckets[hash & mask_];
      newBuckets[hash & mask_] = entry;
    }
  }
  buckets_ = newBuckets;
  // Already emptied by the loop; only an array from the heap is freed.
  if (oldBuckets != builtIn_) FreeBlock(oldBuckets);
  return 0;
}
