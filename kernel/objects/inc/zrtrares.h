// The transaction resource (one database's part of a transaction) as an
// interface: its virtual operations in their order, the base it works for
// and the collect lists it hands out. The collecting of stores and deletes,
// the levels, the object space and the buffers join this class with the
// transaction layer; until then the collecting operations answer -2999.
#ifndef ZRTRARES_H
#define ZRTRARES_H

#include <cstdint>

#include "zrcrits.h"

class ZrBase;
class ZrBufInfo;
class ZrObjId;
class ZrCollectList;
class ZrIndexService;
class ZrObject;
class ZrRef;
class ZrStoreDeleteQueue;
class ZrTLS;
class ZrTransaction;
class ZrTransIndexServiceList;
class ZrTransResListItem;

class ZrTransactionResource : public ZrTransactionContext {
 public:
  ~ZrTransactionResource() override;
  ZrTransactionResource* cast2ZrTransactionResource() override { return this; }

  // Collecting for the commit (the transaction layer's).
  virtual int RegisterStore(ZrObject* object);
  virtual int RegisterDeleteRef(const ZrRef& reference);
  virtual int RegisterDelete(ZrObject* object);
  virtual int DeleteODMGObject(ZrObject* object, unsigned short flag);
  virtual int CountOperation();
  virtual int Clean() = 0;
  // Null and 0 here; the shadow kind has a queue and index services.
  virtual ZrStoreDeleteQueue* GetStoreDeleteQueue();
  virtual ZrTransIndexServiceList* GetIndexServiceList();
  virtual int AddIndexService(ZrIndexService* service);
  virtual int RemoveIndexService(ZrIndexService* service);
  // The buffer info of the object at a level (-1 the current one, -2 the
  // one below) with one link, made when there is none; null here (the
  // buffer collection joins with the transaction layer).
  virtual ZrBufInfo* RegisterBuffer(ZrObjId& id, unsigned short& exists, uint32_t initialDataLength,
                                    unsigned short mode, short level);
  // Drops one link of a buffer info.
  virtual void ReleaseBuffer(ZrBufInfo* info);
  // The level operations of the kinds.
  virtual int _Begin() = 0;
  virtual int _Prepare() = 0;
  virtual int _Commit() = 0;
  virtual int _Abort() = 0;
  virtual int _CheckPoint() = 0;

  ZrBase* GetBase() const { return base_; }
  // The transaction the resource belongs to; null while it belongs to none.
  ZrTransaction* GetTransaction() const { return transaction_; }
  // The nesting level: 0 while no transaction runs.
  int16_t GetLevel() const { return level_; }
  // The resource's own item of the root's resource list; null until one
  // is made.
  ZrTransResListItem* GetListItem() const { return listItem_; }
  void SetListItem(ZrTransResListItem* item) { listItem_ = item; }

  // ---- What the replication core reads and marks (the transaction
  // layer keeps these fields).
  // Bits of the flag word that keep a resource's changes from the agents.
  static const uint32_t kNotReplicable = 0x200 | 0x10000 | 0x40000000;
  // Open nesting levels; 0 when none is open.
  uint16_t GetLevelCount() const { return levelCount_; }
  void SetLevelCount(uint16_t count) { levelCount_ = count; }
  uint32_t GetFlagWord() const { return flagWord_; }
  void SetFlagBits(uint32_t bits) { flagWord_ |= bits; }
  void ClearFlagBits(uint32_t bits) { flagWord_ &= ~bits; }
  int IsReplicable() const { return (flagWord_ & kNotReplicable) == 0; }
  // Whether the resource's access fits the base's open mode, and whether
  // it may change the database: both 1 until the transaction layer says.
  int MatchesOpenAccessMode() const { return matchesOpenMode_; }
  int MayModify() const { return mayModify_; }
  void SetAccess(int matchesOpenMode, int mayModify) {
    matchesOpenMode_ = matchesOpenMode;
    mayModify_ = mayModify;
  }

  // The collect list of the calling thread for this resource (remote bases
  // only); null while the resource holds none.
  ZrCollectList* GetCollectList(ZrTLS* thread, unsigned short create);
  // Takes a list back: the list no longer belongs to a thread, and the
  // thread's current list is cleared when it is this one.
  void UngetCollectList(ZrCollectList* list);

 protected:
  explicit ZrTransactionResource(ZrBase* base);

  ZrBase* base_;
  ZrTransaction* transaction_ = nullptr;
  int16_t level_ = 0;
  ZrTransResListItem* listItem_ = nullptr;  // not owned
  ZrCollectList* collectListHolder_ = nullptr;  // the shared list, remote bases only
  uint32_t flagWord_ = 0;
  uint16_t levelCount_ = 0;
  int matchesOpenMode_ = 1;
  int mayModify_ = 1;
};

#endif
