// The node cache of one tree: every node is fetched, created, marked dirty,
// written, released and freed through it. Nodes are kept by block id with a
// link count; released nodes stay on a least-recently-released list up to a
// limit and are evicted in batches; dirty nodes are written back when
// evicted, on request, or at once when no file transaction is open.
#ifndef XOBJMGR_H
#define XOBJMGR_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "xfile.h"
#include "zrflattable.h"

class XObj;
class ZrCritSect;
class ZrMTObj;
class ZrTransactionContext;

// Called with each node of a table; the first negative answer stops the walk.
class XObjVisitor {
 public:
  virtual ~XObjVisitor();
  virtual int Visit(XObj* node) = 0;
};

// The node table, in slot order.
// A table keeps XObj::tabled_ of the nodes it holds: set by Put, cleared
// when a node leaves it under its block id (Remove, or replaced by Put).
class XObjCache {
 public:
  virtual ~XObjCache();
  virtual XObj* Get(uint32_t id) = 0;
  virtual XObj* Remove(uint32_t id) = 0;
  // Inserts, or replaces and hands back the node replaced (else null).
  virtual int Put(XObj* node, XObj*& replaced) = 0;
  // Puts the node again under its current block id.
  virtual int RePut(XObj* node) = 0;
  // Moves the node from its block id to `id`; on failure the old id is restored.
  virtual int ReKey(XObj* node, uint32_t id) = 0;
  virtual int ForEach(XObjVisitor& visitor) = 0;
  virtual uint32_t Count() const = 0;
  // A hint before Get of `id`: its place in the table is fetched
  // meanwhile. Changes nothing.
  virtual void Prefetch(uint32_t id) const;
};

// The foundation's hash table keyed by the 32-bit block id itself (bucket:
// block id masked with the size mask); one freed entry is kept for the next
// insertion.
class XObjCacheImpl : public XObjCache {
 public:
  XObjCacheImpl();
  ~XObjCacheImpl() override;
  XObjCacheImpl(const XObjCacheImpl&) = delete;
  XObjCacheImpl& operator=(const XObjCacheImpl&) = delete;
  XObj* Get(uint32_t id) override;
  XObj* Remove(uint32_t id) override;
  int Put(XObj* node, XObj*& replaced) override;
  int RePut(XObj* node) override;
  int ReKey(XObj* node, uint32_t id) override;
  int ForEach(XObjVisitor& visitor) override;
  uint32_t Count() const override;
  void Prefetch(uint32_t id) const override;

 private:
  // The nodes last looked up or put, by block id masked: each slot holds
  // the node the table holds under the slot's id, or no id (0). A lookup
  // found there takes no table probe; every put and remove keeps the slots
  // so. Each slot also counts the table's nodes whose ids fall in it: a
  // lookup of an id whose slot counts none is answered without the table,
  // as most lookups of nodes that a search reads in place are.
  static const uint32_t kRecent = 256;
  struct Recent {
    uint32_t id = 0;
    uint32_t held = 0;
    XObj* node = nullptr;
  };
  Recent& RecentOf(uint32_t id) { return recent_[id & (kRecent - 1)]; }
  const Recent& RecentOf(uint32_t id) const { return recent_[id & (kRecent - 1)]; }

  // The nodes by block id, each id beside its node, so that a lookup on
  // the way down a tree reads one slot and no chain entry apart from it.
  ZrFlatTable<uint32_t, XObj> table_;
  Recent recent_[kRecent];
};

struct Reg {
  XObjCache* table = nullptr;
  uint32_t limit = 0;        // released nodes kept (0: none)
  uint32_t dirty = 0;        // dirty nodes
  uint32_t released = 0;     // nodes on the released list
  XObj* first = nullptr;     // least recently released
  XObj* last = nullptr;      // most recently released
  uint32_t stats[3] = {0, 0, 0};  // the tree's statistics triple
  uint32_t stamp = 0;        // generation; every registered node carries the stamp of its registration
  uint32_t changes = 0;      // change counter, wrapping from 0xFFFFFFFF to 1
};

class XObjMgr {
 public:
  // Holds the cache's lock for one tree operation: the node fetches,
  // releases and marks inside it take no lock of their own. Scopes nest.
  // A nested hold only counts itself; the outermost takes and gives back
  // the lock out of line.
  class Hold {
   public:
    explicit Hold(XObjMgr* mgr) : mgr_(mgr->lock_ != nullptr ? mgr : nullptr) {
      if (mgr_ != nullptr) mgr_->BeginHold();
    }
    ~Hold() {
      if (mgr_ != nullptr) mgr_->EndHold();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    XObjMgr* mgr_;
  };
  // A Hold begun and ended outside one scope (XWalkHold).
  void BeginHold() {
    if (lock_ == nullptr) return;
    if (!HeldHere()) TakeHold();
    ++holds_;
  }
  void EndHold() {
    if (lock_ != nullptr && --holds_ == 0) GiveHold();
  }

  XObjMgr(filemgm_t* file, idxmgm_t* tree, uint32_t limit);
  // Destroys every node.
  ~XObjMgr();
  XObjMgr(const XObjMgr&) = delete;
  XObjMgr& operator=(const XObjMgr&) = delete;

  // The node with one more link, or null with the error. Block id 0: a new
  // node of the class and level without a record.
  XObj* GetObj(ZrTransactionContext* context, uint32_t id, uint8_t nodeClass, uint8_t level, int& error);
  // The leaf `id` for a walk that only copies entries out of it: the
  // cached node with one more link in `node` when the cache holds it;
  // else its record is read into `buffer` (LeafRoom() bytes, the image
  // behind the record header) and, when it is a sound leaf of the tree
  // (tree id, kind, used bytes matching its count within the node), left
  // there with `node` null and nothing entering the cache. Any other
  // record is loaded as GetObj loads it. 0 or GetObj's error. A leaf read
  // from the file that lies a short way behind the leaf walked before it
  // (`after`, 0 for none) comes into the file's read cache with the pages
  // after it: a walk over leaves written in their order reads the file in
  // few transfers.
  int PeekLeaf(ZrTransactionContext* context, uint32_t id, unsigned char* buffer, XObj*& node, uint32_t after = 0);
  // A hint before PeekLeaf of `id`: the processor fetches the leaf's record
  // from the file's read cache, when it holds it, while the caller goes on
  // with the leaf before. Reads and changes nothing.
  void PrefetchLeaf(uint32_t id) const;
  // The same before PeekDup of the list node `id`. Both also fetch the
  // node's place in the table, where the calling thread holds the cache.
  void PrefetchDup(uint32_t id) const;
  // The same for a node of any level (leaf or inner node) that a search
  // only reads in: its image is left in `buffer` when the cache does not
  // hold it and it is a sound node of the tree.
  int PeekNode(ZrTransactionContext* context, uint32_t id, unsigned char* buffer, XObj*& node);
  // The same for a node of a duplicate list that a walk only copies
  // values out of: the record (DupRoom() bytes) is left in `buffer` with
  // its check byte in `check` when the cache does not hold it and it is a
  // sound list node of the tree (tree id, kind, count within its
  // capacity); else the node as GetObj loads it, of the duplicate class.
  int PeekDup(ZrTransactionContext* context, uint32_t id, unsigned char* buffer, uint8_t& check, XObj*& node);
  // The cached node `id`, without a link, for a search inside a Hold that
  // has no release of another node to come before this node's would, and
  // is done with the node before its next fetch or release: the node goes
  // last on the released list, where a GetObj and a Release of it would
  // leave it. Null (and nothing changed) unless that is all they would do:
  // the node is a clean, current, unlinked index node on the released
  // list, which is within its limit. The caller then fetches it.
  XObj* Glance(uint32_t id);
  // Whether the calling thread may take parked nodes without a link now
  // (Parked): it is inside a Hold of the cache (or the cache has no lock),
  // which keeps released nodes, inside a file transaction.
  bool Parks() const;
  // The cached node `id`, without a link, after Parks answered true within
  // the same Hold, for a change that is done with the node before that
  // Hold ends: a GetObj and a Release of it would change nothing, as it is
  // a changed, current, unlinked index node parked inside the file
  // transaction (the fetch unparks it, the release parks it again). Null
  // (and nothing changed) otherwise; the caller then fetches it.
  XObj* Parked(uint32_t id);
  uint32_t DupRoom() const;
  uint32_t LeafRoom() const;
  int AddRef(XObj* node);
  // The new link count.
  int Release(ZrTransactionContext* context, XObj* node);
  int Register(ZrTransactionContext* context, XObj* node);
  int Drop(XObj* node, int keepObject);
  int SetDirty(ZrTransactionContext* context, XObj* node);
  int WriteOrDefer(ZrTransactionContext* context, XObj* node);
  // The block id of the first changed node that a write-back has not
  // written yet (0: none).
  uint32_t FirstUnwritten() const;
  // With `again` the node is one that no node which stays names any longer
  // (FreeOut): a record whose free fails and leaves it whole (XRecordWhole)
  // is freed again with the records FreeWhenWritten leaves. A record freed
  // here is never freed again from those.
  int Discard(ZrTransactionContext* context, XObj* node, int keepId, bool again = false);
  int SwapIds(XObj* a, XObj* b);
  int SetLimit(uint32_t limit);
  // Writes every changed node; then, outside a file transaction and with
  // no changed node left, frees the records left to it (FreeWhenWritten).
  int WriteBackAll();
  // A node that a change standing in memory took out of the tree while a
  // node of the file still names its record (that node's write failed, so
  // that it stays changed): the node leaves the cache unwritten (its owner
  // destroys it with its last link), and its record is freed by the first
  // write-back that leaves no changed node, outside a file transaction,
  // when the file's nodes are those of memory. A Clear forgets the record
  // (left over), unless SettleLeftOver found every node written before.
  void FreeWhenWritten(ZrTransactionContext* context, XObj* node);
  // Frees the records kept to free (FreeWhenWritten, FreeAgain) at once,
  // inside a file transaction or not, for a tree that goes: none of its
  // nodes is left to name them. The first failure; a record that cannot be
  // freed is kept again where it is whole.
  int FreeKept(ZrTransactionContext* context);
  // Frees the records FreeWhenWritten and FreeAgain left where every node
  // is written, outside a file transaction (as WriteBackAll does after
  // its writes): the owner asks for it once a change outside a file
  // transaction is done, so that the records go as soon as the nodes
  // naming them are written and not only at the close.
  void FreeLeftOver();
  // Where no changed node is left, the records FreeWhenWritten left are
  // named by no node of the file: they join those a Clear keeps (whose
  // free failed), so that a file transaction's abort, which clears the
  // cache, does not leave them over. The owner asks for it when the file
  // is at a state an abort may go back to: before its outermost file
  // transaction begins and once that commits.
  void SettleLeftOver() {
    if (leftOverDue_.load(std::memory_order_acquire)) SettleLeftOverDue();
  }
  // A drop or clear of a whole tree goes past nodes whose records cannot be
  // freed. Where it freed no record at all it changed nothing in the file,
  // whose nodes still name the records it kept to free again: Undone takes
  // those off the lists again (they are left to the tree) and answers
  // true. `mark` is Mark() before the drop.
  struct Marks {
    uint32_t freed = 0;
    size_t leftOver = 0, unfreed = 0;
  };
  Marks Mark() const;
  bool Undone(const Marks& mark);
  int Clear(uint32_t stamp);
  void SetStamp(uint32_t value);
  uint32_t ChangeCounter() const { return reg_.changes; }
  // Counts a change (the counter wraps from 0xFFFFFFFF to 1). Under the
  // caller's hold, or without a lock, inline; else under the cache's lock.
  uint32_t Touch() {
    if (lock_ != nullptr && !HeldHere()) return TouchLocked();
    if (++reg_.changes == 0) reg_.changes = 1;
    return reg_.changes;
  }
  // Counts the times the registry was emptied (Clear) or restamped: a node
  // position taken before may name a node that is no longer the tree's.
  uint32_t Resets() const { return resets_; }
  // Counts the nodes the cache destroyed (each a node's last release,
  // eviction or removal): a node that left the table uncounted was leaked.
  uint32_t DestroyedCount() const { return destroyed_; }

  // ---- The statistics triple; slots other than 1 and 2 do nothing.
  uint32_t GetStat(int index) const { return index >= 0 && index < 3 ? reg_.stats[index] : 0; }
  void AddStat(int index, uint32_t value) {
    if (index >= 0 && index < 3) reg_.stats[index] += value;
  }
  void SubStat(int index, uint32_t value) {
    if (index >= 0 && index < 3) reg_.stats[index] -= value;
  }
  void SetStat(int index, uint32_t value);
  void SaveStats(int slot);
  void RestoreStats(int slot);

  filemgm_t* File() const { return file_; }
  idxmgm_t* Tree() const { return tree_; }
  uint32_t GetLimit() const { return reg_.limit; }
  // One more node fits without pushing a released one out: the cache
  // holds fewer nodes than it keeps released.
  bool HasRoom() const { return reg_.limit != 0 && reg_.table->Count() < reg_.limit; }
  uint32_t DirtyCount() const { return reg_.dirty; }
  uint32_t ReleasedCount() const { return reg_.released; }
  uint32_t CachedCount() const { return reg_.table->Count(); }
  uint32_t GetStampValue() const { return reg_.stamp; }
  // The registered node of a block id, without a link; null when none.
  XObj* Find(uint32_t id);
  // The released list from least to most recently released.
  XObj* FirstReleased() const { return reg_.first; }
  static XObj* NextReleased(const XObj* node);

  // A node written by its Store: the dirty count follows its flag.
  void Cleaned(XObj* node);
  // Takes a node that is being destroyed off the list of dirty nodes.
  void Forget(XObj* node);

 private:
  class Lock;
  // SettleLeftOver's work, once records wait.
  void SettleLeftOverDue();
  // The outermost hold's take and give of the lock, out of line.
  void TakeHold();
  void GiveHold();
  // Touch outside a hold: the count under the cache's lock.
  uint32_t TouchLocked();
  // The calling thread is inside a Hold of this cache.
  bool HeldHere() const { return pthread_equal(holder_.load(std::memory_order_relaxed), Self()) != 0; }
  // The calling thread's mark in `holder_`: its thread pointer where the
  // compiler reads it in one instruction (unique among live threads and never
  // null, as a pthread_t), else its pthread_t. Every fetch and release inside
  // a Hold asks for it.
  static pthread_t Self() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
    return reinterpret_cast<pthread_t>(__builtin_thread_pointer());
#else
    return pthread_self();
#endif
  }
  // The table's hint for `id`, inside a hold (or without a lock).
  void PrefetchEntry(uint32_t id) const;
  int ReleaseStep(XObj* node);
  int Evict(uint32_t count);
  void Append(XObj* node);
  void Prepend(XObj* node);
  void Unlist(XObj* node);
  void Park(XObj* node);
  void Unpark(XObj* node);
  // Evicts released nodes down to the limit.
  int Trim();
  void ListDirty(XObj* node);
  void UnlistDirty(XObj* node);
  // Empties the list of dirty nodes without touching their flags.
  void DropDirtyList();
  void Destroy(XObj* node);
  // A record of a node out of the tree whose free failed and left it whole
  // (XRecordWhole): it is freed again with the records FreeLeftOver frees.
  // Under the lock.
  void FreeAgain(uint32_t id);
  // Takes a record freed meanwhile off those lists. Under the lock.
  void DropKept(uint32_t id);
  XObj* Load(ZrTransactionContext* context, uint32_t id, uint8_t nodeClass, int& error);
  int Peek(ZrTransactionContext* context, uint32_t id, unsigned char* buffer, bool leafOnly, XObj*& node,
           uint32_t after = 0);

  filemgm_t* file_;
  idxmgm_t* tree_;
  Reg reg_;
  ZrCritSect* lock_ = nullptr;
  bool ownLock_ = false;
  // The thread inside a Hold and its depth (changed only by that thread,
  // under the lock; other threads only see that it is not theirs).
  std::atomic<pthread_t> holder_{pthread_t{}};
  uint32_t holds_ = 0;
  // Nodes released while dirty inside a file transaction: they stay cached
  // (off the released list, so never evicted) until written back.
  uint32_t parked_ = 0;
  uint32_t resets_ = 0;
  uint32_t destroyed_ = 0;
  // The records freed through Discard.
  uint32_t freed_ = 0;
  // The nodes marked dirty, in the order they became dirty: a write-back
  // visits these rather than every cached node.
  XObj* dirtyFirst_ = nullptr;
  XObj* dirtyLast_ = nullptr;
  // Whether a write-back may find work: set under the lock whenever a node
  // is listed dirty or joins the released nodes, cleared by a write-back
  // that left no node listed dirty and no released node beyond the limit.
  // A write-back without it returns without taking the lock: a file
  // transaction's end asks every tree of the file, most of them untouched.
  std::atomic<bool> writeBackDue_{true};
  // The records to free once every node is written, and whether there are
  // any (of these or of unfreed_). The changes that left them may have
  // ended by then: their contexts are not kept, the frees run outside any
  // file transaction.
  std::vector<uint32_t> leftOver_;
  // The records whose free failed outside a file transaction, left whole:
  // no node of the file names them, nor can an abort bring one back that
  // does, so a Clear keeps them.
  std::vector<uint32_t> unfreed_;
  std::atomic<bool> leftOverDue_{false};
  uint32_t saved_[2][3] = {{0, 0, 0}, {0, 0, 0}};
};

// The node cache's hold and its file's section over a walk that reads
// many nodes, taken once for the walk, so that the node reads inside it
// take neither lock of their own (in the order a node read takes them:
// the cache, then the file). A call out of the walk that may reach the
// application (a progress report), which might wait there for another
// thread that reads the tree, gives both up meanwhile through an Outside.
class XWalkHold {
 public:
  XWalkHold() = default;
  ~XWalkHold() { Give(); }
  XWalkHold(const XWalkHold&) = delete;
  XWalkHold& operator=(const XWalkHold&) = delete;
  // Holds `cache` and its file until Give; one cache at a time.
  void Take(XObjMgr* cache);
  void Give();
  // Gives a walk's hold up for a scope; nothing without one (null, or
  // not taken).
  class Outside {
   public:
    explicit Outside(XWalkHold* hold) : hold_(hold != nullptr && hold->cache_ != nullptr ? hold : nullptr) {
      if (hold_ != nullptr) hold_->Leave();
    }
    ~Outside() {
      if (hold_ != nullptr) hold_->Enter();
    }
    Outside(const Outside&) = delete;
    Outside& operator=(const Outside&) = delete;

   private:
    XWalkHold* hold_;
  };

 private:
  void Enter();
  void Leave();
  XObjMgr* cache_ = nullptr;
  const ZrMTObj* section_ = nullptr;
};

#endif
