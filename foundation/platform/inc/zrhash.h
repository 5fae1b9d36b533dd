// ZrHashTable: the chained hash table of the system. Keys are strings,
// pointer-sized words, surrogates of references or byte arrays of a fixed
// length; a find function hashes and compares them. The table starts with
// four buckets inside the object, grows by four at four entries per bucket
// and falls back to its own buckets when removal empties it.
#ifndef ZRHASH_H
#define ZRHASH_H

#include <cstdint>

class ZrMTObj;
class ZrHashTable;

// One entry: the chain link and the value, followed by the key storage of
// the table's key kind.
struct ZrHashEntry {
  ZrHashEntry* next;
  void* value;

  ZrHashEntry* GetNext() const { return next; }
  char* KeyStorage() { return reinterpret_cast<char*>(this + 1); }
  const char* KeyStorage() const { return reinterpret_cast<const char*>(this + 1); }
};

struct ZrHashIterator {
  uint32_t nextBucket = 0;
  ZrHashEntry* nextEntry = nullptr;
};

// Where a key is or would go; filled by Position, used up by Create or Delete.
struct ZrHashPosition {
  const ZrHashTable* table = nullptr;
  ZrHashEntry* entry = nullptr;
  ZrHashEntry* previous = nullptr;  // the entry before it in its chain, or null
  const char* key = nullptr;
  uint32_t hash = 0;
};

// With an entry: computes that entry's hash and returns the entry. Without:
// computes the key's hash and returns the first entry of its chain with that
// key (previous: the entry before it), or null (previous: the chain's last).
using ZrHashFind = ZrHashEntry* (*)(const ZrHashTable* table, const char* key, uint32_t& hash,
                                    ZrHashEntry* entry, ZrHashEntry*& previous);

ZrHashEntry* StringFind(const ZrHashTable*, const char*, uint32_t&, ZrHashEntry*, ZrHashEntry*&);
ZrHashEntry* OneDWordFind(const ZrHashTable*, const char*, uint32_t&, ZrHashEntry*, ZrHashEntry*&);
ZrHashEntry* ByteArrayFind(const ZrHashTable*, const char*, uint32_t&, ZrHashEntry*, ZrHashEntry*&);
ZrHashEntry* ZrSurrFind(const ZrHashTable*, const char*, uint32_t&, ZrHashEntry*, ZrHashEntry*&);
ZrHashEntry* PointerFind(const ZrHashTable*, const char*, uint32_t&, ZrHashEntry*, ZrHashEntry*&);
ZrHashEntry* ValuePointerFind(const ZrHashTable*, const char*, uint32_t&, ZrHashEntry*, ZrHashEntry*&);

class ZrHashTable {
 public:
  // Key kinds beside the byte-array lengths 1 to 0xFFFC.
  static constexpr unsigned short kStringKey = 0xFFFF;    // a terminated string, copied
  static constexpr unsigned short kWordKey = 0xFFFE;      // the key pointer's own value
  static constexpr unsigned short kSurrogateKey = 0xFFFD; // a reference laid out as ZrRefLayout
  static constexpr unsigned short kKeyInValue = 0xABCD;   // a subclass keeps the key in the value

  // A null `find` takes the key kind's own find function.
  explicit ZrHashTable(unsigned short keyKind, ZrHashFind find = nullptr);
  // Tables are not copied: both raise an assertion.
  ZrHashTable(const ZrHashTable& other);
  ZrHashTable& operator=(const ZrHashTable& other);

 protected:
  virtual ZrHashEntry* CreateHashEntry(const char* key, void* value);
  virtual ZrHashEntry* CreateHashEntryX(const char* key, void* value, uint32_t hash);
  virtual void DestroyHashEntry(ZrHashEntry* entry);
  virtual void ChangeHashEntry(ZrHashEntry* entry, void* value);
  virtual int CloneHashEntry(const ZrHashEntry& entry, ZrHashEntry*& copy);
  virtual int CreateHashTable(ZrHashTable*& table);

 public:
  virtual ~ZrHashTable();
  // A copy with the same key kind and find function holding the same values.
  virtual int Clone(ZrHashTable*& copy, const ZrMTObj* lock);
  virtual void* GetValue(const ZrHashEntry& entry) const;
  virtual void* GetValue(const char* key, const ZrMTObj* lock);
  // 0; -2005 when the case is not allowed; -2030 when no entry can be made.
  virtual int ChangeValue(const char* key, void* value, int insertIfAbsent, int replaceIfPresent,
                          const ZrMTObj* lock);
  virtual int DeleteValue(const char* key, const ZrMTObj* lock);
  virtual int EmptyTable(const ZrMTObj* lock);
  virtual ZrHashEntry* FirstEntry(ZrHashIterator& iterator);
  virtual ZrHashEntry* NextEntry(ZrHashIterator& iterator);
  virtual const char* GetKey(const ZrHashEntry& entry) const;
  virtual unsigned short GetKeySize() const;
  // The mean number of comparisons of a successful search (0 when empty).
  virtual double AverageSearch(uint32_t& longestChain) const;

  // Without a lock.
  ZrHashEntry* LookUp(const char* key);
  void* GetValueFast(const char* key);
  void* Remove(const char* key);
  int Position(const char* key, ZrHashPosition& position);
  int Create(ZrHashPosition& position, void* value);
  int Delete(ZrHashPosition& position);
  ZrHashEntry* FindEntry(const char* key, ZrHashIterator& iterator);
  int SetExpectedSize(uint32_t count);

  uint32_t GetNum() const { return count_; }
  uint32_t GetBucketCount() const { return bucketCount_; }
  uint32_t GetThreshold() const { return threshold_; }
  int GetShift() const { return shift_; }
  uint32_t GetMask() const { return mask_; }
  unsigned short GetKeyKind() const { return keyKind_; }
  ZrHashFind GetFindFunction() const { return find_; }
  ZrHashEntry* Bucket(uint32_t hash) const { return buckets_[hash & mask_]; }

 protected:
  // Null when the key is present or no entry can be made.
  ZrHashEntry* InsertValue(const char* key, void* value);
  // Forgets every entry without destroying it.
  void EraseBuckets();

 private:
  static constexpr uint32_t kStartBuckets = 4;

  uint32_t KeyStorageSize(const char* key) const;
  void StoreKey(ZrHashEntry* entry, const char* key) const;
  void Link(ZrHashEntry* entry, uint32_t hash);
  void Unlink(ZrHashEntry* entry, ZrHashEntry* previous, uint32_t hash, int line);
  int Grow(int steps);
  void ShrinkWhenEmpty();

  ZrHashEntry** buckets_;
  ZrHashEntry* builtIn_[kStartBuckets] = {nullptr, nullptr, nullptr, nullptr};
  uint32_t bucketCount_ = kStartBuckets;
  uint32_t count_ = 0;
  uint32_t threshold_ = 16;
  int shift_ = 28;
  uint32_t mask_ = kStartBuckets - 1;
  ZrHashFind find_;
  unsigned short keyKind_;
};

#endif
