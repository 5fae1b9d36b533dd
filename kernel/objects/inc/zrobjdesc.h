// The object descriptors of a database: for every object that some
// transaction uses, which transaction resources use it (client entries with
// rights, counters and stamps), which locks and watches are held on it and
// by whom, the strongest lock, the 8-bit modification stamp of optimistic
// checks, the stored object's sub-object entries and buffer, the versions of
// the object per transaction level, and the thread that occupies it. Also
// the per-database list of descriptors. Every descriptor operation runs
// with the descriptor occupied by the calling thread.
//
// Watch callbacks run inside the caller's locks: the base's reader or
// writer lock, the bucket registry's section and the descriptor's
// occupation. A callback that writes to the same base deadlocks.
#ifndef ZROBJDESC_H
#define ZROBJDESC_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "zrbuf.h"
#include "zrlockdesc.h"
#include "zrobjid.h"

class MemFile;
class ZrBase;
class ZrClassNumberList;
class ZrPersClassBuffer;
class ZrErrorDetails;
class ZrLocalBucket;
class ZrObjectDesc;
class ZrTLS;
class ZrTransObjDesc;
class ZrTransaction;
class ZrTransactionResource;

// Access bits of the tests.
const unsigned short ZR_DESC_ACCESS_DELETE = 0x1;
const unsigned short ZR_DESC_ACCESS_WRITE = 0x2;
const unsigned short ZR_DESC_ACCESS_READ = 0x4;
const unsigned short ZR_DESC_ACCESS_CHECK = 0x8;

// State flags of a descriptor.
const uint16_t ZR_DESC_SUBOBJ_QUEUE = 0x1;   // has a sub-object queue
const uint16_t ZR_DESC_BUFFER = 0x2;         // buffer present
const uint16_t ZR_DESC_DELETED = 0x8;
const uint16_t ZR_DESC_FROM_VERSION = 0x10;  // taken over from a version
const uint16_t ZR_DESC_WALKED = 0x20;        // being walked by a lock or watch release
const uint16_t ZR_DESC_INVALIDATED = 0x80;   // loaded in a storage transaction that aborted
// What the storage path records of the stored record.
const uint16_t ZR_DESC_INDEXED = 0x100;      // the stored record's index keys are known
const uint16_t ZR_DESC_STORED = 0x200;       // the object has a stored record

// Flags of a sub-object entry.
const uint16_t ZR_SUBOBJ_EMBEDDED = 0x8;
const uint16_t ZR_SUBOBJ_ONDEMAND = 0x200;

// One entry of a descriptor's sub-object queue: a reference or an embedded
// object of the stored object, with the handle of the member that holds it
// (the sub-object queue's handle, 0 for none), from which the queue of the
// entries is made again.
struct ZrSubObjEntry {
  ZrRef ref;
  uint16_t flags = 0;
  uint32_t member = 0;
};

// One transaction resource that uses the object.
class ZrClientInfo {
 public:
  explicit ZrClientInfo(ZrTransactionResource* owner) : resource(owner) {}
  bool IsEmpty() const { return holdCount == 0 && watchCount == 0 && lockCount == 0 && refCount == 0; }

  ZrTransactionResource* resource;  // not owned
  uint16_t rights = 0;              // 0x1 delete, 0x2 write, 0x4 read
  bool rightsSet = false;
  uint16_t holdCount = 0;           // stays at 0xffff
  uint16_t watchCount = 0;          // at most 0xffff
  uint16_t lockCount = 0;           // at most 0xffff
  uint8_t refCount = 0;             // counts up to 254 and then stays
  uint8_t stamp = 0;                // the object stamp this client last saw
};

// A list of an object descriptor's pointers (its clients, its locks, its
// watches). Nearly every descriptor has at most one of each, held in place;
// a second one moves the list to the heap. The one held in place shares its
// word with the heap's array: a list costs a descriptor 16 bytes.
template <typename T>
class ZrInlineList {
 public:
  ZrInlineList() = default;
  ZrInlineList(const ZrInlineList&) = delete;
  ZrInlineList& operator=(const ZrInlineList&) = delete;
  ~ZrInlineList() {
    if (capacity_ != 1) delete[] many_;
  }
  T* const* begin() const { return Data(); }
  T* const* end() const { return Data() + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* operator[](size_t i) const { return Data()[i]; }
  T* front() const { return Data()[0]; }
  // False without memory (the list stays as it was).
  bool push_back(T* element) {
    if (size_ == capacity_) {
      const uint32_t capacity = capacity_ * 2;
      auto* grown = new (std::nothrow) T*[capacity];
      if (grown == nullptr) return false;
      std::copy(begin(), end(), grown);
      if (capacity_ != 1) delete[] many_;
      many_ = grown;
      capacity_ = capacity;
    }
    Data()[size_++] = element;
    return true;
  }
  // Removes the element at `at` (a position of this list), keeping the
  // order of the others.
  void erase(T* const* at) {
    T** data = Data();
    const size_t from = static_cast<size_t>(at - data);
    std::copy(data + from + 1, data + size_, data + from);
    --size_;
  }

 private:
  T** Data() { return capacity_ == 1 ? &one_ : many_; }
  T* const* Data() const { return capacity_ == 1 ? &one_ : many_; }

  union {
    T* one_ = nullptr;  // while the capacity is 1
    T** many_;          // on the heap from a capacity of 2 on
  };
  uint32_t size_ = 0;
  uint32_t capacity_ = 1;
};

using ZrClientList = ZrInlineList<ZrClientInfo>;

class ZrObjDesc {
 public:
  virtual ~ZrObjDesc();
  virtual int GetLevel() const = 0;
  virtual ZrObjectDesc* AsObjectDesc() = 0;
  virtual ZrTransObjDesc* AsTransObjDesc() = 0;
  virtual ZrObjectDesc* GetObjectDesc() = 0;
  virtual ZrObjDesc* GetParent() = 0;
  virtual int TestAccess(ZrTransactionResource* resource, unsigned short access) = 0;
  // The version of the resource at the level (made when needed); result 0
  // or the access test's error, with null.
  virtual ZrObjDesc* MakeVersion(ZrTransactionResource* resource, int level, unsigned short access, int& result,
                                 ZrClientInfo* client) = 0;
  // Ends the version at a level: mode 1 checks, 2 merges into the parent,
  // 3 takes it into the object descriptor, 4 drops it; the descriptor to
  // use from then on.
  virtual ZrObjDesc* EndVersion(ZrTransactionResource* resource, int level, int mode, int& result,
                                ZrErrorDetails* details) = 0;

  // The state flags and word are changed by the descriptor's occupant and,
  // at a storage transaction's abort, under section 9 for every listed
  // descriptor: each is one atomic word.
  uint16_t GetStateFlags() const { return stateFlags_.load(std::memory_order_relaxed); }
  bool HasStateFlags(uint16_t bits) const { return (GetStateFlags() & bits) != 0; }
  // Marked deleted (0x8) by a storage transaction that did not abort
  // (0x80 clear).
  bool IsDeleted() const { return (GetStateFlags() & (ZR_DESC_DELETED | ZR_DESC_INVALIDATED)) == ZR_DESC_DELETED; }
  void SetStateFlags(uint16_t bits) { stateFlags_.fetch_or(bits, std::memory_order_relaxed); }
  void ClearStateFlags(uint16_t bits) { stateFlags_.fetch_and(static_cast<uint16_t>(~bits), std::memory_order_relaxed); }
  uint16_t GetStateWord() const { return stateWord_.load(std::memory_order_relaxed); }
  void SetStateWord(uint16_t word) { stateWord_.store(word, std::memory_order_relaxed); }

  // The sub-object queue: the position of the first entry (-2005 without
  // a queue), the next entry (-2005 at the end).
  int InitSubObjReader(uint32_t& position) const;
  int GetNextSubObj(uint32_t& position, ZrRef& ref, uint16_t& flags) const;
  void AppendSubObj(const ZrRef& ref, uint16_t flags);
  void SwapSubObjQueue(std::vector<ZrSubObjEntry>& other);
  void ResetSubObjQueue();
  const std::vector<ZrSubObjEntry>& GetSubObjQueue() const;
  bool HasSubObjects() const { return subObjects_ != nullptr && !subObjects_->empty(); }
  // Takes the buffer over (null drops it).
  void SetBuffer(MemFile* buffer);
  MemFile* GetBuffer() const { return buffer_; }
  void ReleaseBufferFile() { SetBuffer(nullptr); }

 protected:
  ZrObjDesc() = default;
  void CopyStateFrom(const ZrObjDesc& other);

  // Made at the first entry: few objects have sub-objects, and every
  // descriptor and version carries the word.
  std::unique_ptr<std::vector<ZrSubObjEntry>> subObjects_;
  MemFile* buffer_ = nullptr;  // owned
  std::atomic<uint16_t> stateFlags_{0};
  std::atomic<uint16_t> stateWord_{0};

 private:
  ZrObjDesc(const ZrObjDesc&) = delete;
  ZrObjDesc& operator=(const ZrObjDesc&) = delete;
};

class ZrObjectDesc : public ZrObjDesc {
 public:
  ZrObjectDesc(const ZrRef& ref, ZrLocalBucket* bucket, ZrBase* base);
  ~ZrObjectDesc() override;

  // Descriptors come from a pool of equal blocks: a bulk store registers
  // one per object, and the blocks of descriptors that went serve the
  // next ones. A class derived with a size of its own takes the heap.
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block, size_t size) noexcept;
  static void operator delete(void* block, const std::nothrow_t&) noexcept;

  int GetLevel() const override { return 0; }
  ZrObjectDesc* AsObjectDesc() override { return this; }
  ZrTransObjDesc* AsTransObjDesc() override { return nullptr; }
  ZrObjectDesc* GetObjectDesc() override { return this; }
  ZrObjDesc* GetParent() override { return nullptr; }
  // 0, -2040 or -2017.
  int TestAccess(ZrTransactionResource* resource, unsigned short access) override;
  ZrObjDesc* MakeVersion(ZrTransactionResource* resource, int level, unsigned short access, int& result,
                         ZrClientInfo* client) override;
  ZrObjDesc* EndVersion(ZrTransactionResource*, int, int, int& result, ZrErrorDetails*) override {
    result = 0;
    return this;
  }

  // -2017, -2051, 0 or the client's rights (-2310).
  int CheckRights(ZrTransactionResource* resource, unsigned short access, ZrClientInfo* client, bool created);
  // 0, -2040 or -2041.
  int CheckLock(const ZrLockDesc& lock);
  // Registers the resource as a client and applies a lock and a watch.
  // A lock or watch that needs no further work (held already, counted)
  // clears the caller's pointer. A failed call leaves the descriptor as it
  // was.
  int LockWatch(ZrTransactionResource* resource, ZrLockDesc*& lock, ZrWatchDesc*& watch, unsigned short access,
                unsigned short hold, unsigned short countReference, unsigned short takeStamp, ZrObjDesc* module,
                ZrClientInfo*& client);
  // The same without the access, consistency and rights tests and without
  // reference counting.
  int LockWatchNoTest(ZrTransactionResource* resource, ZrLockDesc*& lock, ZrWatchDesc*& watch, ZrObjDesc* module);
  // Whether LockWatchNoTest of this TRANSACT lock, without watch or
  // module, would only answer that the resource's transaction holds it
  // already: the resource's client entry is there with room in its lock
  // count, the resource may change the base, nothing held conflicts, and
  // an identical lock is held.
  bool HoldsTransactLock(ZrTransactionResource* resource, const ZrLockDesc& lock) const;
  int AddLock(const ZrLockDesc& lock, ZrObjDesc* module, ZrTransactionResource* resource, ZrClientInfo* client);
  int DelLock(const ZrLockDesc& lock, ZrObjDesc* module, int flag);
  int AddWatch(const ZrWatchDesc& watch, ZrObjDesc* module, ZrTransactionResource* resource, ZrClientInfo* client);
  int DelWatch(const ZrWatchDesc& watch, ZrObjDesc* module, int flag);
  void ResetMaxLock();
  int Unlock(ZrTransactionResource* resource, const ZrLockDesc& lock, ZrObjDesc* module, int flag);
  int Unwatch(ZrTransactionResource* resource, const ZrWatchDesc& watch, ZrObjDesc* module, int flag);
  int ReleaseClient(ZrTransactionResource* resource, unsigned short hold, unsigned short reference);
  int DeleteClient(ZrTransactionResource* resource);
  // The end of the resource's outermost level: its owner's locks go and a
  // client entry left empty by that goes with them. 1 when a lock went.
  int ReleaseOwnerLocks(ZrTransactionResource* resource);
  // Delivers notes of an action to the watches of the object; actions for
  // the TRANSACT lock modes are never notified. The image, when given,
  // goes with the notes of an update.
  int NotifyWatchers(unsigned long action, ZrTransaction* ownerFilter, ZrTransaction* excluded, int depth,
                     unsigned short lockMode, ZrPersClassBuffer* image = nullptr);

  ZrClientInfo* FindClient(const ZrTransactionResource* resource, uint32_t* position = nullptr) const;
  // Raises the object's stamp (after 255 every client's stamp goes to 0
  // and the stamp goes on at 1); the client takes the new stamp.
  void StampClient(ZrClientInfo* client);
  // A version or a client.
  bool IsInUse() const { return firstVersion_ != nullptr || !clients_.empty(); }

  // 1 when the thread occupies it already, else 0 when taken, -2057 after
  // the wait (milliseconds, -1 the configured one) or -2000 when the
  // service stops.
  int Occupy(ZrTLS* thread, int wait);
  void Release(ZrTLS* thread);
  bool IsOccupiedBy(ZrTLS* thread) const { return holder_.IsOwnedBy(thread) != 0; }

  // The newest version that belongs to the resource, else this.
  ZrObjDesc* GetCurrentVersion(ZrTransactionResource* resource);

  const ZrRef& GetRef() const { return ref_; }
  // The stored record: its id is the object id's first word (below 2:
  // none known), the class of its reference and its class version
  // (0xffff: none read).
  uint32_t GetRecordId() const { return ref_.id.base; }
  void SetRecordId(uint32_t id) { ref_.id.base = id; }
  void SetClassId(const ZrClassId& id) { ref_.classId = id; }
  uint16_t GetStoredVersion() const { return storedVersion_; }
  void SetStoredVersion(uint16_t version) { storedVersion_ = version; }
  ZrLocalBucket* GetBucket() const { return bucket_; }
  ZrBase* GetBase() const { return base_; }
  uint8_t GetStamp() const { return stamp_; }
  const ZrLockEntry& GetMaxLock() const { return maxLock_; }
  const ZrInlineList<ZrLockListEntry>& GetLocks() const { return locks_; }
  const ZrInlineList<ZrWatchListEntry>& GetWatches() const { return watches_; }
  const ZrClientList& GetClients() const { return clients_; }
  ZrTransObjDesc* GetFirstVersion() const { return firstVersion_; }

 private:
  friend class ZrTransObjDesc;
  friend class ZrObjDescList;
  struct Snapshot;

  int16_t CurrentUser() const;
  bool ExclusiveAllowed(const ZrTransaction* owner) const;
  ZrLockListEntry* FindIdenticalLock(const ZrLockDesc& lock, uint32_t* position = nullptr) const;
  ZrWatchListEntry* FindEqualWatch(const ZrWatchDesc& watch, uint32_t* position = nullptr) const;
  ZrClientInfo* AddClient(ZrTransactionResource* resource);
  void RemoveClient(ZrClientInfo* client);
  void FreeClient(ZrClientInfo* client);
  void RemoveClientIfEmpty(ZrClientInfo* client);
  void EmptyMaxLock();
  // A lock entry taken out of the list: the bucket drops it from its
  // owner's count, and the entry goes.
  void DropLockEntry(ZrLockListEntry* entry);
  // The action goes to the object's watchers (and, with the bucket lock
  // tables, to the bucket's trace).
  void ReportAction(unsigned long action, int depth, unsigned short lockMode);
  int LockWatchBody(ZrTransactionResource* resource, ZrLockDesc*& lock, ZrWatchDesc*& watch, unsigned short access,
                    unsigned short hold, unsigned short countReference, unsigned short takeStamp, ZrObjDesc* module,
                    ZrClientInfo*& client, bool tests);
  void RemoveOwnerLocks(ZrTransaction* owner);
  void RemoveOwnerWatches(ZrTransaction* owner);
  void AppendVersion(ZrTransObjDesc* version);
  void UnlinkVersion(ZrTransObjDesc* version);

  // What every registration touches comes first, close to the base
  // part's state, so that a cold descriptor costs few cache lines. The
  // small members first fill the room the base part leaves after its
  // state words, and the descriptor has no gaps.
  bool firstClientUsed_ = false;
  uint8_t stamp_ = 1;
  uint16_t storedVersion_ = 0xffff;
  ZrBufInfoLock holder_;
  ZrClientList clients_;  // owned, or firstClient_
  // One client entry lives in the descriptor itself: most objects have a
  // single client, which then costs no allocation of its own.
  ZrClientInfo firstClient_{nullptr};
  ZrInlineList<ZrLockListEntry> locks_;     // owned
  ZrInlineList<ZrWatchListEntry> watches_;  // owned
  ZrTransObjDesc* firstVersion_ = nullptr;  // owned chain
  uint32_t listPosition_ = 0;               // the index in its ZrObjDescList
  ZrRef ref_;
  ZrLocalBucket* bucket_;  // not owned
  ZrBase* base_;           // not owned
  ZrLockEntry maxLock_;
};

// A version of the object for one transaction level of one resource.
class ZrTransObjDesc : public ZrObjDesc {
 public:
  ZrTransObjDesc(ZrTransactionResource* resource, int level, ZrObjDesc* parent, ZrObjectDesc* object);
  ~ZrTransObjDesc() override;
  // Versions come from a pool of their own: a transaction makes one for
  // each object it changes and ends them all at its commit.
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block, size_t size) noexcept;
  static void operator delete(void* block, const std::nothrow_t&) noexcept;

  int GetLevel() const override { return level_; }
  ZrObjectDesc* AsObjectDesc() override { return nullptr; }
  ZrTransObjDesc* AsTransObjDesc() override { return this; }
  ZrObjectDesc* GetObjectDesc() override { return object_; }
  ZrObjDesc* GetParent() override { return parent_; }
  int TestAccess(ZrTransactionResource* resource, unsigned short access) override;
  ZrObjDesc* MakeVersion(ZrTransactionResource* resource, int level, unsigned short access, int& result,
                         ZrClientInfo* client) override;
  ZrObjDesc* EndVersion(ZrTransactionResource* resource, int level, int mode, int& result,
                        ZrErrorDetails* details) override;
  // Takes the version back as if never made (a store withdrawn from its
  // level's queue): it leaves its object, and the transaction lock it took
  // for the object, held by nothing before it, goes. The parent.
  ZrObjDesc* Withdraw(ZrTransactionResource* resource);

  ZrTransactionResource* GetResource() const { return resource_; }
  uint16_t GetPending() const { return pending_; }
  uint8_t GetStamp() const { return stamp_; }
  ZrTransObjDesc* GetFirstChild() const { return firstChild_; }

 private:
  friend class ZrObjectDesc;
  // The new version below `parent` with a copy of its state; null and the
  // access test's error when the access is refused.
  static ZrTransObjDesc* Make(ZrTransactionResource* resource, int level, ZrObjDesc* parent, ZrObjectDesc* object,
                              unsigned short access, ZrClientInfo* client, int& result);
  int TakeTransactLocks(ZrTransactionResource* resource, uint16_t accesses);
  void Unlink();

  // The small words first: they take the room the base leaves at its end,
  // so that a version (one for every object a transaction changes) is a
  // word smaller.
  int level_;
  uint16_t pending_ = 0;  // 0x1 delete, 0x2 write
  uint8_t stamp_ = 0;
  bool tookTransactLock_ = false;  // the version's access took the object's transaction lock
  ZrTransactionResource* resource_;  // not owned
  ZrObjDesc* parent_;
  ZrObjectDesc* object_;
  ZrTransObjDesc* firstChild_ = nullptr;  // owned
  ZrTransObjDesc* next_ = nullptr;        // the next sibling, owned by the parent's chain
};

// The descriptors of one database by reference (the object id's high part
// and object number).
class ZrObjDescList {
 public:
  ZrObjDescList() = default;
  ~ZrObjDescList();

  // -2050 when absent.
  int Find(const ZrRef& ref, ZrObjectDesc*& desc) const;
  // A hint before a Find of the reference, taken without the object
  // manager's section: the processor fetches the key's slot meanwhile. The
  // table seen may be one that is being replaced; a prefetch reads nothing.
  void Prefetch(const ZrRef& ref) const {
    const Slot* slots = view_.load(std::memory_order_acquire);
    if (slots != nullptr) __builtin_prefetch(slots + HomeIn(KeyOf(ref), viewShift_.load(std::memory_order_relaxed),
                                                            viewMask_.load(std::memory_order_relaxed)));
  }
  // -2052 when the reference has a descriptor already.
  int Insert(ZrObjectDesc* desc);
  // -2050 when the descriptor is not listed; the descriptor is not deleted.
  int Remove(ZrObjectDesc* desc);
  // The n-th descriptor; -2005 past the end. Removing the n-th moves the
  // last one to its place.
  int GetAt(uint32_t n, ZrObjectDesc*& desc) const;
  uint32_t GetCount() const { return static_cast<uint32_t>(descs_.size()); }
  // -2040 when a descriptor belongs to one of the classes.
  int TestClassesInUse(const ZrClassNumberList& classes) const;
  // Every descriptor whose state word is the number gets 0x80.
  void MarkInvalidated(uint16_t storageTransaction);
  // Deletes every descriptor.
  void Clear();

 private:
  ZrObjDescList(const ZrObjDescList&) = delete;
  ZrObjDescList& operator=(const ZrObjDescList&) = delete;

  // One slot of the open-addressing table (linear probing): the key and its
  // descriptor, 16 bytes, four to a cache line. A load finds its descriptor
  // in one slot, without a node or index to follow; the descriptor keeps its
  // own index into descs_. Growing rehashes from the slots' keys and never
  // touches the descriptors.
  struct Slot {
    uint64_t key;
    ZrObjectDesc* desc;  // null for a free slot
  };
  // The table's memory starts on a cache line, so that the four slots of a
  // line of keys (see Home) lie in one line.
  // The size of a huge page.
  static const size_t kHugeTable;
  struct LineAligned {
    using value_type = Slot;
    template <typename U>
    struct rebind {
      using other = LineAligned;
    };
    LineAligned() = default;
    // A table of huge-page size or more lies on a huge page's boundary. It
    // keeps plain pages: the table of a bulk store grows by doubling, each
    // new table touched whole at once, where a fresh huge page costs
    // several times the first touch of plain pages.
    static std::align_val_t AlignmentFor(size_t count) {
      return std::align_val_t{count * sizeof(Slot) >= kHugeTable ? kHugeTable : 64};
    }
    // A table of huge-page size or more is written whole at once (blank,
    // then every entry rehashed into it): its pages are made present in one
    // call, not at a fault each.
    Slot* allocate(size_t count);
    void deallocate(Slot* slots, size_t count) { ::operator delete(slots, AlignmentFor(count)); }
    bool operator==(const LineAligned&) const { return true; }
    bool operator!=(const LineAligned&) const { return false; }
  };
  static uint64_t KeyOf(const ZrRef& ref) {
    return (static_cast<uint64_t>(ref.id.high) << 32) | static_cast<uint64_t>(ref.id.low);
  }
  // Four keys that differ only in their last two bits share one cache line
  // of slots: objects made one after the other (a bulk store) touch a new
  // line every fourth time. The line is found by the top bits of a
  // multiplicative hash of the rest, which spreads consecutive keys evenly.
  static size_t HomeIn(uint64_t key, unsigned shift, size_t mask) {
    const size_t line = static_cast<size_t>(((key >> 2) * 0x9E3779B97F4A7C15ull) >> (shift + 2));
    return ((line << 2) | static_cast<size_t>(key & 3)) & mask;
  }
  size_t Home(uint64_t key) const { return HomeIn(key, shift_, slots_.size() - 1); }
  // What Prefetch reads of the table, set whenever it is made anew.
  void Publish();
  // The key's slot, or the free slot where it would go.
  size_t SlotOf(uint64_t key) const;
  void Grow();
  void EraseSlot(size_t slot);

  std::vector<ZrObjectDesc*> descs_;  // owned
  std::vector<Slot, LineAligned> slots_;  // a power of two long, at most half full
  unsigned shift_ = 64;
  std::atomic<const Slot*> view_{nullptr};
  std::atomic<unsigned> viewShift_{64};
  std::atomic<size_t> viewMask_{0};
};

#endif
