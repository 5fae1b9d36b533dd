// The buffer collection of a transaction resource: the object buffers the
// transaction has loaded or changed in one database, one chain per object
// with one buffer per transaction level (highest first), so that a nested
// level changes its own copy while the enclosing level keeps its version.
// It also keeps a pool of small spare buffers and, for remote databases,
// the access-pattern cache: a ring of released buffers that stay loaded
// until the ring is full or the objects they depend on change.
//
// Every operation runs inside critical section 8 of the thread manager; a
// buffer held by another thread is waited for only after leaving it.
#ifndef ZRBUFCOLL_H
#define ZRBUFCOLL_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "zrlists.h"
#include "zrobjid.h"

class ZrBufInfo;
class ZrThreadMgr;
class ZrTransactionResource;

// Register modes.
const unsigned short ZR_BUFREG_EXISTING = 0;  // the buffer at or below the level
const unsigned short ZR_BUFREG_COPY = 1;      // a buffer at the level, filled from the one below
const unsigned short ZR_BUFREG_NEW = 2;       // a buffer at the level, not filled
const unsigned short ZR_BUFREG_READ = 3;      // the buffer at or below the level, else a new one at it

// Buffers whose header and data take at most this many bytes are kept as
// spares when released.
const uint32_t ZR_BUFCOLL_SPARE_LIMIT = 128;
// Larger buffers, whose memory files hold at most this many bytes each and
// this many together, are kept for the next buffers taken when the spare
// list has none.
const int32_t ZR_BUFCOLL_KEEP_LIMIT = 4096;
const uint32_t ZR_BUFCOLL_KEPT_BYTES = 64 * 1024;

class ZrBufferCollection {
 public:
  // Empty chains, no spares, no cache, growth 512, header length 0. Without
  // a thread manager the collection locks with a mutex of its own.
  ZrBufferCollection(ZrThreadMgr* threads, ZrTransactionResource* owner, uint16_t spareCapacity);
  virtual ~ZrBufferCollection();

  // Growth below 64 becomes 32; a cache size above 0 makes an empty ring of
  // that many slots; the spare list is filled up to its capacity.
  int Init(int32_t growth, uint16_t headerLength, uint32_t initialDataSize, int32_t cacheSize);

  // The object's buffer for the level with one link, or null. Mode 0 gives
  // the highest buffer at or below the level; modes 1 and 2 make a buffer at
  // the level when there is none (mode 1 copies the lower level's data into
  // it and reports found 1). A buffer marked 0x1 refuses modes other than 0
  // (mode 2 at its own level clears the mark). Found is 1 for an existing or
  // copied buffer with data.
  ZrBufInfo* Register(const ZrObjId& id, short level, unsigned short& found, uint32_t initialDataSize,
                      unsigned short mode);
  // Gives back one link; at the last one the buffer leaves the cache and its
  // chain and goes to the spare list or is deleted.
  void Release(ZrBufInfo* buffer);
  // Releases the chain heads that depend on the object, or with a cache
  // parks them in the ring, evicting the oldest slots by the owner's
  // swap-out count. The ids of released buffers go to the list (may be null).
  int ReleaseDependBuffers(const ZrObjId& id, std::vector<ZrObjId>* released);
  // Empties the ring from the last slot to the first, releasing each buffer
  // and listing its id.
  int ClearCache(std::vector<ZrObjId>* released);
  // The head of the buffer's chain gets the level.
  void DownLevel(ZrBufInfo* buffer, short level);
  // After a remote commit: every chain head above the level is relabelled
  // to it. After a remote abort: every chain head above the level gives
  // back one link.
  void CommitOnClient(short level);
  void AbortOnClient(short level);
  // Whether the object has a chain; the number of chains in count.
  unsigned short IsSurrInBufferCollection(const ZrObjId& id, uint32_t& count);
  // Deletes every buffer of every chain; spares and the ring stay (the ring
  // emptied).
  void FreeAllBufInfos();

  ZrTransactionResource* GetOwner() const { return owner_; }
  void SetOwner(ZrTransactionResource* owner) { owner_ = owner; }

  // ---- Inspection.
  // The head of the object's chain, null without one.
  ZrBufInfo* GetChain(const ZrObjId& id);
  uint32_t GetSpareCount() const { return spareCount_; }
  int32_t GetGrowth() const { return growth_; }
  uint16_t GetHeaderLength() const { return headerLength_; }
  int32_t GetCacheSize() const { return cacheSize_; }
  int32_t GetCachedCount() const { return cached_; }
  int32_t GetNextSlot() const { return nextSlot_; }
  // The buffer in a ring slot, null when it is empty or out of range.
  ZrBufInfo* GetCacheSlot(int32_t slot) const;

 protected:
  // Called after leaving the section, right before waiting for a buffer
  // that another thread holds.
  virtual void WaitingFor(ZrBufInfo*) {}

 private:
  ZrBufferCollection(const ZrBufferCollection&) = delete;
  ZrBufferCollection& operator=(const ZrBufferCollection&) = delete;

  class Section;
  // The chain heads by object: an open table of the identifier's words
  // and the head, so that a lookup reads no buffer of another object and
  // a new object costs no entry of its own.
  class Chains {
   public:
    Chains() = default;
    Chains(const Chains&) = delete;
    Chains& operator=(const Chains&) = delete;
    ~Chains();
    // The head, null when the object has no chain.
    ZrBufInfo* Get(const ZrObjId& id) const;
    // Sets the head and gives the previous one (null for a new object):
    // false, listing nothing, when a new object finds no memory.
    bool Exchange(const ZrObjId& id, ZrBufInfo* head, ZrBufInfo*& previous);
    // A new head for a listed object.
    void Replace(const ZrObjId& id, ZrBufInfo* head);
    void Remove(const ZrObjId& id);
    uint32_t GetNum() const { return count_; }
    template <typename Visit>
    void ForEach(Visit visit) const {
      for (size_t i = 0; count_ != 0 && i <= mask_; ++i)
        if (slots_[i].head != nullptr) visit(slots_[i].head);
    }
    // Hands every head to `visit` in the order of ForEach, freeing its
    // slot first, and ends as Clear: the walk stops at the last head, so
    // that a kept table with few chains is neither walked to its end nor
    // walked twice.
    template <typename Visit>
    void Drain(Visit visit) {
      for (size_t i = 0; count_ != 0 && i <= mask_; ++i) {
        ZrBufInfo* head = slots_[i].head;
        if (head == nullptr) continue;
        slots_[i].head = nullptr;
        --count_;
        visit(head);
      }
      Clear();
    }
    // Lists nothing; a large table goes with its memory.
    void Clear();

   private:
    struct Slot {
      uint64_t key;
      ZrBufInfo* head;  // null: a free slot
    };
    static uint64_t KeyOf(const ZrObjId& id) { return static_cast<uint64_t>(id.high) << 32 | id.low; }
    // The low word places the key, so that objects made one after the
    // other (a bulk store, its commit) lie side by side and the table's
    // walk frees their buffers in the order they were made; the high part
    // moves it by a multiplicative step.
    size_t Home(uint64_t key) const {
      return static_cast<size_t>(static_cast<uint32_t>(key) + static_cast<uint32_t>(key >> 32) * 0x9E3779B1u) & mask_;
    }
    size_t SlotOf(uint64_t key) const;
    // Into the first free slot from the key's home.
    void Place(const Slot& entry);
    bool Grow();

    Slot* slots_ = nullptr;
    size_t mask_ = 0;
    uint32_t count_ = 0;
    // No slot lies farther than this past its home (a bound: placements
    // raise it, the table's emptying resets it).
    size_t farthest_ = 0;
  };

  ZrBufInfo* TakeBuffer(uint32_t initialDataSize);
  bool LinkIntoChain(ZrBufInfo* anchor, ZrBufInfo* buffer);
  void Unlink(ZrBufInfo* head, ZrBufInfo* buffer);
  void OfferSpare(ZrBufInfo* buffer);
  void DropKept();
  void ReleaseLocked(ZrBufInfo* buffer);
  void LeaveCache(ZrBufInfo* buffer);
  void Evict(int32_t slot, std::vector<ZrObjId>* released);
  void Park(ZrBufInfo* buffer, int32_t& budget, std::vector<ZrObjId>* released);
  std::vector<ZrBufInfo*> Heads();
  void DeleteChains();

  ZrThreadMgr* threads_;
  std::recursive_mutex ownLock_;  // without a thread manager
  ZrTransactionResource* owner_;
  int32_t growth_ = 512;
  uint16_t headerLength_ = 0;
  uint16_t spareCapacity_;
  Chains chains_;
  ZrBufInfo* spares_ = nullptr;  // linked through next, labelled in level
  uint32_t spareCount_ = 0;
  // The larger buffers kept, in no chain: linked through next, the oldest
  // first; their memory files' capacity in keptBytes_.
  ZrBufInfo* kept_ = nullptr;
  ZrBufInfo* keptLast_ = nullptr;
  uint32_t keptBytes_ = 0;
  // The data length of the buffer last released while still held
  // elsewhere (at most 1 KiB): a new buffer takes room for it at once, as
  // the next image of the same kind grows to about that length.
  uint32_t roomHint_ = 0;
  ZrBufInfo** cache_ = nullptr;
  int32_t cacheSize_ = 0;
  int32_t cached_ = 0;
  int32_t nextSlot_ = 0;
};

#endif
