// The bucket registry: the sorted table with its halving search and its
// one-entry cache, the registry's operations under critical section 17,
// the on-demand opening of a class's bucket, the moves around a reconnect,
// and the two growing lists of class numbers and class identifiers.
#include "zrmgr.h"
#include "zrstreambuf.h"

#include <cstring>
#include <new>

#include "zradminl.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrbucket.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrlastfound.h"
#include "zrmetatype.h"
#include "zrnoclass.h"
#include "zrobject.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"
#include "zrtempsurrs.h"
#include "zrthrmgr.h"
#include "zrtrares.h"


// ---- The table

namespace {

const uint16_t kNoClass = 0xffff;

// Equal class numbers compare by version difference, else by the
// unsigned difference of the numbers.
int CompareIds(const ZrClassId& a, const ZrClassId& b) {
  if (a.number == b.number) return static_cast<int>(a.version) - static_cast<int>(b.version);
  return static_cast<int>(a.number) - static_cast<int>(b.number);
}

// Holds critical section 17 of a table's thread manager, when it has one.
// The kernel takes its locks in one order, outermost first: the base's
// reader-writer mutex, section 11, section 1 (loading descriptions), the
// object space's lock, then the locks of object sets and sections 9 and
// 10; section 17 comes last of all, and nothing else is taken under it
// (see ZrMgr::GetBucket). Section 1 and the locks before it are the
// dictionary's: in a dictionary, a load (ZrMgr::Get) and the outermost
// store take section 1 before its object space's lock; a database's object
// space comes before every lock of its dictionary, which its loads and
// stores take while they resolve class descriptions. A set that loads an
// element under its own lock takes the load's locks first
// (zrsetaccess::LoadAccess).
class TableSection {
 public:
  TableSection(ZrThreadMgr* manager, const char* enter, const char* leave)
      : manager_(manager), leave_(leave) {
    if (manager_ != nullptr) manager_->BeginCriticalSection(ZrThreadMgr::ZrCSBucketMap, enter);
  }
  ~TableSection() {
    if (manager_ != nullptr) manager_->EndCriticalSection(ZrThreadMgr::ZrCSBucketMap, leave_);
  }
  TableSection(const TableSection&) = delete;
  TableSection& operator=(const TableSection&) = delete;

 private:
  ZrThreadMgr* manager_;
  const char* leave_;
};

// Counts every change of any bucket table (and every table's end, and
// every closing of a registry's buckets).
ZrChangeCount bucketTableChanges;

void BucketTablesChanged() { bucketTableChanges.Changed(); }

using LastBucketFound = ZrLastFound<ZrBucketMap, uint16_t, ZrBucket*>;

LastBucketFound& LastBucket() {
  thread_local LastBucketFound last;
  return last;
}

}  // namespace

ZrBucketMap::ZrBucketMap(uint16_t growth, ZrThreadMgr* manager)
    : table_(sizeof(ZrBucketMapEntry), 0), growth_(growth), cache_{ZrClassId(kNoClass, 0), nullptr},
      manager_(manager) {}

ZrBucketMap::~ZrBucketMap() { BucketTablesChanged(); }

int ZrBucketMap::Find(const ZrClassId& id, ZrBucketMapEntry& entry, uint16_t& position) {
  const uint32_t count = table_.GetCount();
  position = 0;
  if (count == 0) return ERR_ZR_NOT_FOUND;
  int32_t low = 0, high = static_cast<int32_t>(count) - 1, middle = 0;
  int compare = 0;
  while (low <= high) {
    middle = (low + high) / 2;
    const auto* at = static_cast<const ZrBucketMapEntry*>(table_.Element(static_cast<uint32_t>(middle)));
    compare = CompareIds(id, at->classId);
    if (compare == 0) {
      entry = *at;
      position = static_cast<uint16_t>(middle);
      return 0;
    }
    if (compare < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  position = static_cast<uint16_t>(compare > 0 ? middle + 1 : middle);
  return ERR_ZR_NOT_FOUND;
}

int ZrBucketMap::GetByPosition(uint16_t position, ZrBucketMapEntry& entry) {
  if (position >= table_.GetCount()) return ERR_ZR_NOT_FOUND;
  entry = *static_cast<const ZrBucketMapEntry*>(table_.Element(position));
  return 0;
}

int ZrBucketMap::Insert(const ZrClassId& id, ZrBucket* bucket, uint16_t& position) {
  cache_.classId = id;
  cache_.bucket = bucket;
  ZrBucketMapEntry found;
  if (Find(id, found, position) == 0) {
    // The refused bucket must not stay in the cache in place of the
    // registered one.
    cache_ = found;
    return ERR_ZR_ENTRY_EXISTS;
  }
  int result = 0;
  if (table_.GetCount() == table_.GetCurMaxCount())
    result = table_.SizeSet(table_.GetCurMaxCount() + (growth_ != 0 ? growth_ : 1));
  if (result == 0) result = table_.Insert(position, &cache_);
  if (result != 0) cache_ = ZrBucketMapEntry{ZrClassId(kNoClass, 0), nullptr};
  BucketTablesChanged();
  return result;
}

int ZrBucketMap::Register(const ZrClassId& id, ZrBucket* bucket, uint16_t& position) {
  int result = Insert(ZrClassId(id.number, 0), bucket, position);
  if (result == ERR_ZR_NOT_FOUND || result == ERR_ZR_ARRAY_FULL) return ERR_ZR_OUT_OF_MEMORY;
  return result;
}

int ZrBucketMap::GetBucket(ZrBucket*& bucket, const ZrClassId& id, uint16_t& position) {
  // An empty cache (class number 0xffff, no bucket) answers no lookup.
  if (id.number != cache_.classId.number || cache_.bucket == nullptr) {
    ZrBucketMapEntry entry;
    if (Find(ZrClassId(id.number, 0), entry, position) != 0) {
      bucket = nullptr;
      return ERR_ZR_CLASS_UNUSABLE;
    }
    cache_ = entry;
  }
  bucket = cache_.bucket;
  return 0;
}

int ZrBucketMap::GetBucketAt(ZrBucket*& bucket, uint16_t position) {
  if ((position & 0x8000) || position >= table_.GetCount()) {
    bucket = nullptr;
    return ERR_ZR_NOT_FOUND;
  }
  cache_ = *static_cast<const ZrBucketMapEntry*>(table_.Element(position));
  bucket = cache_.bucket;
  return 0;
}

int ZrBucketMap::Remove(uint16_t position) {
  cache_ = ZrBucketMapEntry{ZrClassId(kNoClass, 0), nullptr};
  const int result = table_.Delete(position, 0);
  BucketTablesChanged();
  return result;
}

int ZrBucketMap::Clear() {
  cache_ = ZrBucketMapEntry{ZrClassId(kNoClass, 0), nullptr};
  const int result = table_.Clear();
  BucketTablesChanged();
  return result;
}

// ---- The registry

ZrMgr::ZrMgr(ZrAdmin* admin, uint16_t setting) : admin_(admin), setting1_(setting) {
  ZrSetRegistryObjectGet(&ZrMgr::LoadForStream);
  ZrBase* base = admin_ != nullptr ? admin_->GetBase() : nullptr;
  map_ = new ZrBucketMap(2, base != nullptr ? base->ThreadMgr() : nullptr);
  tempSurr_ = StartOfTempSurrs();
}

ZrMgr::ZrMgr(const ZrMgr& other) : admin_(other.admin_), map_(nullptr), setting1_(other.setting1_) {
  ZARN_assert("0", "src\\zrmgr", 0);
}

ZrMgr::~ZrMgr() {
  LeaveDoor();
  delete map_;
}

void ZrMgr::Init(unsigned long setting3, unsigned short setting2) {
  setting2_ = setting2;
  setting3_ = static_cast<uint32_t>(setting3);
  ZrBase* base = admin_ != nullptr ? admin_->GetBase() : nullptr;
  ZrTransactionResource* resource = base != nullptr ? base->CurrentTransactionResource() : nullptr;
  if (resource != nullptr) InitTransactionResource(resource);
}

// The spare-buffer count, the buffer growth and the header length; the
// resource's buffers start without data.
void ZrMgr::InitTransactionResource(ZrTransactionResource* resource) {
  if (resource != nullptr) resource->InitBufferCollection(setting1_, setting3_, setting2_, 0);
}

int ZrMgr::GetBucket(const ZrClassId& id, ZrBucket*& bucket, unsigned short create) {
  bucket = nullptr;
  // 1.
  if (&id == &ZrInvalidClassId()) return ERR_ZR_NO_CLASS;
  // 2, 3. Section 17 is held for the table lookups only, never while the
  // dictionary or the administration object runs (see Lookup).
  uint16_t position = 0;
  int result = Lookup(id, bucket, position);
  if (result == 0 || create == 0) return result;
  // 4, 5.
  ZrClassDict* dictionary = admin_ != nullptr ? admin_->GetDictionary() : nullptr;
  if (dictionary == nullptr) return result;
  ZrMetaType* description = nullptr;
  int found = dictionary->GetDesc(description, id);
  ZrMetaPersClass* persClass = found == 0 && description != nullptr ? description->Cast2ZrMetaPersClass() : nullptr;
  int failure = found;
  if (persClass != nullptr) {
    // A bucket found missing opens its index files when first used; a
    // thread that registered the class meanwhile wins, and the bucket made
    // here goes again (OpenBucket counts that as success).
    failure = admin_->OpenBucket(persClass, 0);
    if (failure == 0) return Lookup(id, bucket, position);
  } else if (found == 0) {
    return Lookup(id, bucket, position);
  }
  if (failure == ERR_ZR_DICT_TIMESTAMP || failure == ERR_ZR_SUBSCHEMA_NOT_OPEN ||
      failure == ERR_ZR_INDEX_SERVICE_NOT_LOADED || failure == ERR_ZR_LINK_BROKEN)
    return failure;
  return ERR_ZR_CLASS_UNUSABLE;
}

// A store asks for its class's bucket several times per object: the
// thread's last bucket found is given again while no table changed since,
// and the table is searched under section 17 otherwise.
int ZrMgr::Lookup(const ZrClassId& id, ZrBucket*& bucket, uint16_t& position) {
  LastBucketFound& last = LastBucket();
  if (last.Holds(map_, id.number, bucketTableChanges)) {
    bucket = last.value;
    return 0;
  }
  TableSection section(Manager(), "ZrMgr::GetBucket", "ZrMgr::GetBucket(ZrClassId * ...)");
  const uint64_t changes = bucketTableChanges.Now();
  const int result = map_->GetBucket(bucket, id, position);
  if (result == 0 && bucket != nullptr) last = LastBucketFound{map_, id.number, bucket, changes};
  return result;
}

int ZrMgr::GetBucket(short position, ZrBucket*& bucket) {
  TableSection section(Manager(), "ZrMgr::GetBucket", "ZrMgr::GetBucket");
  return map_->GetBucketAt(bucket, static_cast<uint16_t>(position));
}

int ZrMgr::RegisterBucket(ZrClassId& id, ZrBucket* bucket) {
  TableSection section(Manager(), "ZrMgr::RegisterBucket", "ZrMgr::RegisterBucket");
  uint16_t position = 0;
  return map_->Register(id, bucket, position);
}

int ZrMgr::CloseBuckets() {
  TableSection section(Manager(), "ZrMgr::CloseBuckets", "ZrMgr::CloseBuckets");
  int kept = 0;
  // No thread is given a bucket deleted here from its last lookup.
  BucketTablesChanged();
  if (!(flags_ & kKeepBuckets)) {
    ZrBucket* bucket = nullptr;
    for (uint16_t position = 0; map_->GetBucketAt(bucket, position) == 0; ++position) {
      if (bucket == nullptr) continue;
      int result = bucket->CloseIndexes();
      if (result != 0) kept = result;
      delete bucket;
    }
  }
  map_->Clear();
  return kept;
}

int ZrMgr::GetAllBuckets(ZrBucketMap& target) {
  TableSection section(Manager(), "ZrMgr::GetAllBuckets", "ZrMgr::GetAllBuckets");
  ZrBucketMapEntry entry;
  for (uint16_t position = 0; map_->GetByPosition(position, entry) == 0; ++position) {
    uint16_t at = 0;
    int result = target.Register(entry.classId, entry.bucket, at);
    if (result < 0) return result;
  }
  return 0;
}

int ZrMgr::RegisterAllBuckets(ZrBucketMap& source) {
  TableSection section(Manager(), "ZrMgr::RegisterAllBuckets", "ZrMgr::RegisterAllBuckets");
  CloseBuckets();
  int positive = 0;
  int failure = 0;
  ZrBucketMapEntry entry;
  for (uint16_t position = 0; source.GetByPosition(position, entry) == 0; ++position) {
    if (entry.bucket != nullptr) entry.bucket->ClearRegistrationNumber();
    int result = RegisterBucket(entry.classId, entry.bucket);
    if (result == ERR_ZR_ENTRY_EXISTS) {
      if (entry.bucket != nullptr) {
        entry.bucket->CloseIndexes();
        delete entry.bucket;
      }
      continue;
    }
    if (result < 0) {
      failure = result;
      break;
    }
    if (result > 0 && positive == 0) positive = result;
  }
  source.Clear();
  return failure != 0 ? failure : positive;
}

void ZrMgr::DeleteAllBuckets(ZrBucketMap& map) {
  TableSection section(Manager(), "ZrMgr::DeleteAllBuckets", "ZrMgr::DeleteAllBuckets");
  BucketTablesChanged();
  ZrBucketMapEntry entry;
  for (uint16_t position = 0; map.GetByPosition(position, entry) == 0; ++position) {
    if (entry.bucket == nullptr) continue;
    entry.bucket->CloseIndexes();
    delete entry.bucket;
  }
  map.Clear();
}

void ZrMgr::Deinit() {
  CloseBuckets();
  delete map_;
  map_ = nullptr;
}

void ZrMgr::BeginCriticalSection() {
  ZrThreadMgr* manager = Manager();
  if (manager != nullptr) manager->BeginCriticalSection(ZrThreadMgr::ZrCSZrMgr, "ZrMgr::CS");
}

void ZrMgr::EndCriticalSection() {
  ZrThreadMgr* manager = Manager();
  if (manager != nullptr) manager->EndCriticalSection(ZrThreadMgr::ZrCSZrMgr, "ZrMgr::CS");
}

// ---- Growing lists

namespace {
const uint32_t kListStep = 32;
}

ZrClassNumberList::ZrClassNumberList() : capacity_(kListStep), numbers_(new uint16_t[kListStep]) {}

ZrClassNumberList::~ZrClassNumberList() { delete[] numbers_; }

int ZrClassNumberList::Contains(uint16_t number) const {
  for (uint32_t i = 0; i < count_; ++i)
    if (numbers_[i] == number) return 1;
  return 0;
}

int ZrClassNumberList::Add(uint16_t number) {
  if (Contains(number)) return -1;
  if (count_ == capacity_) {
    auto* grown = new uint16_t[capacity_ + kListStep];
    std::memcpy(grown, numbers_, count_ * sizeof *numbers_);
    delete[] numbers_;
    numbers_ = grown;
    capacity_ += kListStep;
  }
  numbers_[count_++] = number;
  return 0;
}

namespace {

bool SameIdentifier(const ZrClassIdentifier& a, const ZrClassIdentifier& b) {
  const ZrClassId& x = a.GetLocalClassId();
  const ZrClassId& y = b.GetLocalClassId();
  if (x.number != y.number || x.version != y.version) return false;
  if (a.GetSchema() == nullptr || b.GetSchema() == nullptr) return a.GetSchema() == b.GetSchema();
  return (*a.GetSchema() == *b.GetSchema()) != 0;
}

ZrClassIdentifier* AllocateIdentifiers(uint32_t count) {
  return static_cast<ZrClassIdentifier*>(::operator new(count * sizeof(ZrClassIdentifier)));
}

}  // namespace

ZrClassIdentifierList::ZrClassIdentifierList() : capacity_(kListStep), ids_(AllocateIdentifiers(kListStep)) {}

ZrClassIdentifierList::~ZrClassIdentifierList() {
  for (uint32_t i = 0; i < count_; ++i) ids_[i].~ZrClassIdentifier();
  ::operator delete(ids_);
}

int ZrClassIdentifierList::Contains(const ZrClassIdentifier& id) const {
  for (uint32_t i = 0; i < count_; ++i)
    if (SameIdentifier(ids_[i], id)) return 1;
  return 0;
}

int ZrClassIdentifierList::Add(const ZrClassIdentifier& id) {
  if (Contains(id)) return -1;
  if (count_ == capacity_) {
    ZrClassIdentifier* grown = AllocateIdentifiers(capacity_ + kListStep);
    for (uint32_t i = 0; i < count_; ++i) {
      new (&grown[i]) ZrClassIdentifier(ids_[i]);
      ids_[i].~ZrClassIdentifier();
    }
    ::operator delete(ids_);
    ids_ = grown;
    capacity_ += kListStep;
  }
  new (&ids_[count_++]) ZrClassIdentifier(id);
  return 0;
}

const ZrClassIdentifier& ZrClassIdentifierList::Get(uint32_t index) const { return ids_[index]; }
