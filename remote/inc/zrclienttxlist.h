// ZrClientTransactionList: the server-side transactions of one connected
// client, keyed by the 32-bit server transaction id that the client names
// in every request header. Each entry holds the transaction (owned) and its
// use count: 1 for the registration and 1 for every request that works in
// it, so that a transaction lives until its last user gives it back. The
// entries come from a node cache; a light lock guards ids, counts and the
// closing switch and is never held while another lock is awaited.
#ifndef ZRCLIENTTXLIST_H
#define ZRCLIENTTXLIST_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zrentrycache.h"
#include "zrhash.h"

class ZrBase;
class ZrCritSect;
class ZrTransaction;

// The key storage of an entry (16 bytes after the hash entry's link and
// value): the server transaction id, its use count and whether the
// registration's use was given back.
struct ZrClientTxnKey {
  uint32_t id;        // offset 0: the server transaction id, never 0
  uint32_t useCount;  // offset 4: registration (until given back) + requests in progress
  uint32_t given;     // offset 8: 1 once the registration's use was given back, else 0
  uint32_t unused;    // offset 12: 0
};
static_assert(sizeof(ZrClientTxnKey) == 16, "the key storage of an entry is 16 bytes");

class ZrClientTransactionList : public ZrHashTable {
 public:
  ZrClientTransactionList();
  ~ZrClientTransactionList() override;
  ZrClientTransactionList(const ZrClientTransactionList&) = delete;
  ZrClientTransactionList& operator=(const ZrClientTransactionList&) = delete;

  // Enters the transaction under the next free id (after 0xFFFFFFFF comes
  // 1) with use count 1: the result of entering; the id is 0 on failure.
  int Insert(ZrTransaction* transaction, uint32_t& id);
  // One more use of the transaction of that id; none while closing, for
  // an id that is not held or one whose registration was given back.
  ZrTransaction* Acquire(uint32_t id);
  // One use given back: -1 for an unknown id, else the use count less 1.
  // The last use with `remove` takes the entry out (the transaction is not
  // deleted); without it the count stays 1. It works while closing too: a
  // request that ends during a Close gives its use back.
  int Release(uint32_t id, int remove);
  // The registration's use given back, as Release with removal, and the
  // entry marked so that it is found no more: -1 for an unknown id or one
  // whose registration was given back already.
  int ReleaseRegistration(uint32_t id);
  // The transactions of the list now.
  std::vector<ZrTransaction*> Transactions();
  // Every transaction made current and aborted down to no open level, its
  // bucket cursors on the base freed (added to `freed`); 0.
  int AbortAll(ZrBase* base, uint32_t& freed);
  // Every transaction that only its registration uses: its resource on the
  // base deregistered, which takes its object locks off, and then its lock
  // and watch entries removed (on an open base), its entry taken out and the
  // transaction deleted. A transaction still in use by a request loses its
  // registration's use and is deleted by its last request. The first error
  // of the cleaning, else -2993 when a transaction was left to its
  // requests, else 0.
  int DeleteAll(ZrBase* base);
  // Whether a request still holds a use of one of the transactions.
  bool InUse();
  void SetClosing(uint16_t value);
  // Every transaction's resource for the base gets the open access mode.
  void SetOpenAccessMode(ZrBase* base, uint16_t mode);
  // The transaction at the 1-based position of the iteration order.
  ZrTransaction* TransactionAt(uint32_t position);
  uint32_t Count();

 protected:
  ZrHashEntry* CreateHashEntry(const char* key, void* value) override;
  void DestroyHashEntry(ZrHashEntry* entry) override;

 private:
  ZrHashEntry* Find(uint32_t id);
  // One use of the entry given back, under the lock (see Release).
  int GiveBack(ZrHashEntry* entry, int remove);

  ZrEntryCache cache_;
  ZrCritSect* lock_;
  uint32_t lastId_ = 0;
  uint16_t closing_ = 0;
  // The entry Find found last, under the lock: a request's use and its
  // giving back find it without the table. Cleared when its entry goes.
  ZrHashEntry* lastFound_ = nullptr;
};

// Makes the transaction the process root's current one for a scope.
class ZrMadeCurrent {
 public:
  explicit ZrMadeCurrent(ZrTransaction* transaction);
  ~ZrMadeCurrent();
  ZrMadeCurrent(const ZrMadeCurrent&) = delete;
  ZrMadeCurrent& operator=(const ZrMadeCurrent&) = delete;

 private:
  class ZrRoot* root_;
  ZrTransaction* previous_ = nullptr;
};

// The console text of freed bucket cursors, "(%lu allset position%s freed) ".
void ZrFreedCursorsText(char* text, size_t size, uint32_t freed);

// Removes the transaction's lock and watch entries from every bucket of
// the base's bucket registry: the first error, else 0.
int ZrCleanLockWatch(ZrBase* base, ZrTransaction* owner);
// Frees the bucket cursors (kind 0xAA50) registered for the transaction's
// resource on the base: how many went.
uint32_t ZrFreeBucketCursors(ZrBase* base, ZrTransaction* transaction);

#endif
