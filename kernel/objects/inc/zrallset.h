// The class extent ZrAllSet: every stored object of one persistent class
// (and of the classes derived from it) in one database. It holds no
// elements of its own: it walks a cursor that the class's bucket opens on
// one index of the class (-2, the extent's own order, or a member index),
// and loads the object under the cursor through the bucket registry. It
// orders by an index (sort order 1 reverses it), restricts by a key range,
// searches and looks up by key, and locks and watches the whole class. The
// extent changes only by storing and deleting objects: Insert, Append,
// Put, Delete and Clear answer -2998.
//
// Every public operation prepares the bucket and the cursor first (the
// extent is then registered with its transaction resource), makes the
// set's transaction current for the call, takes the base's operation guard
// named after the operation ("ZrAllSet::Seek" ...) and then the extent's
// own lock around cursor work. The read-ahead window serves databases
// reached through a server; for a local base it stays empty.
#ifndef ZRALLSET_H
#define ZRALLSET_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "zrcrits.h"
#include "zrobjset.h"

class ZrBasicContainer;
class ZrBucket;
class ZrBucketCru;
class ZrOnDemandSet;
class ZrLList;
class ZrSetQueryProgress;

// One key component of a search: the basic type id (0xff while unset), the
// values and their count.
struct ZrSrchSpec {
  char type = static_cast<char>(0xFF);
  void* value = nullptr;
  uint32_t count = 1;
};

// One key of a lookup: its components.
class ZrSearchCriteria {
 public:
  ZrSrchSpec* keys = nullptr;
  short keyCount = 1;
};

// 0 the index order (ascending), 1 reversed (the query layer names them).
enum ZrSortOp : int32_t;

class ZrAllSet : public ZrObjectSet {
 public:
  // The class extent of the named persistent class for the base.
  static ZrAllSet* Make(ZrBase* base, const ZrString& className);
  // No base.
  ZrAllSet();
  ZrAllSet(ZrBase* base, ZrTransaction* transaction);
  // Releases the class locks and watches the extent holds and closes the
  // cursor.
  ~ZrAllSet() override;

  unsigned short IsAssigned() const { return base_ != nullptr ? 1 : 0; }

  // ---- The object set's slots that the extent answers itself.
  int baseGet(ZrObject** out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
              const ZrWatchSpec* watch) override;
  int odGet(ZrOnDemand& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
            const ZrWatchSpec* watch) override;
  // Positions on the object of the reference: -2026 when not there.
  int baseFind(ZrRef& reference) override;
  int Seek(long offset, ZrSeekMode mode) override;
  // The count of the index; all bits set for a ranged or filtered extent
  // and for a failed preparation, 0 when the index cannot be reached.
  uint32_t GetNum() override;
  // -2002 for a count with bit 15; the buffer's room.
  int SetReadAhead(unsigned short count) override;
  int Unget(ZrObject* element, const ZrLockSpec* lock, const ZrWatchSpec* watch) override;
  using ZrObjectSet::Unget;
  int Insert(ZrOnDemand& element) override;
  int Insert(ZrObject* element, int flag) override;
  int Append(ZrOnDemand& element) override;
  int Append(ZrObject* element, int flag) override;
  int Put(ZrOnDemand& element) override;
  int Put(ZrObject* element, int flag) override;
  int Delete(int flag) override;
  int Clear() override;
  // The element class: ZrObject, whose extent holds every object of the
  // base; a typed extent names its own class.
  const ZrClassIdentifier& GetDescIdentifier() const override;
  // Class locks and watches (depth flat only), kept in the masks.
  int Lock(const ZrLockSpec* lock, const ZrWatchSpec* watch) override;
  int Unlock(const ZrLockSpec* lock, const ZrWatchSpec* watch) override;
  // A class lock of the set's transaction that the set does not keep: it
  // outlives the set until the transaction releases it or ends. The
  // release answers -2045 when the transaction holds no such lock.
  int LockForTransaction(const ZrLockSpec* lock);
  int UnlockForTransaction(const ZrLockSpec* lock);
  int Query(ZrBasicQuery* query, ZrObjectSet* result, const ZrLockSpec* lock, const ZrWatchSpec* watch,
            const ZrParameterSet* parameters) override;
  // -2999: an extent has no position of its own.
  int GetCurrentPos() override;
  // The extent's own lock (a long critical section).
  void BeginCriticalSection() override;
  void EndCriticalSection() override;

  // ---- Virtual operations added after those of the object set.
  virtual int Query(ZrBasicQuery* query, ZrBasicContainer* result, const ZrLockSpec* lock,
                    const ZrWatchSpec* watch, const ZrParameterSet* parameters);
  using ZrObjectSet::Query;
  virtual int SetFilter(ZrBasicQuery* query, unsigned short flag, const ZrParameterSet* parameters);
  virtual int UnsetFilter();
  virtual int FindKey(char type, void* key, unsigned long length);
  // Searches the extent by `count` key components; when an entry is found
  // and the seek mode has any bit of 0x800f, the object is loaded into
  // `out`; -2026 when nothing is found.
  virtual int baseSearch(ZrObject** out, ZrSrchSpec* spec, unsigned short seekMode, short count,
                         const ZrLockSpec* lock, const ZrWatchSpec* watch);

  // ---- Ordering, ranges, lookups.
  int SortBy(ZrSortOp order);
  // The first index of the element class on that member (an empty name:
  // the extent's own order); -2020 without one.
  int SortBy(const ZrString& member, ZrSortOp order);
  int SortByIndex(const ZrString& indexName, ZrSortOp order);
  int SelectRange(ZrSrchSpec* low, ZrSrchSpec* high, unsigned short lowInclusive, unsigned short highInclusive,
                  short keyCount);
  // Looks up `count` keys on the extent's index into `result`, element i
  // for key i (an empty reference for a key not found): 0, 2026 or -2026.
  int Lookup(uint32_t count, ZrSearchCriteria* criteria, ZrOnDemandSet* result);

  int16_t GetIndexNumber() const { return index_; }
  ZrSortOp GetSortOrder() const { return order_; }
  const ZrRef& GetCurrentRef() const { return current_; }
  ZrBucketCru* GetCursor() const { return cursor_; }
  // The transaction resource marks the cursor after its base found its
  // server again; the mark stays until the cursor is replaced.
  void ResetCursor() { cursorReset_ = true; }
  // The base closes its buckets: the cursor goes back to its bucket while
  // that is still there, the class locks and watches end with the close,
  // and the next use finds the bucket of the base opened again.
  void ReleaseBucket();
  bool IsCursorReset() const { return cursorReset_; }
  // The resource whose extent table holds the extent has a new list item:
  // the extent's handles name the resource by it.
  void RejoinResource(ZrTransactionResource* resource);

 protected:
  // Copying an extent is refused (assertion "0").
  ZrAllSet(const ZrAllSet& other);

  // The bucket and, with `openCursor`, the cursor; 0 or the error. A
  // cursor marked reset is reconnected first.
  int PrepareCursor(unsigned short openCursor);
  // The cursor of an extent whose base reconnected to its server: the
  // class locks and watches are gone, a new cursor on the same index in
  // the same order stands on the current reference again.
  int ReConnectBucketCru();
  // A seek of the cursor; the current reference follows it.
  int CursorSeek(long offset, ZrSeekMode mode);
  // A new cursor on the index, or only the sort order changed.
  int SetOrder(int16_t indexNumber, ZrSortOp order);
  void ReleaseReadAhead();
  bool IsFiltered() const;
  // The cursor goes back to the bucket, or without a request when a
  // reconnect marked it; the extent has none after.
  void GiveCursorBack();

 private:
  // The query's run on the extent's bucket under the guard "ZrAllSet::Query"
  // (narrowed to the result set's element class when that differs); the
  // references found go to `found`.
  int RunQuery(ZrBasicQuery* query, ZrSetQueryProgress& progress, const ZrClassIdentifier* resultClass,
               const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrLList& found, ZrTransactionResource* resource);
  int SortByName(const ZrString& name, unsigned short byIndexName, ZrSortOp order);
  // Lock and Unlock; `kept` enters the lock in the mask (and an unlock
  // asks it there first), else the lock is the transaction's alone.
  int LockClass(const ZrLockSpec* lock, const ZrWatchSpec* watch, bool kept);
  int UnlockClass(const ZrLockSpec* lock, const ZrWatchSpec* watch, bool kept);
  // Keeps a copy of a range just installed on a remote cursor when the
  // resource saves it for a reconnect (model bit 0x100); no range drops
  // the copy.
  void SaveRange(const ZrSrchSpec* low, const ZrSrchSpec* high, unsigned short lowInclusive,
                 unsigned short highInclusive, short keyCount);
  struct SavedRange;
  // The own section for a scope, and its frame across a seek's release of
  // the database's lock.
  class OwnSection;
  class SeekFrame;
  // Another thread's release keeps the cursor its seek's: a thread entering
  // the own section first waits outside it (0), or answers -2997 when it
  // holds more of the database's lock than it can give up for the wait.
  int EnterOwn(bool mayFail);
  void LeaveOwn();

  ZrBucket* bucket_ = nullptr;     // the registry's
  ZrBucketCru* cursor_ = nullptr;  // the bucket's, closed by the extent
  ZrRef current_;
  int16_t index_ = -2;
  ZrSortOp order_ = static_cast<ZrSortOp>(0);
  bool ranged_ = false;  // a range or filter installed through the extent
  ZrObject** window_ = nullptr;     // read-ahead objects, one per slot
  unsigned char* windowFlags_ = nullptr;
  int32_t windowStart_ = -1;
  int32_t windowIndex_ = -1;
  uint16_t windowCount_ = 0;
  ZrMTObj own_;
  // Guarded by the own section: how often its holder entered it, and
  // whether a seek left it for a moment in the middle of its walk.
  int ownDepth_ = 0;
  bool seekLeftOwn_ = false;
  // The resource whose extent table holds this extent (empty until the
  // first preparation).
  ZrTransactionResourceHandle registeredIn_;
  std::atomic<bool> cursorReset_{false};
  // The range installed again on the cursor a reconnect makes.
  std::unique_ptr<SavedRange> savedRange_;
};

#endif
