// Lists that carry object buffers and pending changes between the parts of
// the kernel. ZrPCBufCollection is a plain list of buffer infos, each
// element holding one link (the shell, the administration object and the
// client/server layer hand loaded or stored objects to each other in it).
// ZrUpdateOpList is the update queue of one transaction resource: every
// store, delete, deferred index change and internal-record store of a
// transaction on a local database, carried out at the outermost commit with
// the newest change per object winning.
#ifndef ZRBUFLST_H
#define ZRBUFLST_H

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

#include "zrbuf.h"
#include "zrflattable.h"
#include "zrlists.h"
#include "zrmemfile.h"
#include "zrobjid.h"
#include "zrstring.h"
#include "zrvarray.h"

class ZrBufInfo;
class ZrErrorDetails;
class ZrIndexDataStream;
class ZrLocalAdmin;
class ZrLocalBucket;
class ZrObjDesc;
class ZrPersClassBuffer;
class ZrSubObjQueue;
class ZrTLS;
class ZrTransactionContext;
class ZrTransactionResource;

// ---- ZrPCBufCollection

// Elements are ZrBufInfo pointers (8 bytes on this build), each holding one
// link of its buffer info, or null once taken out by Get_Del.
class ZrPCBufCollection : public ZrLList {
 public:
  explicit ZrPCBufCollection(unsigned long growth);
  // Frees the list, not the buffers.
  ~ZrPCBufCollection() override;

  // Appends the buffer's buffer info with a new link; the buffer stands at
  // its available length. The list's result.
  int Add(ZrPersClassBuffer& buffer);
  using ZrLList::Get;
  // The buffer lets go of its buffer info and takes the element at the
  // index with a new link. -2005 beyond the list.
  int Get(long index, ZrPersClassBuffer& buffer);
  // The same, but the element's link moves to the buffer and the element
  // becomes empty; an empty element gives 0 inside the list and leaves the
  // buffer without a buffer info; -2005 beyond the list.
  int Get_Del(unsigned long index, ZrPersClassBuffer& buffer);
  // Releases the link of every non-empty element, last to first, through a
  // buffer of the resource, then empties the list.
  int Clear(ZrTransactionResource* resource);
  using ZrLList::Clear;
  // perBuffer + data length, summed over the non-empty elements.
  unsigned long CalculateSpace(unsigned long perBuffer);
  // Empties the list without releasing any link.
  int FastClear();

  // The buffer info at the index (null for an empty element or past the
  // end), without a link.
  ZrBufInfo* At(uint32_t index);
};

// ---- Update operations

// Kinds of update operations.
enum ZrUpdateOpKind : int {
  ZR_OP_STORE = 0,           // an object that is already stored
  ZR_OP_NEW = 1,             // a new object
  ZR_OP_DELETE = 2,
  ZR_OP_INDEX_MEMBER = 3,    // a deferred member indexing
  ZR_OP_UNINDEX_MEMBER = 4,  // a deferred member unindexing
  ZR_OP_STORE_INT_REC = 5    // a deferred internal-record store
};

// Flush modes: 1 executes and keeps the operations, 2 is the commit's,
// 3 takes depth locks and traces without writing.
const int ZR_FLUSH_KEEP = 1;
const int ZR_FLUSH_COMMIT = 2;
const int ZR_FLUSH_TRACE = 3;
// Level-change modes of an object descriptor.
const int ZR_LEVEL_CHECK = 0;
const int ZR_LEVEL_UNDO = 4;
// Warning of an operation merged into the parent level.
const int WRN_ZR_MERGED = 2052;

class ZrUpdateOp {
 public:
  ZrUpdateOp() = default;
  ZrUpdateOp(const ZrRef& reference, int32_t level);
  virtual ~ZrUpdateOp();
  virtual int Kind() const = 0;
  // Frees what the operation holds; non-zero returns it to the pool.
  virtual int Release() = 0;
  virtual int Check(ZrTransactionResource* context, ZrTLS* thread, int level, ZrErrorDetails* details);
  virtual int Execute(ZrTransactionResource* context, ZrTLS* thread, int level, ZrErrorDetails* details,
                      int mode) = 0;
  virtual int Abort(ZrTransactionResource* context, ZrTLS* thread, int level);
  // Blocks the operation's new record takes.
  virtual int StorageNeed(ZrTransactionResource* context, ZrTLS* thread, int level, ZrErrorDetails* details);

  // The reference (object id base word, low and high word, class number
  // and version; no database number).
  ZrRef GetRef() const;
  int32_t GetLevel() const { return level_; }
  void SetLevel(int32_t level) { level_ = level; }

 protected:
  uint32_t base_ = 0;
  uint32_t low_ = 0;
  uint16_t high_ = 0;
  uint16_t classNumber_ = 0;
  uint16_t classVersion_ = 0;
  int32_t level_ = 0;
};

// Store, new-object and delete operations: they live in the pool.
class ZrStoreDeleteOp : public ZrUpdateOp {
 public:
  ZrStoreDeleteOp(const ZrRef& reference, int32_t level, ZrObjDesc* desc, ZrLocalBucket* bucket,
                  ZrPersClassBuffer* buffer);
  ~ZrStoreDeleteOp() override;
  // Drops the buffer copy without giving its buffer info back to the
  // collection and deletes the sub-object queues; 1.
  int Release() override;
  // The descriptor's level change to 0 in the checking mode.
  int Check(ZrTransactionResource* context, ZrTLS* thread, int level, ZrErrorDetails* details) override;
  int Execute(ZrTransactionResource* context, ZrTLS* thread, int level, ZrErrorDetails* details,
              int mode) override;
  int Abort(ZrTransactionResource* context, ZrTLS* thread, int level) override;

  ZrObjDesc* GetObjectDesc() const { return desc_; }
  ZrLocalBucket* GetBucket() const { return bucket_; }
  ZrPersClassBuffer* GetBuffer() const { return buffer_; }
  // Makes the operation's copy of the buffer (one more link on its buffer
  // info) inside the operation instead of on the heap; for an operation
  // made without a buffer.
  void CopyBuffer(const ZrPersClassBuffer& buffer);
  // The two sub-object queues the administration's store and delete paths
  // attach; the operation owns them.
  // The queue's next older store, new-object or delete operation of the
  // same object, or null.
  ZrStoreDeleteOp* GetOlder() const { return older_; }
  ZrSubObjQueue* GetFirstQueue() const { return first_; }
  ZrSubObjQueue* GetSecondQueue() const { return second_; }
  void SetQueues(ZrSubObjQueue* first, ZrSubObjQueue* second);

 protected:
  // The record write (store and new) or removal (delete) at level 0.
  virtual int WriteRecord(ZrTransactionResource* context, ZrRef& ref) = 0;
  virtual bool IsNew() const { return false; }
  virtual unsigned long ActionFlags() const = 0;

  ZrObjDesc* desc_;             // not owned
  ZrLocalBucket* bucket_;       // not owned
  ZrPersClassBuffer* buffer_;   // owned copy (on the heap or in copy_), null for a delete without buffer
  ZrSubObjQueue* first_ = nullptr;   // owned
  ZrSubObjQueue* second_ = nullptr;  // owned

 private:
  // The list's next older and next newer store, new-object or delete
  // operation of the same object, null at either end (kept by the list).
  friend class ZrUpdateOpList;
  ZrStoreDeleteOp* older_ = nullptr;  // not owned
  ZrStoreDeleteOp* newer_ = nullptr;  // not owned
  alignas(ZrPersClassBuffer) unsigned char copy_[sizeof(ZrPersClassBuffer)];
};

class ZrStoreOp : public ZrStoreDeleteOp {
 public:
  using ZrStoreDeleteOp::ZrStoreDeleteOp;
  int Kind() const override { return ZR_OP_STORE; }

 protected:
  int WriteRecord(ZrTransactionResource* context, ZrRef& ref) override;
  unsigned long ActionFlags() const override { return 0x1; }
};

class ZrNewOp : public ZrStoreOp {
 public:
  using ZrStoreOp::ZrStoreOp;
  int Kind() const override { return ZR_OP_NEW; }
  // Blocks of the data file: (data length + prefix) / block size, rounded
  // up.
  int StorageNeed(ZrTransactionResource* context, ZrTLS* thread, int level, ZrErrorDetails* details) override;

 protected:
  bool IsNew() const override { return true; }
};

class ZrDeleteOp : public ZrStoreDeleteOp {
 public:
  using ZrStoreDeleteOp::ZrStoreDeleteOp;
  int Kind() const override { return ZR_OP_DELETE; }

 protected:
  int WriteRecord(ZrTransactionResource* context, ZrRef& ref) override;
  unsigned long ActionFlags() const override { return 0x4; }
};

// Kinds 3 to 5: queued at a level, counted down at each commit and carried
// out when they reach the outermost one.
class ZrDeferredOp : public ZrUpdateOp {
 public:
  using ZrUpdateOp::ZrUpdateOp;
  // Deletes the operation; 0.
  int Release() override;
  int Execute(ZrTransactionResource* context, ZrTLS* thread, int level, ZrErrorDetails* details,
              int mode) override;

 protected:
  virtual int CarryOut(ZrTransactionResource* context) = 0;
};

class ZrIndexMemberOp : public ZrDeferredOp {
 public:
  // The key streams are copied.
  ZrIndexMemberOp(const ZrRef& reference, int32_t level, const ZrString& path, ZrIndexDataStream* oldKey,
                  ZrIndexDataStream* newKey);
  ~ZrIndexMemberOp() override;
  int Kind() const override { return ZR_OP_INDEX_MEMBER; }
  const ZrString& GetPath() const { return path_; }

 protected:
  int CarryOut(ZrTransactionResource* context) override;

 private:
  ZrString path_;
  ZrIndexDataStream* oldKey_;  // owned
  ZrIndexDataStream* newKey_;  // owned
};

class ZrUnIndexMemberOp : public ZrDeferredOp {
 public:
  ZrUnIndexMemberOp(const ZrRef& reference, int32_t level, const ZrString& path, ZrIndexDataStream* key);
  ~ZrUnIndexMemberOp() override;
  int Kind() const override { return ZR_OP_UNINDEX_MEMBER; }
  const ZrString& GetPath() const { return path_; }

 protected:
  int CarryOut(ZrTransactionResource* context) override;

 private:
  ZrString path_;
  ZrIndexDataStream* key_;  // owned
};

class ZrStoreIntRecOp : public ZrDeferredOp {
 public:
  // Takes over the file's contents by exchange.
  ZrStoreIntRecOp(int32_t level, MemFile& record, uint32_t value, uint32_t number);
  int Kind() const override { return ZR_OP_STORE_INT_REC; }

 protected:
  int CarryOut(ZrTransactionResource* context) override;

 private:
  MemFile record_;
  uint32_t value_;   // carried, not read by the queue
  uint32_t number_;  // the internal record number
};

// The pool of store, new and delete operations: blocks of 128 entries, each
// block ending with a link to the block allocated before it; free entries
// are chained through their first word.
class ZrUpdateOpFactory {
 public:
  static const int kEntriesPerBlock = 128;
  ZrUpdateOpFactory() = default;
  ~ZrUpdateOpFactory();
  // Room for one operation; null when memory runs out.
  void* Take();
  // Gives an entry (its operation destroyed) back.
  void Give(void* entry);
  uint32_t GetBlockCount() const { return blocks_; }

 private:
  ZrUpdateOpFactory(const ZrUpdateOpFactory&) = delete;
  ZrUpdateOpFactory& operator=(const ZrUpdateOpFactory&) = delete;

  void* free_ = nullptr;   // first free entry
  void* last_ = nullptr;   // the newest block
  uint32_t blocks_ = 0;
};

// The duplicate filter: stores and deletes are keyed by reference, index
// changes by reference and member path (so that changes to two members of
// one object both survive); internal-record stores are never filtered.
class ZrUpdateOpFilter {
 public:
  // 0 for the first operation of its key, -2005 for every further one,
  // 0 for kind 5.
  int Enter(const ZrUpdateOp& op);
  void Clear();

 private:
  ZrUniqueRefs objects_;
  std::set<std::tuple<uint16_t, uint32_t, uint16_t, std::string>> members_;
};

class ZrUpdateOpList {
 public:
  explicit ZrUpdateOpList(unsigned long growth);
  // Frees the operations, the filter, the pool with all its blocks and the
  // list.
  virtual ~ZrUpdateOpList();

  int AddStore(int32_t level, ZrLocalBucket* bucket, ZrPersClassBuffer& buffer, const ZrRef& ref, ZrObjDesc* desc,
               unsigned short isNew);
  int AddDelete(int32_t level, ZrLocalBucket* bucket, ZrPersClassBuffer* buffer, const ZrRef& ref,
                ZrObjDesc* desc);
  int AddIndexMember(const ZrRef& ref, int32_t level, const ZrString& path, ZrIndexDataStream* oldKey,
                     ZrIndexDataStream* newKey);
  int AddUnindexMember(const ZrRef& ref, int32_t level, const ZrString& path, ZrIndexDataStream* key);
  int AddStoreInternalRecord(int32_t level, MemFile& record, uint32_t value, uint32_t number);

  // The outermost commit's check; 0 at a nested level.
  int Check(ZrTransactionResource* context, int level, ZrErrorDetails* details);
  int Flush(ZrTransactionResource* context, int level, ZrErrorDetails* details, int mode);
  int Abort(ZrTransactionResource* context, int level);

  // Takes the operation back when it is the newest of the list (a store
  // that failed after it was queued): it leaves the list as if never
  // queued. False, and nothing changed, for any other operation.
  bool Withdraw(ZrStoreDeleteOp* op);

  uint32_t GetCount() const { return ops_.GetCount(); }
  ZrUpdateOp* At(uint32_t index);
  // The newest store, new-object or delete operation the list holds for
  // the object of the identifier (its low and high words), null for none:
  // the object's state at the open levels, found without a walk.
  ZrStoreDeleteOp* NewestOfObject(const ZrObjId& id) const;
  // Asks the processor for the place a store or delete of the object would
  // take in the table of newest operations (a slot of its own in a large
  // table); reads nothing itself.
  void PrefetchNewest(const ZrObjId& id) const;
  const ZrUpdateOpFactory& GetPool() const { return pool_; }

 protected:
  // The storage cluster of the database's data file (the replicator
  // switch's).
  virtual int BeginStorageCluster(ZrTransactionResource* context, uint32_t blocks);
  virtual int EndStorageCluster(ZrTransactionResource* context);

 private:
  ZrUpdateOpList(const ZrUpdateOpList&) = delete;
  ZrUpdateOpList& operator=(const ZrUpdateOpList&) = delete;

  int Append(ZrUpdateOp* op);
  // Takes the operation out of the list's index of objects, then releases
  // it; every operation leaving the list goes through here.
  void Recycle(ZrUpdateOp* op);
  void Unlink(ZrStoreDeleteOp* op);
  int AddStoreDelete(ZrStoreDeleteOp* op, void* entry);
  // Flush step 1; the first failure, the blocks wanted in `need`.
  int PrePass(ZrTransactionResource* context, int level, ZrErrorDetails* details, uint32_t& need);
  // Flush step 3.
  int MainPass(ZrTransactionResource* context, ZrErrorDetails* details, int mode);
  void Empty();

  // Object key to operation, in a flat table: a bulk store adds one entry
  // per object without a node of its own.
  class NewestIndex {
   public:
    // The operation of the key, null for none.
    ZrStoreDeleteOp* Find(uint64_t key) const { return table_.Find(key); }
    // The key's value, entered as null when the key is new, for the caller
    // to set to an operation at once (std::bad_alloc when the table cannot
    // grow).
    ZrStoreDeleteOp*& At(uint64_t key);
    // As At, null when the table cannot grow (it stays as it was).
    ZrStoreDeleteOp** Place(uint64_t key) { return table_.Place(key); }
    void Erase(uint64_t key) { table_.Erase(key); }
    // Asks the processor for the key's slot; reads nothing itself.
    void Prefetch(uint64_t key) const { table_.Prefetch(key); }

   private:
    ZrFlatTable<uint64_t, ZrStoreDeleteOp> table_;
  };

  ZrLList ops_;  // ZrUpdateOp* elements, 8 bytes each
  // The newest store, new-object or delete operation of each object in
  // `ops_`; older ones of the object hang off it (older_/newer_).
  NewestIndex newest_;
  ZrUpdateOpFilter filter_;
  ZrUpdateOpFactory pool_;
};

// The update queue a shadow resource keeps for its database (growing by
// 100 operations).
class ZrStoreDeleteQueue : public ZrUpdateOpList {
 public:
  ZrStoreDeleteQueue() : ZrUpdateOpList(100) {}
};

#endif
