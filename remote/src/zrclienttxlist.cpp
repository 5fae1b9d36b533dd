// The server's list of one client's transactions: ids, use counts, the
// marks of given-back registrations and the closing switch under the list's
// light lock, entries from a node cache, and the cleaning of the
// transactions when the client's database closes.
#include "zrclienttxlist.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "zradmin.h"
#include "zrbase.h"
#include "zrbuckl.h"
#include "zrcomreg.h"
#include "zrcomregtable.h"
#include "zrcrits.h"
#include "zrerror.h"
#include "zrmgr.h"
#include "zrobjcodes.h"
#include "zrroot.h"
#include "zrstatistics.h"
#include "zrtrares.h"
#include "zrtransaction.h"

namespace {

// The stored key is the whole record, use count and given mark included, but only the id in its
// first bytes is hashed and compared. So the other fields can change in place without moving the
// entry to another bucket.
const unsigned short kKeySize = sizeof(ZrClientTxnKey);

ZrClientTxnKey* KeyOf(ZrHashEntry* entry) { return reinterpret_cast<ZrClientTxnKey*>(entry->KeyStorage()); }

uint32_t IdOf(const ZrHashEntry* entry) {
  uint32_t id = 0;
  std::memcpy(&id, entry->KeyStorage(), sizeof id);
  return id;
}

// An id hashes to itself; the table masks it to its bucket.
ZrHashEntry* IdFind(const ZrHashTable* table, const char* key, uint32_t& hash, ZrHashEntry* entry,
                    ZrHashEntry*& previous) {
  // With an entry passed in there is no search: its hash is reported and previous stays as it was.
  if (entry != nullptr) {
    hash = IdOf(entry);
    return entry;
  }
  uint32_t id = 0;
  std::memcpy(&id, key, sizeof id);
  hash = id;
  // After a hit, previous is the entry before it in the chain, or null when the hit heads its
  // bucket.
  previous = nullptr;
  for (ZrHashEntry* at = table->Bucket(hash); at != nullptr; previous = at, at = at->GetNext())
    if (IdOf(at) == id) return at;
  return nullptr;
}

// The light lock for a scope.
class Hold {
 public:
  explicit Hold(ZrCritSect* lock) : lock_(lock) { lock_->Begin(); }
  ~Hold() { lock_->Exit(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  ZrCritSect* lock_;
};

}  // namespace

// The former current transaction is kept for the destructor, so nested scopes must end in reverse
// order for each to restore the right one.
ZrMadeCurrent::ZrMadeCurrent(ZrTransaction* transaction) : root_(ZrBase::ZARN()) {
  if (root_ != nullptr) previous_ = root_->SetCurrentTransaction(transaction);
}

ZrMadeCurrent::~ZrMadeCurrent() {
  if (root_ != nullptr) root_->SetCurrentTransaction(previous_);
}

// The text ends in a space so that more trace output can follow: 1 gives "(1 allset position
// freed) ", 3 gives "positions".
void ZrFreedCursorsText(char* text, size_t size, uint32_t freed) {
  std::snprintf(text, size, "(%lu allset position%s freed) ", static_cast<unsigned long>(freed),
                freed > 1 ? "s" : "");
}

// A missing link on the way to the bucket map means there is nothing to clean and yields 0. A
// failing bucket doesn't end the walk; the first negative code is returned after the rest are
// cleaned.
int ZrCleanLockWatch(ZrBase* base, ZrTransaction* owner) {
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  ZrMgr* registry = admin != nullptr ? admin->GetZrMgr() : nullptr;
  ZrBucketMap* map = registry != nullptr ? registry->GetBucketMap() : nullptr;
  if (map == nullptr) return 0;
  int result = 0;
  const uint32_t count = map->GetCount();
  // The position is passed on as a short, so the walk ends at 32767; 0x8000 would turn negative in
  // the cast.
  for (uint32_t position = 0; position < count && position < 0x8000; ++position) {
    ZrBucket* bucket = nullptr;
    if (registry->GetBucket(static_cast<short>(position), bucket) != 0 || bucket == nullptr) continue;
    auto* local = dynamic_cast<ZrLocalBucket*>(bucket);
    if (local == nullptr) continue;
    const int cleaned = local->CleanLockWatch(owner);
    if (cleaned < 0 && result == 0) result = cleaned;
  }
  return result;
}

// The transaction must still have its resource in the base, or nothing is freed; call this before
// DeregisterResource.
uint32_t ZrFreeBucketCursors(ZrBase* base, ZrTransaction* transaction) {
  if (base == nullptr || transaction == nullptr || transaction->GetResource(base) == nullptr) return 0;
  auto* registry = dynamic_cast<ZrComRegTable*>(base->GetZrCRMgr());
  if (registry == nullptr) return 0;
  // Registrations are released by the transaction's address, and a negative answer counts as none
  // freed.
  const int released =
      registry->ReleaseTransaction(ZR_COMREG_BUCKET_CRU, reinterpret_cast<uintptr_t>(transaction));
  return released > 0 ? static_cast<uint32_t>(released) : 0;
}

// ---- ZrClientTransactionList

ZrClientTransactionList::ZrClientTransactionList()
    : ZrHashTable(kKeySize, &IdFind),
      cache_(sizeof(ZrHashEntry) + kKeySize, 4, 8),
      lock_(ZrCritSect::MakeLight("client txn list")) {}

ZrClientTransactionList::~ZrClientTransactionList() {
  // The entries go back to the cache while this class is still whole.
  ZrHashTable::EmptyTable(nullptr);
  delete lock_;
}

ZrHashEntry* ZrClientTransactionList::CreateHashEntry(const char* key, void* value) {
  auto* entry = static_cast<ZrHashEntry*>(cache_.GetEntry());
  if (entry == nullptr) return nullptr;
  entry->next = nullptr;
  entry->value = value;
  // The whole key is copied, which is how the use count of 1 set in Insert reaches the new entry.
  std::memcpy(entry->KeyStorage(), key, kKeySize);
  return entry;
}

void ZrClientTransactionList::DestroyHashEntry(ZrHashEntry* entry) {
  // The cache may hand this memory out again, so a remembered pointer to it would let Find read
  // another entry's id.
  if (entry == lastFound_) lastFound_ = nullptr;
  cache_.UngetEntry(entry);
}

// The caller holds lock_, since even a lookup writes lastFound_. Misses aren't remembered.
ZrHashEntry* ZrClientTransactionList::Find(uint32_t id) {
  // An entry keeps its id while it lives.
  if (lastFound_ != nullptr && IdOf(lastFound_) == id) return lastFound_;
  ZrClientTxnKey key = {id, 0, 0, 0};
  ZrHashEntry* entry = LookUp(reinterpret_cast<const char*>(&key));
  if (entry != nullptr) lastFound_ = entry;
  return entry;
}

// The new entry starts with one use, the registration's own. On failure id stays 0 and the caller
// still owns the transaction.
int ZrClientTransactionList::Insert(ZrTransaction* transaction, uint32_t& id) {
  Hold hold(lock_);
  id = 0;
  uint32_t next = lastId_;
  // At most as many tries as there are entries, plus one.
  for (uint32_t tries = 0; tries <= GetNum(); ++tries) {
    // The wrap skips 0, which callers use for no transaction. With lastId_ at 7 and ids 8 and 9
    // taken, the loop tries 8 and 9 and settles on 10.
    next = next == 0xFFFFFFFF ? 1 : next + 1;
    if (Find(next) == nullptr) break;
  }
  ZrClientTxnKey key = {next, 1, 0, 0};
  const int result = ChangeValue(reinterpret_cast<const char*>(&key), transaction, 1, 0, nullptr);
  if (result < 0) return result;
  // The counter moves on only after a successful insert.
  lastId_ = next;
  id = next;
  Statistics()->IncTransactions();
  return result;
}

// Each non-null result adds a use that must be given back through Release. A closing list, or an
// entry whose registration was given back, takes no new uses.
ZrTransaction* ZrClientTransactionList::Acquire(uint32_t id) {
  Hold hold(lock_);
  if (closing_ != 0) return nullptr;
  ZrHashEntry* entry = Find(id);
  if (entry == nullptr || KeyOf(entry)->given != 0) return nullptr;
  ++KeyOf(entry)->useCount;
  return static_cast<ZrTransaction*>(entry->value);
}

// Returns the uses left, or -1 for an unknown id. With remove 0 a last use is reported as 0 but
// stays counted, so DeRegisterTransaction can test first and then call again with remove 1.
int ZrClientTransactionList::Release(uint32_t id, int remove) {
  Hold hold(lock_);
  ZrHashEntry* entry = Find(id);
  return entry != nullptr ? GiveBack(entry, remove) : -1;
}

int ZrClientTransactionList::ReleaseRegistration(uint32_t id) {
  Hold hold(lock_);
  ZrHashEntry* entry = Find(id);
  if (entry == nullptr || KeyOf(entry)->given != 0) return -1;
  // The mark is set before GiveBack, which may destroy the entry. It keeps the registration's use
  // from being given back twice.
  KeyOf(entry)->given = 1;
  return GiveBack(entry, 1);
}

// The caller holds lock_. The entry may be gone afterwards, but the transaction is not deleted
// here; that falls to whoever took the last use.
int ZrClientTransactionList::GiveBack(ZrHashEntry* entry, int remove) {
  ZrClientTxnKey* key = KeyOf(entry);
  const int result = static_cast<int>(key->useCount) - 1;
  if (key->useCount > 1) {
    --key->useCount;
  } else if (remove != 0) {
    // The lookup key is a copy because the original lies inside the entry being deleted.
    ZrClientTxnKey copy = {key->id, 0, 0, 0};
    DeleteValue(reinterpret_cast<const char*>(&copy), nullptr);
    Statistics()->DecTransactions();
  }
  return result;
}

// The pointers are a snapshot and add no uses, so the caller must see to it that the transactions
// outlive its work with them.
std::vector<ZrTransaction*> ZrClientTransactionList::Transactions() {
  std::vector<ZrTransaction*> transactions;
  Hold hold(lock_);
  ZrHashIterator at;
  for (ZrHashEntry* entry = FirstEntry(at); entry != nullptr; entry = NextEntry(at))
    transactions.push_back(static_cast<ZrTransaction*>(entry->value));
  return transactions;
}

int ZrClientTransactionList::AbortAll(ZrBase* base, uint32_t& freed) {
  for (ZrTransaction* transaction : Transactions()) {
    ZrMadeCurrent current(transaction);
    // A failing abort ends the loop, which could otherwise spin on a level that never drops.
    while (transaction->GetLevel() > 0)
      if (transaction->Abort() < 0) break;
    if (base != nullptr && base->GetZrCRMgr() != nullptr) freed += ZrFreeBucketCursors(base, transaction);
    // One abort is counted per transaction, whatever its number of levels.
    Statistics()->IncAborts();
  }
  return 0;
}

int ZrClientTransactionList::DeleteAll(ZrBase* base) {
  std::vector<ZrTransaction*> transactions;
  bool left = false;
  {
    Hold hold(lock_);
    // A transaction that a request still works in stays for that request:
    // its registration's use goes, and its last request deletes it.
    std::vector<ZrHashEntry*> unused;
    // Entries to remove are gathered first, because deleting one during the walk would pull it
    // from under the iterator.
    ZrHashIterator at;
    for (ZrHashEntry* entry = FirstEntry(at); entry != nullptr; entry = NextEntry(at)) {
      if (KeyOf(entry)->given == 0 && KeyOf(entry)->useCount == 1) {
        unused.push_back(entry);
        continue;
      }
      // An entry already marked has lost its registration's use and must not lose another. An
      // unmarked one with count 3 goes to 2, the requests still working in it.
      if (KeyOf(entry)->given == 0) {
        KeyOf(entry)->given = 1;
        --KeyOf(entry)->useCount;
      }
      left = true;
    }
    for (ZrHashEntry* entry : unused) {
      // The pointer is taken out before GiveBack returns the entry to the cache.
      transactions.push_back(static_cast<ZrTransaction*>(entry->value));
      GiveBack(entry, 1);
    }
  }
  int result = 0;
  for (ZrTransaction* transaction : transactions) {
    if (base != nullptr && base->GetState() == ZrBaseOpened) {
      ZrMadeCurrent current(transaction);
      // The resource's cleaning takes the object locks off the objects
      // first: until they are off, the transaction's counts in the buckets
      // refuse other owners' class locks.
      transaction->DeregisterResource(base);
      const int cleaned = ZrCleanLockWatch(base, transaction);
      if (cleaned < 0 && result == 0) result = cleaned;
    }
    // Deletion runs outside the list's lock, and also when the base is null or not open; only the
    // cleaning is skipped then.
    delete transaction;
  }
  // An earlier cleaning error takes precedence over the notice that transactions stayed behind.
  if (result == 0 && left) result = ERR_ZR_NOT_IN_CONTEXT;
  return result;
}

// The registration's own use doesn't count: an unmarked entry is in use from count 2, a marked one
// from count 1.
bool ZrClientTransactionList::InUse() {
  Hold hold(lock_);
  ZrHashIterator at;
  for (ZrHashEntry* entry = FirstEntry(at); entry != nullptr; entry = NextEntry(at))
    if (KeyOf(entry)->useCount > (KeyOf(entry)->given == 0 ? 1u : 0u)) return true;
  return false;
}

// A nonzero value stops Acquire only; Release still works, so running requests can finish. Zero
// admits requests again.
void ZrClientTransactionList::SetClosing(uint16_t value) {
  Hold hold(lock_);
  closing_ = value;
}

void ZrClientTransactionList::SetOpenAccessMode(ZrBase* base, uint16_t mode) {
  // The transactions' own locks are taken after the list's is left.
  std::vector<ZrTransaction*> transactions;
  {
    Hold hold(lock_);
    ZrHashIterator at;
    for (ZrHashEntry* entry = FirstEntry(at); entry != nullptr; entry = NextEntry(at))
      transactions.push_back(static_cast<ZrTransaction*>(entry->value));
  }
  // Transactions without a resource in this base are passed over.
  for (ZrTransaction* transaction : transactions)
    if (ZrTransactionResource* resource = transaction->GetResource(base)) resource->SetOpenAccessMode(mode);
}

// Positions start at 1 and follow the table's walk, not the order of registration; 0 or one past
// the end gives null. An insert or removal between calls can shift them.
ZrTransaction* ZrClientTransactionList::TransactionAt(uint32_t position) {
  Hold hold(lock_);
  ZrHashIterator at;
  uint32_t index = 0;
  for (ZrHashEntry* entry = FirstEntry(at); entry != nullptr; entry = NextEntry(at))
    if (++index == position) return static_cast<ZrTransaction*>(entry->value);
  return nullptr;
}

// Entries whose registration was given back still count while a request uses them.
uint32_t ZrClientTransactionList::Count() {
  Hold hold(lock_);
  return GetNum();
}
