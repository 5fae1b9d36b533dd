// Object descriptors: the access and lock tests, lock and watch counting
// per client, the strongest lock, watch notification, stamps, the versions
// of an object per transaction level and the descriptor list of a
// database. A failed lock or watch restores the descriptor's client entries
// and lists as they were before the call.
#include "zrobjdesc.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>

#include "zrmemfile.h"
#include "zrport.h"
#include "zradmin.h"
#include "zrbase.h"
#include "zrbuckl.h"
#include "zrroot.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zrerrdetail.h"
#include "zrexcept.h"
#include "zrmgr.h"
#include "zrobjcodes.h"
#include "zrobjmgrcodes.h"
#include "zrobjnote.h"
#include "zrondemand.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrstatistics.h"
#include "zrtls.h"
#include "zrtxorder.h"
#include "zrassert.h"
#include "zrblockpool.h"

namespace {

// Model bit that keeps versions from taking implicit TRANSACT locks.
const uint32_t kModelNoImplicitLocks = 0x100000;

// Lock and watch counts refuse with ERR_ZR_DESC_COUNT_LIMIT once they reach this value, while the
// hold count simply stops there. ReleaseClient leaves a hold count that stands at the limit alone,
// because the true number is no longer known by then.
const uint16_t kCountLimit = 0xffff;
// A reference count that reaches 254 is pinned: LockWatchBody adds nothing more to it and
// ReleaseClient takes nothing off. After 300 references the count reads 254, and 300 releases
// leave it there, so the entry then goes only through DeleteClient.
const uint8_t kRefLimit = 254;

bool IsTransactMode(unsigned short mode) { return mode == TRANSACT_WRITE || mode == TRANSACT_DELETE; }

// The right a lock mode needs.
unsigned short RightFor(unsigned short mode) {
  // Modes without a case fall into the strictest group. READvWRITE needs the read right and
  // TRANSACT_WRITE the write right, while TRANSACT_DELETE and EXCLUSIVE need the delete right, as
  // would a mode added later without a case here.
  switch (mode) {
    case READvDELETE:
    case READvWRITE:
      return ZR_DESC_ACCESS_READ;
    case WRITEvWRITE:
    case TRANSACT_WRITE:
      return ZR_DESC_ACCESS_WRITE;
    default:
      return ZR_DESC_ACCESS_DELETE;
  }
}

void AddDetail(ZrErrorDetails* details, int code, const ZrRef& ref) {
  // A caller that passes no collector has its detail go to the one of the running thread; where
  // that is missing too the detail is dropped, and the error code the caller returns is the only
  // report.
  if (details == nullptr) details = ZrErrorDetails::GetTLSErrorDetails();
  if (details != nullptr) details->AddErrorDetail(new (std::nothrow) ZrErrorDetail(code, ref));
}

// A null resource counts as not optimistic, so callers can ask before they have tested the
// pointer.
bool Optimistic(const ZrTransactionResource* resource) { return resource != nullptr && resource->IsOptimistic(); }

}  // namespace

// ---- ZrObjDesc

ZrObjDesc::~ZrObjDesc() { delete buffer_; }

// A reader keeps nothing but its position, so several can walk one queue at a time. The flag
// decides, not the vector: a queue that is set but empty starts with 0 and ends at the first
// GetNextSubObj.
int ZrObjDesc::InitSubObjReader(uint32_t& position) const {
  position = 0;
  return HasStateFlags(ZR_DESC_SUBOBJ_QUEUE) ? 0 : ERR_ZR_NOT_ALLOWED;
}

int ZrObjDesc::GetNextSubObj(uint32_t& position, ZrRef& ref, uint16_t& flags) const {
  // The end of the queue is reported with the same code as a queue that is not set. The size is
  // read anew at each call, so a queue that shrank between two calls ends the walk; `ref` and
  // `flags` then keep their old values.
  if (subObjects_ == nullptr || position >= subObjects_->size()) return ERR_ZR_NOT_ALLOWED;
  ref = (*subObjects_)[position].ref;
  flags = (*subObjects_)[position].flags;
  ++position;
  return 0;
}

// The vector is made at the first entry, so that a descriptor without sub-objects carries one null
// pointer only. The flag is set after the push, when the entry is really there.
void ZrObjDesc::AppendSubObj(const ZrRef& ref, uint16_t flags) {
  if (subObjects_ == nullptr) subObjects_ = std::make_unique<std::vector<ZrSubObjEntry>>();
  subObjects_->push_back({ref, flags});
  SetStateFlags(ZR_DESC_SUBOBJ_QUEUE);
}

// The caller gets the former queue back in `other`. Swapping an empty vector into a descriptor
// without one allocates nothing, yet the flag is still set: the queue then counts as known and
// empty, which InitSubObjReader tells apart from no queue.
void ZrObjDesc::SwapSubObjQueue(std::vector<ZrSubObjEntry>& other) {
  if (subObjects_ == nullptr && !other.empty()) subObjects_ = std::make_unique<std::vector<ZrSubObjEntry>>();
  if (subObjects_ != nullptr) subObjects_->swap(other);
  SetStateFlags(ZR_DESC_SUBOBJ_QUEUE);
}

// Clears the entries but keeps the vector for the next fill. With the flag gone, InitSubObjReader
// refuses, although GetSubObjQueue still returns an empty list.
void ZrObjDesc::ResetSubObjQueue() {
  if (subObjects_ != nullptr) subObjects_->clear();
  ClearStateFlags(ZR_DESC_SUBOBJ_QUEUE);
}

const std::vector<ZrSubObjEntry>& ZrObjDesc::GetSubObjQueue() const {
  // One shared empty list serves every descriptor without a queue, so callers never handle a null.
  // The reference returned for a real queue follows later changes of it and must not outlive the
  // descriptor.
  static const std::vector<ZrSubObjEntry> none;
  return subObjects_ != nullptr ? *subObjects_ : none;
}

// The descriptor owns its buffer from here on and deletes it in the destructor or at the next
// replacement. Setting the buffer already held must not delete it, hence the comparison.
// ZR_DESC_BUFFER is kept in step with the pointer, null included.
void ZrObjDesc::SetBuffer(MemFile* buffer) {
  if (buffer_ != buffer) delete buffer_;
  buffer_ = buffer;
  if (buffer_ != nullptr) SetStateFlags(ZR_DESC_BUFFER);
  else ClearStateFlags(ZR_DESC_BUFFER);
}

// Takes a deep copy of queue and buffer, so that a version can change its state without touching
// its parent's. Flags and state word are overwritten, not merged: a flag set here before the call
// is lost unless `other` has it, which is why Make sets ZR_DESC_FROM_VERSION afterwards.
void ZrObjDesc::CopyStateFrom(const ZrObjDesc& other) {
  subObjects_ = other.subObjects_ != nullptr ? std::make_unique<std::vector<ZrSubObjEntry>>(*other.subObjects_) : nullptr;
  MemFile* copy = nullptr;
  if (other.buffer_ != nullptr) copy = new (std::nothrow) MemFile(*other.buffer_);
  delete buffer_;
  buffer_ = copy;
  uint16_t flags = other.GetStateFlags();
  // The copy of the buffer may fail for lack of memory, and no error is returned. Taking the flag
  // away at least keeps it from announcing a buffer that is not there.
  if (buffer_ == nullptr) flags = static_cast<uint16_t>(flags & ~ZR_DESC_BUFFER);
  stateFlags_.store(flags, std::memory_order_relaxed);
  SetStateWord(other.GetStateWord());
}

// ---- ZrObjectDesc

// What a lock-and-watch call may have changed of a client entry.
struct ZrObjectDesc::Snapshot {
  // The counts and the stamp of an entry that existed before the call. LockWatchBody writes them
  // back when a later step fails; an entry made by the call itself is removed instead.
  uint16_t hold, watch, lock;
  uint8_t refs, stamp;
};

namespace {

// The blocks of object descriptors, taken from chunks that are never given
// back: a block freed goes onto the free list for the next descriptor. The
// chunks stay linked from the pool, so that a leak check finds them held.
// A spin flag guards the pool, as it does the lock entries' and versions'.
// Under the address sanitizer every descriptor takes the heap, so that a
// use after free stays visible.
class DescriptorPool {
 public:
  // Serves the free list first, then the unused rest of the newest chunk, and takes a new chunk
  // only when both are used up. Returns null when no chunk can be had, with the pool unchanged, so
  // that a later call can try again.
  void* Take() noexcept {
#if defined(__SANITIZE_ADDRESS__)
    return std::malloc(kBlock);
#else
    std::lock_guard<ZrSpinFlag> guard(flag_);
    if (free_ != nullptr) {
      FreeBlock* block = free_;
      free_ = block->next;
      if (free_ != nullptr) Ahead(free_);
      return block;
    }
    if (left_ == 0) {
      // Chunks of 256 blocks while the pool is small, then chunks of a
      // huge page's size on its boundary. They keep plain pages: a bulk
      // store touches each block once as it registers the object, and a
      // fresh huge page costs several times the first touch of plain pages.
      const bool huge = held_ >= zrport::kHugePageBytes;
      // With blocks of 192 bytes a small chunk is 64 + 256 * 192 = 49216 bytes and yields exactly
      // 256 blocks. The huge size equals its alignment, as aligned_alloc wants a size that is a
      // multiple of the alignment; what does not fill a whole block at its end stays unused.
      const size_t bytes = huge ? zrport::kHugePageBytes : kHeader + kPerChunk * kBlock;
      auto* chunk = static_cast<Chunk*>(huge ? std::aligned_alloc(zrport::kHugePageBytes, bytes) : std::malloc(bytes));
      if (chunk == nullptr) return nullptr;
      // A pool that outgrew its first chunk serves a bulk store, which
      // fills a further chunk block by block: its pages are made present
      // in one call, not at a fault each.
      if (held_ != 0) zrport::PopulatePages(chunk, bytes);
      chunk->previous = chunks_;
      chunks_ = chunk;
      held_ += bytes;
      next_ = reinterpret_cast<unsigned char*>(chunk) + kHeader;
      left_ = (bytes - kHeader) / kBlock;
    }
    void* block = next_;
    next_ += kBlock;
    --left_;
    if (left_ != 0) Ahead(next_);
    return block;
#endif
  }
  // The link is written into the freed block itself, so the former contents are partly gone at
  // once. The list is last in, first out: the next Take returns this very block, which is likely
  // still in the cache.
  void Give(void* block) noexcept {
#if defined(__SANITIZE_ADDRESS__)
    std::free(block);
#else
    std::lock_guard<ZrSpinFlag> guard(flag_);
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = free_;
    free_ = freed;
#endif
  }

  // Whole blocks of the descriptor's alignment.
  static constexpr size_t kBlock = (sizeof(ZrObjectDesc) + alignof(ZrObjectDesc) - 1) / alignof(ZrObjectDesc) *
                                   alignof(ZrObjectDesc);

 private:
  // The block the next Take hands out is fetched meanwhile: a new
  // descriptor is written whole at once, and a freed block's link is read.
  static void Ahead(const void* block) noexcept {
    // Steps by cache lines and then touches the last byte, since a block need not start on a line.
    // A block of 192 bytes that starts 32 bytes into a line spans four lines: offsets 0, 64 and
    // 128 reach three, and offset 191 the fourth.
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (size_t at = 0; at < kBlock; at += 64) __builtin_prefetch(bytes + at, 1);
    __builtin_prefetch(bytes + kBlock - 1, 1);
  }

  static const size_t kPerChunk = 256;
  struct FreeBlock {
    FreeBlock* next;
  };
  // The start of a chunk; its blocks follow from kHeader on.
  struct Chunk {
    Chunk* previous;
  };
  // A cache line: in a chunk on a huge page's boundary, descriptors of whole lines
  // (192 bytes) then lie on their lines, three to each.
  static constexpr size_t kHeader = 64;
  static_assert(sizeof(Chunk) <= kHeader, "the chunk's link fits before its blocks");
  // Small chunks come from malloc, which promises max_align_t and no more. A descriptor with a
  // stricter alignment would be misplaced in them, so the build stops here instead.
  static_assert(alignof(ZrObjectDesc) <= alignof(std::max_align_t), "descriptor blocks are max-aligned");

  ZrSpinFlag flag_;
  FreeBlock* free_ = nullptr;
  Chunk* chunks_ = nullptr;
  size_t held_ = 0;  // bytes of all chunks
  // The unused rest of the newest chunk: `next_` is its first block and `left_` the number of
  // blocks. A new chunk is taken only at `left_` 0, so an older chunk never has blocks that were
  // not handed out yet.
  unsigned char* next_ = nullptr;
  size_t left_ = 0;
};

// Never destroyed: descriptors of bases that outlive static destruction
// still give their blocks back.
DescriptorPool& Pool() {
  static DescriptorPool* pool = new DescriptorPool();
  return *pool;
}

}  // namespace

void* ZrObjectDesc::operator new(size_t size) { return ZrPoolNewOrThrow<sizeof(ZrObjectDesc)>(Pool(), size); }

void* ZrObjectDesc::operator new(size_t size, const std::nothrow_t&) noexcept {
  return ZrPoolNew<sizeof(ZrObjectDesc)>(Pool(), size);
}

void ZrObjectDesc::operator delete(void* block, size_t size) noexcept {
  ZrPoolDelete<sizeof(ZrObjectDesc)>(Pool(), block, size);
}

// The language calls this form when a constructor throws within a nothrow new expression. It is
// given no size, so it passes on that of the class.
void ZrObjectDesc::operator delete(void* block, const std::nothrow_t&) noexcept {
  operator delete(block, sizeof(ZrObjectDesc));
}

ZrObjectDesc::ZrObjectDesc(const ZrRef& ref, ZrLocalBucket* bucket, ZrBase* base)
    : ref_(ref), bucket_(bucket), base_(base) {
  EmptyMaxLock();
  Statistics()->IncObjDescs();
}

ZrObjectDesc::~ZrObjectDesc() {
  Statistics()->DecObjDescs();
  // Client entries go through FreeClient, as one of them may be the entry embedded in the
  // descriptor, which must not be deleted. Locks, watches and versions are owned outright; each
  // version deletes its nested ones in its own destructor.
  for (ZrClientInfo* client : clients_) FreeClient(client);
  for (ZrWatchListEntry* watch : watches_) delete watch;
  for (ZrLockListEntry* lock : locks_) delete lock;
  while (firstVersion_ != nullptr) {
    ZrTransObjDesc* version = firstVersion_;
    firstVersion_ = version->next_;
    delete version;
  }
}

// Brings the summary into the state that stands for no lock. The methods that take locks away call
// it when the list runs empty, since a summary left behind would go on naming an owner and a mode
// that nobody holds.
void ZrObjectDesc::EmptyMaxLock() {
  maxLock_.owner = nullptr;
  maxLock_.mode = NONE;
  maxLock_.user = 0;
  maxLock_.userLock = 253;
}

// Gives -3 whenever there is no user to speak of: no base, no administration, authorization
// switched off, or a failed query. TakeTransactLocks makes its locks with the same -3, so the
// value has to stay the same in both places.
int16_t ZrObjectDesc::CurrentUser() const {
  ZrAdmin* admin = base_ != nullptr ? base_->GetAdmin() : nullptr;
  if (admin == nullptr || admin->AuthorizationEnabled() == 0) return -3;
  short id = -3;
  if (base_->GetCurrentUser(id) < 0) return -3;
  return id;
}

// Entries are matched by the address of the resource, and a null resource finds the entry that was
// made for null. The pointer returned is valid until the entry is removed; Unlock, Unwatch and
// ReleaseClient may do that once its counts are gone.
ZrClientInfo* ZrObjectDesc::FindClient(const ZrTransactionResource* resource, uint32_t* position) const {
  for (uint32_t i = 0; i < clients_.size(); ++i) {
    if (clients_[i]->resource != resource) continue;
    if (position != nullptr) *position = i;
    return clients_[i];
  }
  return nullptr;
}

ZrClientInfo* ZrObjectDesc::AddClient(ZrTransactionResource* resource) {
  ZrClientInfo* client = nullptr;
  // The first client uses the entry inside the descriptor, which spares an allocation for an
  // object with a single client. `firstClientUsed_` says whether that entry is taken, not whether
  // it stands first in the list: after it is freed, a later client may take it while others are
  // listed before it.
  if (!firstClientUsed_) {
    firstClient_ = ZrClientInfo(resource);
    firstClientUsed_ = true;
    client = &firstClient_;
  } else {
    client = new (std::nothrow) ZrClientInfo(resource);
    if (client == nullptr) return nullptr;
  }
  // A resource without a transaction gets all three rights at once if it is the first client or if
  // versions exist. Other entries start without this grant, and CheckRights lets them pass as long
  // as `rightsSet` is false.
  if (resource != nullptr && resource->GetTransaction() == nullptr && (firstVersion_ != nullptr || clients_.empty())) {
    client->rights = ZR_DESC_ACCESS_DELETE | ZR_DESC_ACCESS_WRITE | ZR_DESC_ACCESS_READ;
    client->rightsSet = true;
  }
  // The list may fail to grow. FreeClient then deletes the entry or marks the embedded one free
  // again, so the descriptor is as it was before the call.
  if (!clients_.push_back(client)) {
    FreeClient(client);
    return nullptr;
  }
  return client;
}

void ZrObjectDesc::FreeClient(ZrClientInfo* client) {
  if (client == &firstClient_) firstClientUsed_ = false;
  else delete client;
}

// The entry leaves the list before it is freed, so that the list never holds a dead pointer. An
// entry that is not listed is left alone.
void ZrObjectDesc::RemoveClient(ZrClientInfo* client) {
  auto found = std::find(clients_.begin(), clients_.end(), client);
  if (found == clients_.end()) return;
  clients_.erase(found);
  FreeClient(client);
}

void ZrObjectDesc::RemoveClientIfEmpty(ZrClientInfo* client) {
  if (client != nullptr && client->IsEmpty()) RemoveClient(client);
}

// Gives the object a new stamp and, with a client, makes that client the one that has seen it; all
// others are now behind. After 255 the numbering starts again: every entry is set to 0 and the
// object to 1, so that no old stamp can equal a new one by chance. For this the value 0 must stay
// free to mean "no stamp".
void ZrObjectDesc::StampClient(ZrClientInfo* client) {
  if (stamp_ == 255) {
    for (ZrClientInfo* each : clients_) each->stamp = 0;
    stamp_ = 1;
  } else {
    ++stamp_;
  }
  if (client != nullptr) client->stamp = stamp_;
}

// Returns 1 when the thread held the descriptor before the call. No nesting is counted, and
// Release clears the holder at once, so a caller that got 1 and still releases would end the outer
// hold as well.
int ZrObjectDesc::Occupy(ZrTLS* thread, int wait) {
  if (thread == nullptr) thread = ZrTLSMine();
  if (holder_.IsOwnedBy(thread) != 0) return 1;
  return holder_.TryEnter(thread, wait);
}

void ZrObjectDesc::Release(ZrTLS* thread) {
  if (thread == nullptr) thread = ZrTLSMine();
  // Only the owning thread can release; a call from another thread does nothing and reports
  // nothing.
  if (holder_.IsOwnedBy(thread) != 0) holder_.Clear();
}

ZrObjDesc* ZrObjectDesc::GetCurrentVersion(ZrTransactionResource* resource) {
  // Without a version of this resource the object itself is the current one. Otherwise the search
  // goes down the first children, since MakeVersion puts a new nested version at the head: with
  // versions of levels 1, 2 and 3 it ends at level 3. Versions of other resources are passed over.
  ZrObjDesc* newest = this;
  for (ZrTransObjDesc* version = firstVersion_; version != nullptr; version = version->next_) {
    if (version->resource_ != resource) continue;
    ZrTransObjDesc* deepest = version;
    while (deepest->firstChild_ != nullptr) deepest = deepest->firstChild_;
    newest = deepest;
  }
  return newest;
}

bool ZrObjectDesc::ExclusiveAllowed(const ZrTransaction* owner) const {
  // Any version refuses EXCLUSIVE, even one of the requester. With one client left, that client
  // must belong to the transaction of `owner`; an entry without a resource belongs to nobody and
  // refuses too.
  if (firstVersion_ != nullptr || clients_.size() > 1) return false;
  if (clients_.empty()) return true;
  const ZrTransactionResource* only = clients_[0]->resource;
  return only != nullptr && only->GetTransaction() == owner;
}

int ZrObjectDesc::TestAccess(ZrTransactionResource* resource, unsigned short access) {
  int result = 0;
  // A deleted object still admits an access that asks for writing alone, which lets it be stored
  // anew. An object marked by MarkInvalidated is not tested for deletion here at all.
  if ((GetStateFlags() & (ZR_DESC_DELETED | ZR_DESC_INVALIDATED)) == ZR_DESC_DELETED &&
      (access & (ZR_DESC_ACCESS_DELETE | ZR_DESC_ACCESS_READ)) != 0) {
    result = ERR_ZR_DELETED_OBJECT;
  } else if (!locks_.empty()) {
    const int16_t user = CurrentUser();
    const ZrTransaction* owner = resource != nullptr ? resource->GetTransaction() : nullptr;
    // The summary of the strongest lock often decides alone: negative is a conflict, positive lets
    // the access pass without a look at the list. Only at 0 is each lock asked, and the first that
    // conflicts ends the search.
    const int summary = maxLock_.IsCompatible(access, owner, user);
    if (summary < 0) {
      result = ERR_ZR_DESC_ACCESS_CONFLICT;
    } else if (summary == 0) {
      for (const ZrLockListEntry* lock : locks_) {
        if (lock->IsCompatible(access, owner, user) >= 0) continue;
        result = ERR_ZR_DESC_ACCESS_CONFLICT;
        break;
      }
    }
  }
  // An optimistic write or delete within a transaction level is let through in spite of locks or
  // deletion. The conflict is not forgotten but put off: EndVersion compares the stamps and tests
  // the access again when the outermost version ends. A pure read gets no such delay.
  if (result < 0 && Optimistic(resource) && (access & (ZR_DESC_ACCESS_DELETE | ZR_DESC_ACCESS_WRITE)) != 0 &&
      resource->GetLevel() > 0)
    result = 0;
  return result;
}

// Rights matter only where the resource asks for authorization; deletion is tested before that,
// for everyone. An entry just created, or one without rights on record, passes. Otherwise all bits
// asked for must be there, so a request for read and write fails with read alone.
int ZrObjectDesc::CheckRights(ZrTransactionResource* resource, unsigned short access, ZrClientInfo* client,
                              bool created) {
  if (HasStateFlags(ZR_DESC_DELETED) && (access & (ZR_DESC_ACCESS_DELETE | ZR_DESC_ACCESS_READ)) != 0)
    return ERR_ZR_DELETED_OBJECT;
  if (resource == nullptr || resource->NeedsAuthorization() == 0) return 0;
  if (client == nullptr) return ERR_ZR_NO_CLIENT_ENTRY;
  if (created) return 0;
  if (!client->rightsSet) return 0;
  return (client->rights & access) == access ? 0 : ERR_ZR_NO_RIGHT;
}

ZrLockListEntry* ZrObjectDesc::FindIdenticalLock(const ZrLockDesc& lock, uint32_t* position) const {
  for (uint32_t i = 0; i < locks_.size(); ++i) {
    if (!locks_[i]->IsIdentical(lock)) continue;
    if (position != nullptr) *position = i;
    return locks_[i];
  }
  return nullptr;
}

ZrWatchListEntry* ZrObjectDesc::FindEqualWatch(const ZrWatchDesc& watch, uint32_t* position) const {
  for (uint32_t i = 0; i < watches_.size(); ++i) {
    if (!watches_[i]->IsEqual(watch)) continue;
    if (position != nullptr) *position = i;
    return watches_[i];
  }
  return nullptr;
}

// Only asks and changes nothing. AddLock makes the owner comparisons again for itself, so an
// answer of 0 here reserves nothing if other calls come between.
int ZrObjectDesc::CheckLock(const ZrLockDesc& lock) {
  // 1. EXCLUSIVE: no version, no second client, the only client the requester's.
  if (lock.mode == EXCLUSIVE && !ExclusiveAllowed(lock.owner)) return ERR_ZR_DESC_ACCESS_CONFLICT;
  // 2. Nothing held.
  if (locks_.empty()) return 0;
  // 3. The strongest lock.
  const int summary = maxLock_.CompareOwner(lock);
  if (summary < 0) return ERR_ZR_DESC_LOCK_CONFLICT;
  // 4. An identical lock; with an undecided summary every lock decides.
  if (FindIdenticalLock(lock) != nullptr) return 0;
  if (summary == 0)
    for (const ZrLockListEntry* held : locks_)
      if (held->CompareOwner(lock) < 0) return ERR_ZR_DESC_LOCK_CONFLICT;
  return 0;
}

void ZrObjectDesc::ResetMaxLock() {
  EmptyMaxLock();
  const ZrLockListEntry* strongest = nullptr;
  // The comparison is by the numeric value of the mode, so the order of the mode constants is the
  // order of strength. Among equal modes the lock listed first stays in the summary.
  for (const ZrLockListEntry* lock : locks_)
    if (strongest == nullptr || lock->mode > strongest->mode) strongest = lock;
  if (strongest == nullptr) return;
  maxLock_.owner = strongest->owner;
  maxLock_.mode = strongest->mode;
  maxLock_.user = strongest->user;
  maxLock_.userLock = strongest->userLock;
}

namespace {

// One more lock of the client's resource on the descriptor of `ref`; the
// first one tells the resource that its release has to visit it.
void CountLock(ZrClientInfo* client, const ZrRef& ref) {
  if (client->lockCount++ == 0 && client->resource != nullptr) client->resource->NoteCountedLock(ref);
}

}  // namespace

// Returns 0 for a new entry, WRN_ZR_HELD_AGAIN when an identical lock was counted once more, and
// WRN_ZR_ALREADY_HELD when no count was raised. LockWatchBody relies on the difference to take the
// right step back. The strongest lock is not updated here; that is left to the caller.
int ZrObjectDesc::AddLock(const ZrLockDesc& lock, ZrObjDesc* module, ZrTransactionResource* resource,
                          ZrClientInfo* client) {
  if (resource != nullptr && resource->MatchesOpenAccessMode() == 0) return ERR_ZR_NO_PERMISSION;
  const int summary = locks_.empty() ? 1 : maxLock_.CompareOwner(lock);
  if (summary < 0) return ERR_ZR_DESC_LOCK_CONFLICT;
  if (ZrLockListEntry* identical = FindIdenticalLock(lock)) {
    // A lock taken for a module is kept by its list of dependents, not by a count. Asking twice
    // for the same module thus adds nothing, and DelLock takes the module off the same list.
    if (module != nullptr) {
      if (identical->HasDependent(module) == 0 && identical->InsertDependent(module) < 0) return ERR_ZR_OUT_OF_MEMORY;
      return WRN_ZR_ALREADY_HELD;
    }
    // TRANSACT locks and models without counting hold a lock once, however often it is asked for,
    // so a single release ends it. All others need as many releases as requests.
    if (IsTransactMode(lock.mode) ||
        (resource != nullptr && (resource->GetModelFlags() & ZR_MODEL_NO_LOCK_COUNTING) != 0))
      return WRN_ZR_ALREADY_HELD;
    if (client != nullptr) {
      if (client->lockCount >= kCountLimit) return ERR_ZR_DESC_COUNT_LIMIT;
      CountLock(client, GetRef());
    }
    identical->Hold();
    return WRN_ZR_HELD_AGAIN;
  }
  // The summary could not decide, so each lock held is compared. This comes before anything is
  // allocated or recorded, which leaves nothing to undo on a conflict.
  if (summary == 0)
    for (const ZrLockListEntry* held : locks_)
      if (held->CompareOwner(lock) < 0) return ERR_ZR_DESC_LOCK_CONFLICT;
  if (client != nullptr && client->lockCount >= kCountLimit) return ERR_ZR_DESC_COUNT_LIMIT;
  auto* entry = new (std::nothrow) ZrLockListEntry(lock);
  if (entry == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  if (module != nullptr && entry->InsertDependent(module) < 0) {
    delete entry;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  // The bucket counts the lock for its owner; a class lock of another
  // owner refuses it (-2042).
  const int recorded = bucket_ != nullptr ? bucket_->AddObjLock(lock) : 0;
  if (recorded < 0) {
    delete entry;
    return recorded;
  }
  // The bucket has recorded the lock already, so a list that cannot grow must take that record
  // back. The client is counted last, when nothing can fail any more.
  if (!locks_.push_back(entry)) {
    if (bucket_ != nullptr) bucket_->DelObjLock(lock);
    delete entry;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  if (client != nullptr) CountLock(client, GetRef());
  return 0;
}

void ZrObjectDesc::DropLockEntry(ZrLockListEntry* entry) {
  // The bucket reads the entry to find its record, so it must be told before the entry is deleted.
  // The caller has taken the entry off the list already.
  if (bucket_ != nullptr) bucket_->DelObjLock(*entry);
  delete entry;
}

// Returns 0 only when the entry is really gone. WRN_ZR_HELD_AGAIN means that the count went down
// by one, WRN_ZR_ALREADY_HELD that the lock stays for other dependents or because this object is
// its own target. Unlock lowers the client's count in the first two cases only.
int ZrObjectDesc::DelLock(const ZrLockDesc& lock, ZrObjDesc* module, int flag) {
  uint32_t position = 0;
  ZrLockListEntry* entry = FindIdenticalLock(lock, &position);
  if (entry == nullptr) return ERR_ZR_DESC_NOT_LOCKED;
  if (module == nullptr && entry->count > 1) {
    entry->Drop();
    return WRN_ZR_HELD_AGAIN;
  }
  // With a flag other than 0 the dependents are not asked, and the entry goes even if modules
  // still depend on it.
  if (module != nullptr && flag == 0) {
    entry->RemoveDependent(module);
    if (entry->HasDependents() != 0 || entry->target == this) return WRN_ZR_ALREADY_HELD;
  }
  locks_.erase(locks_.begin() + position);
  DropLockEntry(entry);
  return 0;
}

int ZrObjectDesc::AddWatch(const ZrWatchDesc& watch, ZrObjDesc* module, ZrTransactionResource* resource,
                           ZrClientInfo* client) {
  // Watches follow the same scheme as locks, with the same two warnings, but an equal watch is
  // enough, there is no conflict between owners, and the bucket is not told.
  if (ZrWatchListEntry* equal = FindEqualWatch(watch)) {
    if (module != nullptr) {
      if (equal->HasDependent(module) == 0 && equal->InsertDependent(module) < 0) return ERR_ZR_OUT_OF_MEMORY;
      return WRN_ZR_ALREADY_HELD;
    }
    if (resource != nullptr && (resource->GetModelFlags() & ZR_MODEL_NO_LOCK_COUNTING) != 0)
      return WRN_ZR_ALREADY_HELD;
    if (client != nullptr) {
      if (client->watchCount >= kCountLimit) return ERR_ZR_DESC_COUNT_LIMIT;
      ++client->watchCount;
    }
    equal->Hold();
    return WRN_ZR_HELD_AGAIN;
  }
  if (client != nullptr && client->watchCount >= kCountLimit) return ERR_ZR_DESC_COUNT_LIMIT;
  auto* entry = new (std::nothrow) ZrWatchListEntry(watch);
  if (entry == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  if (module != nullptr && entry->InsertDependent(module) < 0) {
    delete entry;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  if (!watches_.push_back(entry)) {
    delete entry;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  if (client != nullptr) ++client->watchCount;
  return 0;
}

int ZrObjectDesc::DelWatch(const ZrWatchDesc& watch, ZrObjDesc* module, int flag) {
  uint32_t position = 0;
  ZrWatchListEntry* entry = FindEqualWatch(watch, &position);
  if (entry == nullptr) return ERR_ZR_DESC_NOT_WATCHED;
  if (module == nullptr && entry->count > 1) {
    entry->Drop();
    return WRN_ZR_HELD_AGAIN;
  }
  if (module != nullptr && flag == 0) {
    entry->RemoveDependent(module);
    // A watch set on this very object outlives its last dependent; only one that was spread here
    // from another object goes with it.
    if (entry->HasDependents() != 0 || (watch.watched == ref_) != 0) return WRN_ZR_ALREADY_HELD;
  }
  watches_.erase(watches_.begin() + position);
  delete entry;
  return 0;
}

void ZrObjectDesc::ReportAction(unsigned long action, int depth, unsigned short lockMode) {
  // The bucket's object-action trace and class watches join with the
  // bucket lock tables; the object's own watchers hear it here.
  if (!watches_.empty()) NotifyWatchers(action, nullptr, nullptr, depth, lockMode);
}

int ZrObjectDesc::LockWatch(ZrTransactionResource* resource, ZrLockDesc*& lock, ZrWatchDesc*& watch,
                            unsigned short access, unsigned short hold, unsigned short countReference,
                            unsigned short takeStamp, ZrObjDesc* module, ZrClientInfo*& client) {
  return LockWatchBody(resource, lock, watch, access, hold, countReference, takeStamp, module, client, true);
}

int ZrObjectDesc::LockWatchNoTest(ZrTransactionResource* resource, ZrLockDesc*& lock, ZrWatchDesc*& watch,
                                  ZrObjDesc* module) {
  // Skips access test, rights, model defaults, references and stamps, and only enters what it is
  // given. TakeTransactLocks uses it because the version has already tested the access. The client
  // entry may still be created by the call, but it is not handed back.
  ZrClientInfo* client = nullptr;
  return LockWatchBody(resource, lock, watch, 0, 0, 0, 0, module, client, false);
}

// Tells whether LockWatchNoTest would end in WRN_ZR_ALREADY_HELD, and so spares the whole call.
// Whatever AddLock could refuse, such as the count limit, the open mode or a conflicting summary,
// gives false here, so that the full path runs and reports the error.
bool ZrObjectDesc::HoldsTransactLock(ZrTransactionResource* resource, const ZrLockDesc& lock) const {
  if (resource == nullptr || !IsTransactMode(lock.mode) || locks_.empty()) return false;
  const ZrClientInfo* entry = FindClient(resource);
  if (entry == nullptr || entry->lockCount >= kCountLimit) return false;
  if (resource->MatchesOpenAccessMode() == 0 || maxLock_.CompareOwner(lock) < 0) return false;
  return FindIdenticalLock(lock) != nullptr;
}

int ZrObjectDesc::LockWatchBody(ZrTransactionResource* resource, ZrLockDesc*& lock, ZrWatchDesc*& watch,
                                unsigned short access, unsigned short hold, unsigned short countReference,
                                unsigned short takeStamp, ZrObjDesc* module, ZrClientInfo*& client, bool tests) {
  client = nullptr;
  const bool optimistic = Optimistic(resource);
  // A registration with neither lock, watch, hold nor reference, and no
  // stamp check to make, comes to the access test, the client entry and
  // the stamp it asks for; the store of each object registers so.
  if (tests && lock == nullptr && watch == nullptr && hold == 0 && countReference == 0 &&
      (access & ZR_DESC_ACCESS_CHECK) == 0 &&
      !(optimistic && (access & (ZR_DESC_ACCESS_DELETE | ZR_DESC_ACCESS_WRITE)) != 0)) {
    // The test comes first, so a refused access leaves no client entry behind. A warning for
    // earlier references is returned just as on the full path.
    const int tested = TestAccess(resource, access);
    if (tested < 0) return tested;
    ZrClientInfo* entry = FindClient(resource);
    if (entry == nullptr && (entry = AddClient(resource)) == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    const int result = entry->refCount > 0 ? WRN_ZR_HAD_REFERENCES : 0;
    if (takeStamp != 0) entry->stamp = stamp_;
    client = entry;
    return result;
  }
  // From here on `lock` and `watch` are both input and output. On success a pointer set to null
  // tells the caller that the request was already covered and need not be spread to further
  // objects; on an error `client` stays null except after a stamp conflict of an entry that
  // existed before.
  ZrTransaction* owner = resource != nullptr ? resource->GetTransaction() : nullptr;
  // 1. No UPDATE watch in an optimistic transaction.
  if (tests && watch != nullptr && watch->mode == 0x3 && optimistic) return ERR_ZR_DESC_UPDATE_WATCH;
  // 2. The target, and what EXCLUSIVE needs.
  if (lock != nullptr && lock->target == nullptr) lock->target = this;
  if (lock != nullptr && lock->mode == EXCLUSIVE && !ExclusiveAllowed(lock->owner)) return ERR_ZR_DESC_ACCESS_CONFLICT;
  // 3. The access test.
  if (tests) {
    const int tested = TestAccess(resource, access);
    if (tested < 0) return tested;
  }
  // 4. The model's lock and watch stand in for missing ones.
  ZrLockDesc* useLock = lock;
  // The pointers in use are kept apart from the caller's. The model's lock and watch may then be
  // entered without the caller learning of them, and the later comparison of the two shows whose
  // request it was.
  ZrWatchDesc* useWatch = watch;
  // Made only when the model stands in: most calls have neither.
  std::optional<ZrLockDesc> modelLock;
  std::optional<ZrWatchDesc> modelWatch;
  ZrTransactionModelDesc* model = resource != nullptr ? resource->GetTransactionModel() : nullptr;
  if (tests && countReference != 0 && model != nullptr) {
    if (useLock == nullptr && model->hasLock) {
      // The model's owner comes first and the resource's transaction stands in for it.
      // ReleaseClient builds the same lock and watch from the same choice when the last reference
      // goes; if the two ever differed, it would not find what was entered here.
      modelLock.emplace(model->lock, model->owner != nullptr ? model->owner : owner, model->lockUser);
      modelLock->target = this;
      useLock = &*modelLock;
    }
    if (useWatch == nullptr && model->hasWatch) {
      modelWatch.emplace(model->watch, model->owner != nullptr ? model->owner : owner);
      useWatch = &*modelWatch;
    }
  }
  // 5. The client entry.
  ZrClientInfo* entry = FindClient(resource);
  const bool created = entry == nullptr;
  if (created) {
    entry = AddClient(resource);
    if (entry == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  } else if ((useLock != nullptr && entry->lockCount >= kCountLimit) ||
             (useWatch != nullptr && entry->watchCount >= kCountLimit)) {
    return ERR_ZR_DESC_COUNT_LIMIT;
  }
  // Taken before any count is raised. All steps that can fail from here on end through `undo`,
  // which returns the error it is given so that it can stand in a return statement.
  const Snapshot before{entry->holdCount, entry->watchCount, entry->lockCount, entry->refCount, entry->stamp};
  auto undo = [&](int error) {
    if (created) {
      RemoveClient(entry);
    } else {
      entry->holdCount = before.hold;
      entry->watchCount = before.watch;
      entry->lockCount = before.lock;
      entry->refCount = before.refs;
      entry->stamp = before.stamp;
    }
    return error;
  };
  // 6. The hold count.
  if (hold != 0 && entry->holdCount < kCountLimit) ++entry->holdCount;
  // 7. The consistency check.
  bool keepStamp = false;
  const bool writes = (access & (ZR_DESC_ACCESS_DELETE | ZR_DESC_ACCESS_WRITE)) != 0;
  if (tests && ((access & ZR_DESC_ACCESS_CHECK) != 0 || (optimistic && writes)) && (!created || !writes) &&
      resource != nullptr && resource->GetLevel() == 0) {
    // The client's stamp shows which state of the object it saw. If it saw 4 and another client
    // has since committed, the object stands at 5 and the call ends in a conflict. A delete by a
    // client without references is let through, as it never claimed to know the contents.
    if (entry->stamp != stamp_ && !(entry->refCount == 0 && (access & ZR_DESC_ACCESS_DELETE) != 0)) {
      if (!((access & ZR_DESC_ACCESS_DELETE) != 0 && resource->IsReadConsistentObject(ref_) != 0))
        AddDetail(nullptr, ERR_ZR_OPTIMISTIC_CONFLICT, ref_);
      // For an entry made by this call, `undo` has freed it, so it must not be handed out. An
      // older entry is returned along with the error.
      undo(0);
      client = created ? nullptr : entry;
      return ERR_ZR_OPTIMISTIC_CONFLICT;
    }
    keepStamp = true;
  }
  // At an open level an optimistic write is checked when its version ends
  // at the outermost commit, against the stamp the client saw when it
  // loaded the object: the write does not see the object anew.
  if (tests && optimistic && writes && !created && resource != nullptr && resource->GetLevel() > 0)
    keepStamp = true;
  // 8. The lock.
  int lockResult = 0;
  ZrLockListEntry* added = nullptr;
  if (useLock != nullptr) {
    if (tests) {
      // Rights are asked before the lock is entered, so a refusal has only the client entry to
      // restore.
      const int rights = CheckRights(resource, RightFor(useLock->mode), entry, created);
      if (rights < 0) return undo(rights);
    }
    lockResult = AddLock(*useLock, module, resource, entry);
    if (lockResult < 0) return undo(lockResult);
    // AddLock returns no pointer, so the entry is looked up again. Step 11 needs it to take the
    // lock back when the watch fails.
    added = FindIdenticalLock(*useLock);
  }
  // 9. References and the stamp.
  int result = before.refs > 0 ? WRN_ZR_HAD_REFERENCES : 0;
  if (tests && countReference != 0 && entry->refCount < kRefLimit) ++entry->refCount;
  // Taking the present stamp says that the client has now seen the object. After a consistency
  // check this is left out: the stamps are equal there anyway, or the check still lies ahead in
  // EndVersion and would be lost.
  if (tests && !keepStamp && (countReference != 0 || takeStamp != 0)) {
    entry->stamp = stamp_;
    // A new entry in an optimistic transaction may meet a version its resource already has. The
    // client then sees the version and not the object, so it gets the stamp the version was made
    // with.
    if (created && optimistic && countReference != 0) {
      ZrObjDesc* current = GetCurrentVersion(resource);
      if (ZrTransObjDesc* version = current->AsTransObjDesc()) entry->stamp = version->GetStamp();
    }
  }
  // 10. The strongest lock and the LOCK action.
  if (useLock != nullptr && (lockResult == 0 || lockResult == WRN_ZR_HELD_AGAIN)) {
    // The summary is worked out again only if it can have changed: with the first lock or with a
    // mode above the present strongest. A held READ lock that is counted once more beside a
    // stronger one leaves it alone.
    if (locks_.size() == 1 || useLock->mode > maxLock_.mode) ResetMaxLock();
    if (lockResult == 0) ReportAction(0x10, useLock->depth, useLock->mode);
  }
  // 11. The watch; a failure takes the lock back as well.
  int watchResult = 0;
  if (useWatch != nullptr) {
    watchResult = AddWatch(*useWatch, module, resource, entry);
    if (watchResult < 0) {
      if (added != nullptr) {
        // The way back follows what AddLock did: one count less, the whole entry removed, or only
        // the module taken off. The client's counts need no care here, as `undo` restores them
        // afterwards. Reset of the strongest lock is needed only where an entry left the list.
        if (lockResult == WRN_ZR_HELD_AGAIN) {
          added->Drop();
        } else if (lockResult == 0) {
          locks_.erase(std::find(locks_.begin(), locks_.end(), added));
          DropLockEntry(added);
          ResetMaxLock();
        } else if (module != nullptr) {
          added->RemoveDependent(module);
        }
      }
      return undo(watchResult);
    }
    // Only the caller's own watch is set to null. If the model's was used, `watch` is null already
    // and nothing changes.
    if (useWatch == watch && (watchResult == WRN_ZR_ALREADY_HELD || watchResult == WRN_ZR_HELD_AGAIN))
      watch = nullptr;
  }
  // 12. A lock that needs no further spreading.
  if (useLock == lock && (lockResult == WRN_ZR_ALREADY_HELD || lockResult == WRN_ZR_HELD_AGAIN)) lock = nullptr;
  client = entry;
  // One number has to report three things, so the lock's warning comes before the watch's, and the
  // note about earlier references is returned only if neither has one.
  if (lockResult > 0) return lockResult;
  if (watchResult > 0) return watchResult;
  return result;
}

// `lock` is read again after DelLock may have deleted the entry, for the mode and for the report.
// It therefore has to be a description of the caller's own and not a reference to the listed
// entry.
int ZrObjectDesc::Unlock(ZrTransactionResource* resource, const ZrLockDesc& lock, ZrObjDesc* module, int flag) {
  const int result = DelLock(lock, module, flag);
  if (result < 0) return result;
  ZrClientInfo* client = FindClient(resource);
  if (client != nullptr && result != WRN_ZR_ALREADY_HELD) {
    // The count is lowered for a dropped count as well as for a removed entry, matching the one
    // added for each by AddLock. When it was the client's last tie to the object, the entry goes
    // too.
    if (client->lockCount > 0) --client->lockCount;
    RemoveClientIfEmpty(client);
  }
  if (locks_.empty()) EmptyMaxLock();
  else if (lock.mode == maxLock_.mode) ResetMaxLock();
  if (result == 0) ReportAction(0x20, lock.depth, lock.mode);
  return result;
}

int ZrObjectDesc::Unwatch(ZrTransactionResource* resource, const ZrWatchDesc& watch, ZrObjDesc* module, int flag) {
  const int result = DelWatch(watch, module, flag);
  if (result < 0) return result;
  ZrClientInfo* client = FindClient(resource);
  if (client != nullptr && result != WRN_ZR_ALREADY_HELD) {
    if (client->watchCount > 0) --client->watchCount;
    RemoveClientIfEmpty(client);
  }
  return result;
}

// While references are left, the model's lock and watch stay. When the last one goes, both are
// taken back through Unwatch and Unlock, either of which may free the client entry; `client` must
// not be used after them, so the entry is searched again at the end.
int ZrObjectDesc::ReleaseClient(ZrTransactionResource* resource, unsigned short hold, unsigned short reference) {
  ZrClientInfo* client = FindClient(resource);
  if (client == nullptr) return ERR_ZR_NO_CLIENT_ENTRY;
  if (reference != 0 && client->refCount > 0 && client->refCount < kRefLimit) --client->refCount;
  if (hold != 0 && client->holdCount > 0 && client->holdCount < kCountLimit) --client->holdCount;
  if (reference != 0) {
    if (client->refCount > 0) return 0;
    ZrTransactionModelDesc* model = resource != nullptr ? resource->GetTransactionModel() : nullptr;
    if (model != nullptr && (model->hasLock || model->hasWatch)) {
      ZrTransaction* owner = model->owner != nullptr ? model->owner : resource->GetTransaction();
      if (model->hasWatch) Unwatch(resource, ZrWatchDesc(model->watch, owner), nullptr, 0);
      if (model->hasLock) {
        ZrLockDesc lock(model->lock, owner, model->lockUser);
        lock.target = this;
        Unlock(resource, lock, nullptr, 0);
      }
      // The model's lock may have gone at the end of the outermost level
      // already; an entry left with nothing goes all the same.
      RemoveClientIfEmpty(FindClient(resource));
      return 0;
    }
  }
  RemoveClientIfEmpty(client);
  return 0;
}

void ZrObjectDesc::RemoveOwnerLocks(ZrTransaction* owner) {
  // Worked out before the loop, while the summary still describes the locks as they were. If the
  // owner did not hold the strongest lock, removing his others cannot change it and the search
  // over the list is spared.
  bool heldSummary = maxLock_.owner == owner || (maxLock_.userLock == 1 && maxLock_.user == CurrentUser());
  for (size_t i = 0; i < locks_.size();) {
    ZrLockListEntry* lock = locks_[i];
    if (lock->owner != owner) {
      ++i;
      continue;
    }
    locks_.erase(locks_.begin() + static_cast<std::ptrdiff_t>(i));
    // The report reads the entry, so it comes before DropLockEntry deletes it. The entry is off
    // the list by then, and the index stays where it is, since the next lock has moved into its
    // place.
    ReportAction(0x20, lock->depth, lock->mode);
    DropLockEntry(lock);
  }
  if (locks_.empty()) EmptyMaxLock();
  else if (heldSummary) ResetMaxLock();
}

void ZrObjectDesc::RemoveOwnerWatches(ZrTransaction* owner) {
  for (size_t i = 0; i < watches_.size();) {
    if (watches_[i]->owner != owner) {
      ++i;
      continue;
    }
    delete watches_[i];
    watches_.erase(watches_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// Returns 1 only if there was something to release. The count goes to 0 in one step because all
// locks of the transaction are gone together; watches, holds and references stay, and with any of
// them left the entry stays as well.
int ZrObjectDesc::ReleaseOwnerLocks(ZrTransactionResource* resource) {
  ZrClientInfo* client = FindClient(resource);
  if (client == nullptr || client->lockCount == 0) return 0;
  RemoveOwnerLocks(resource != nullptr ? resource->GetTransaction() : nullptr);
  client->lockCount = 0;
  RemoveClientIfEmpty(client);
  return 1;
}

int ZrObjectDesc::DeleteClient(ZrTransactionResource* resource) {
  // 1. The resource's versions end.
  for (ZrTransObjDesc* version = firstVersion_; version != nullptr;) {
    // The successor is read first, as UnlinkVersion clears the link and the delete frees it.
    // Versions nested below go with their outermost one.
    ZrTransObjDesc* next = version->next_;
    if (version->resource_ == resource) {
      UnlinkVersion(version);
      delete version;
    }
    version = next;
  }
  // 2. The client entry.
  ZrClientInfo* client = FindClient(resource);
  if (client == nullptr) return ERR_ZR_NO_CLIENT_ENTRY;
  if (client->refCount > 0) --client->refCount;
  ZrTransaction* owner = resource != nullptr ? resource->GetTransaction() : nullptr;
  // 3. and 4. Its owner's locks and watches.
  if (client->lockCount > 0) RemoveOwnerLocks(owner);
  if (client->watchCount > 0) RemoveOwnerWatches(owner);
  // 5. The entry goes.
  RemoveClient(client);
  // 6. A last client without owner transaction goes the same way.
  if (firstVersion_ == nullptr && clients_.size() == 1 && clients_[0]->resource != nullptr &&
      clients_[0]->resource->GetTransaction() == nullptr && clients_[0]->resource != resource)
    return DeleteClient(clients_[0]->resource);
  return 0;
}

// Returns what the last delivered callback returned, or 0 without any delivery or base exception
// handler. `ownerFilter` limits the notes to one transaction's watches and also stands for the
// acting one; `excluded` leaves one transaction out.
int ZrObjectDesc::NotifyWatchers(unsigned long action, ZrTransaction* ownerFilter, ZrTransaction* excluded,
                                 int depth, unsigned short lockMode, ZrPersClassBuffer* image) {
  // 1. The TRANSACT modes are never notified.
  if (IsTransactMode(lockMode)) return 0;
  ZrExcept* except = base_ != nullptr ? base_->GetExcept() : nullptr;
  ZrTransaction* acting = ownerFilter;
  if (acting == nullptr && ZrBase::ZARN() != nullptr) acting = ZrBase::ZARN()->CurrentTransaction();
  int result = 0;
  // Every note names the acting client and transaction.
  ZrNoteTrigger trigger;
  if (base_ != nullptr) trigger.clientId = base_->GetClientId();
  trigger.transaction = acting;
  // 2. and 3. The walk starts again after each delivery: the callback may
  // change the list.
  for (bool delivered = true; delivered;) {
    delivered = false;
    for (ZrWatchListEntry* watch : watches_) {
      if ((watch->notified & 0x1) != 0) continue;
      if (ownerFilter != nullptr && watch->owner != ownerFilter) continue;
      if (excluded != nullptr && watch->owner == excluded) continue;
      if ((action & watch->mode) == 0) continue;
      ZrWatchSpec spec(watch);
      unsigned long note = action;
      // A watch of updates (both bits of 0x3) hears another's store as one.
      if (action == 0x1 && (watch->mode & 0x3) == 0x3 && acting != watch->owner) note = 0x3;
      ZrTransactionResource* resource = nullptr;
      // From the base's list: the transaction's section comes before the
      // reader lock this runs under.
      if (watch->owner != nullptr && base_ != nullptr) resource = ZrResourceOf(base_, watch->owner);
      ZrOnDemand object(resource, ref_);
      ZrOnDemand key(resource, watch->key);
      ZrObjectNote objectNote(object, key, static_cast<unsigned short>(note), static_cast<ZrDepthMode>(depth),
                              lockMode);
      objectNote.trigger = &trigger;
      // The mark is set before the callback, as the entry may be gone when it returns; for the
      // same reason the loop leaves at once and does not touch `watch` again. The mark keeps the
      // fresh walk from delivering the same note twice, which is also what ends the outer loop.
      watch->notified |= 0x1;
      if (except != nullptr) result = except->Watch(watch->owner, &objectNote, &spec, note == 0x3 ? image : nullptr);
      delivered = true;
      break;
    }
  }
  // 4. The marks go.
  for (ZrWatchListEntry* watch : watches_) watch->notified &= ~0x1u;
  return result;
}

// ---- Versions

void ZrObjectDesc::AppendVersion(ZrTransObjDesc* version) {
  ZrTransObjDesc** slot = &firstVersion_;
  while (*slot != nullptr) slot = &(*slot)->next_;
  *slot = version;
}

// Takes the version out of the object's list without deleting it; the caller then owns it. A
// version that is not in the list is ignored.
void ZrObjectDesc::UnlinkVersion(ZrTransObjDesc* version) {
  for (ZrTransObjDesc** slot = &firstVersion_; *slot != nullptr; slot = &(*slot)->next_) {
    if (*slot != version) continue;
    *slot = version->next_;
    version->next_ = nullptr;
    return;
  }
}

ZrObjDesc* ZrObjectDesc::MakeVersion(ZrTransactionResource* resource, int level, unsigned short access, int& result,
                                     ZrClientInfo* client) {
  result = 0;
  // Level 0 is the object itself, so no version is made and the access is not tested here.
  // Otherwise null means failure, with the reason in `result`. A version is listed only after Make
  // has succeeded.
  if (level == 0) return this;
  ZrTransObjDesc* version = ZrTransObjDesc::Make(resource, level, this, this, access, client, result);
  if (version != nullptr) AppendVersion(version);
  return version;
}

namespace {

// Never destroyed, as the descriptors' pool.
ZrBlockPool<sizeof(ZrTransObjDesc), alignof(ZrTransObjDesc)>& VersionPool() {
  static auto* pool = new ZrBlockPool<sizeof(ZrTransObjDesc), alignof(ZrTransObjDesc)>();
  return *pool;
}

}  // namespace

void* ZrTransObjDesc::operator new(size_t size) { return ZrPoolNewOrThrow<sizeof(ZrTransObjDesc)>(VersionPool(), size); }

void* ZrTransObjDesc::operator new(size_t size, const std::nothrow_t&) noexcept {
  return ZrPoolNew<sizeof(ZrTransObjDesc)>(VersionPool(), size);
}

void ZrTransObjDesc::operator delete(void* block, size_t size) noexcept {
  ZrPoolDelete<sizeof(ZrTransObjDesc)>(VersionPool(), block, size);
}

void ZrTransObjDesc::operator delete(void* block, const std::nothrow_t&) noexcept {
  operator delete(block, sizeof(ZrTransObjDesc));
}

ZrTransObjDesc::ZrTransObjDesc(ZrTransactionResource* resource, int level, ZrObjDesc* parent, ZrObjectDesc* object)
    : level_(level), resource_(resource), parent_(parent), object_(object) {}

ZrTransObjDesc::~ZrTransObjDesc() {
  // A version owns all those nested below it. The head moves on before the delete, so the list
  // never points to a freed child.
  while (firstChild_ != nullptr) {
    ZrTransObjDesc* child = firstChild_;
    firstChild_ = child->next_;
    delete child;
  }
}

ZrTransObjDesc* ZrTransObjDesc::Make(ZrTransactionResource* resource, int level, ZrObjDesc* parent,
                                     ZrObjectDesc* object, unsigned short access, ZrClientInfo* client,
                                     int& result) {
  auto* version = new (std::nothrow) ZrTransObjDesc(resource, level, parent, object);
  if (version == nullptr) {
    result = ERR_ZR_OUT_OF_MEMORY;
    return nullptr;
  }
  // The order matters: the copy overwrites the flags, so the mark of a version is set after it.
  // The access test comes last because it may take a lock and needs the inherited `pending_`; what
  // the parent may already do is then not asked for or locked a second time.
  version->CopyStateFrom(*parent);
  version->SetStateFlags(ZR_DESC_FROM_VERSION);
  if (ZrTransObjDesc* above = parent->AsTransObjDesc()) version->pending_ = above->pending_;
  // Remembers which state of the object the client had loaded. Without a client that holds
  // references there is no such state and the stamp is 0; EndVersion then falls back on the stamp
  // in the client entry.
  version->stamp_ = client != nullptr && client->refCount > 0 ? client->stamp : 0;
  result = version->TestAccess(resource, access);
  if (result < 0) {
    delete version;
    return nullptr;
  }
  return version;
}

ZrObjDesc* ZrTransObjDesc::MakeVersion(ZrTransactionResource* resource, int level, unsigned short access,
                                       int& result, ZrClientInfo* client) {
  result = 0;
  if (level == level_) return this;
  ZrTransObjDesc* child = Make(resource, level, this, object_, access, client, result);
  if (child == nullptr) return nullptr;
  // At the head, since GetCurrentVersion follows the first children to find the newest version.
  child->next_ = firstChild_;
  firstChild_ = child;
  return child;
}

// Pessimistic writing is guarded by a TRANSACT lock on the object, which the model can switch off
// by its flag. `resource` must not be null here. Delete takes the stronger mode even if a write is
// asked for along with it.
int ZrTransObjDesc::TakeTransactLocks(ZrTransactionResource* resource, uint16_t accesses) {
  if (Optimistic(resource) || (resource->GetModelFlags() & kModelNoImplicitLocks) != 0) return 0;
  ZrTransaction* owner = resource->GetTransaction();
  const unsigned short mode = (accesses & ZR_DESC_ACCESS_DELETE) != 0 ? TRANSACT_DELETE : TRANSACT_WRITE;
  ZrLockDesc transact(ZrLockSpec(mode, FLAT), owner, -3);
  // A commit takes again the lock the version took when it was made.
  if (object_->HoldsTransactLock(resource, transact)) return 0;
  ZrLockDesc* lock = &transact;
  ZrWatchDesc* watch = nullptr;
  const int result = object_->LockWatchNoTest(resource, lock, watch, nullptr);
  if (result < 0) return result;
  // Set only if this call entered the lock anew. Withdraw gives back just that lock and leaves one
  // that was held before to its earlier holder.
  if (result != WRN_ZR_ALREADY_HELD && result != WRN_ZR_HELD_AGAIN) tookTransactLock_ = true;
  return 0;
}

ZrObjDesc* ZrTransObjDesc::Withdraw(ZrTransactionResource* resource) {
  // Everything needed after `delete this` is copied first, the lock mode included. The version is
  // gone when the call returns, and the caller goes on with the parent.
  ZrObjDesc* parent = parent_;
  ZrObjectDesc* object = object_;
  const bool took = tookTransactLock_ && resource != nullptr;
  const unsigned short mode = (pending_ & ZR_DESC_ACCESS_DELETE) != 0 ? TRANSACT_DELETE : TRANSACT_WRITE;
  Unlink();
  delete this;
  if (took) object->Unlock(resource, ZrLockDesc(ZrLockSpec(mode, FLAT), resource->GetTransaction(), -3), nullptr, 0);
  return parent;
}

int ZrTransObjDesc::TestAccess(ZrTransactionResource* resource, unsigned short access) {
  const uint16_t writes = access & (ZR_DESC_ACCESS_DELETE | ZR_DESC_ACCESS_WRITE);
  // `pending_` collects what this version has been granted. An access it covers passes at once,
  // without asking the parent or taking a lock; a granted delete covers everything, and a granted
  // write covers a read.
  if (access == 0 || (pending_ & access) == access || (pending_ & ZR_DESC_ACCESS_DELETE) != 0 ||
      (access == ZR_DESC_ACCESS_READ && (pending_ & ZR_DESC_ACCESS_WRITE) != 0))
    return 0;
  const int result = parent_->TestAccess(resource, access);
  if (result < 0 || writes == 0) return result;
  if (ZrTransObjDesc* above = parent_->AsTransObjDesc()) {
    // If the version above has the right already, its lock on the object holds for this one too,
    // so the access is only noted.
    if ((above->pending_ & writes) == writes || (above->pending_ & ZR_DESC_ACCESS_DELETE) != 0) {
      pending_ = static_cast<uint16_t>(pending_ | writes);
      return 0;
    }
  }
  // The access is noted after the lock is there. Were it noted before, a failed lock would leave
  // the version believing it may write.
  const int locked = TakeTransactLocks(resource, writes);
  if (locked < 0) return locked;
  pending_ = static_cast<uint16_t>(pending_ | writes);
  return 0;
}

void ZrTransObjDesc::Unlink() {
  // A nested version is linked from the version above it, an outermost one from the object.
  // Callers read `parent_` themselves if they need it after the version is deleted.
  if (ZrTransObjDesc* above = parent_->AsTransObjDesc()) {
    for (ZrTransObjDesc** slot = &above->firstChild_; *slot != nullptr; slot = &(*slot)->next_) {
      if (*slot != this) continue;
      *slot = next_;
      next_ = nullptr;
      return;
    }
  } else {
    object_->UnlinkVersion(this);
  }
}

// Returns the descriptor that stands for the object afterwards: this version if it lives on or an
// error occurred, otherwise its parent. In the latter case the version has been deleted, so the
// caller must go on with the returned pointer. `result` tells an error from a version that merely
// stays.
ZrObjDesc* ZrTransObjDesc::EndVersion(ZrTransactionResource* resource, int level, int mode, int& result,
                                      ZrErrorDetails* details) {
  result = 0;
  if (level_ == level && mode != 3) return this;
  ZrTransObjDesc* above = parent_->AsTransObjDesc();
  // A nested version is relabelled; with mode 2 it takes its parent's place.
  if (above != nullptr || (level != 0 && mode != 4)) {
    // Take versions of levels 1 and 2: ending the inner one with level 1 and mode 2 makes it level
    // 1, finds its parent at that level and replaces it. In other modes, or with a parent of a
    // lower level, it changes its level and stays nested.
    level_ = level;
    if (mode == 2 && above != nullptr && above->level_ == level) {
      SetStateFlags(static_cast<uint16_t>(above->GetStateFlags() & ~ZR_DESC_DELETED));
      pending_ = static_cast<uint16_t>(pending_ | above->pending_);
      // This version moves into the parent's place among its siblings.
      above->Unlink();
      for (ZrTransObjDesc** slot = &above->firstChild_; *slot != nullptr; slot = &(*slot)->next_) {
        if (*slot != this) continue;
        *slot = next_;
        break;
      }
      // By now this version is out of the child list of `above`; otherwise the delete further down
      // would take it along, as a version deletes its children. Other children still listed there
      // do go with it.
      parent_ = above->parent_;
      next_ = nullptr;
      if (ZrTransObjDesc* grand = parent_->AsTransObjDesc()) {
        next_ = grand->firstChild_;
        grand->firstChild_ = this;
      } else {
        object_->AppendVersion(this);
      }
      delete above;
    }
    return this;
  }
  // The outermost version.
  ZrClientInfo* client = object_->FindClient(resource);
  if ((mode == 1 || mode == 2) && Optimistic(resource)) {
    // Two clients loaded the object at stamp 7. The first one's end with mode 3 sets the object
    // and its own entry to 8; the second one's version still has 7, so its mode 1 or 2 ends in
    // ERR_ZR_OPTIMISTIC_CONFLICT and the version stays as it was.
    if (stamp_ != 0) {
      if (stamp_ != object_->stamp_) result = ERR_ZR_OPTIMISTIC_CONFLICT;
      else if (client != nullptr) client->stamp = stamp_;
    } else {
      if (client != nullptr && client->stamp != object_->stamp_) result = ERR_ZR_OPTIMISTIC_CONFLICT;
      if (result == 0 && pending_ != 0) {
        // Without a stamp of its own the version also needs the access test that optimistic
        // writing had put off. A deleted object is no obstacle at this point.
        const int tested = object_->TestAccess(resource, pending_);
        if (tested < 0 && tested != ERR_ZR_DELETED_OBJECT) result = tested;
      }
    }
    if (result < 0) {
      AddDetail(details, result, object_->ref_);
      return this;
    }
  }
  if (mode >= 2 && pending_ != 0) {
    // Asks again for the lock of all writes collected so far. If it was taken when the version was
    // made, HoldsTransactLock finds it and nothing happens; a failure leaves the version in place.
    const int locked = TakeTransactLocks(resource, pending_);
    if (locked < 0) {
      result = locked;
      return this;
    }
  }
  if (mode == 1) {
    // The version keeps its sub-object queue: a store at its level has
    // carried the object's depth locks and watches onto those references
    // already, and the commit moves the queue into the object, so that the
    // write finds nothing more to carry.
    std::unique_ptr<std::vector<ZrSubObjEntry>> kept = std::move(subObjects_);
    CopyStateFrom(*object_);
    subObjects_ = std::move(kept);
    return this;
  }
  if (mode == 3) {
    if (!HasStateFlags(ZR_DESC_DELETED)) {
      // Queue and buffer move into the object instead of being copied. The version's buffer
      // pointer must be cleared, since its destructor would otherwise delete what the object now
      // owns. A deleted version hands over neither.
      object_->subObjects_.swap(subObjects_);
      object_->SetBuffer(buffer_);
      buffer_ = nullptr;
    }
    // The object's flags are replaced by the version's, except for the mark of a version. After a
    // delete the object may still have its own old buffer, so that flag is then set again from the
    // pointer.
    object_->stateFlags_.store(static_cast<uint16_t>(GetStateFlags() & ~ZR_DESC_FROM_VERSION), std::memory_order_relaxed);
    if (object_->buffer_ != nullptr) object_->SetStateFlags(ZR_DESC_BUFFER);
    object_->SetStateWord(GetStateWord());
    // The new stamp is what makes the versions of all other optimistic clients out of date; the
    // committing client gets it too and can go on working.
    if (Optimistic(resource)) object_->StampClient(client);
  }
  // The parent is read before the delete. In mode 2 it takes over the state word, while the
  // contents of the version are dropped.
  ZrObjDesc* parent = parent_;
  if (mode == 2) parent->SetStateWord(GetStateWord());
  Unlink();
  delete this;
  if (parent->GetStateWord() == 0xffff || parent->GetStateWord() == 0xdddd)
    ZARN_assert("ergdesc->State() != 0xffff && ergdesc->State() != 0xdddd", "zrobjdesc", __LINE__);
  return parent;
}

// ---- ZrObjDescList

ZrObjDescList::~ZrObjDescList() { Clear(); }

size_t ZrObjDescList::SlotOf(uint64_t key) const {
  // The number of slots is a power of two, so the mask wraps the probe around the end. The search
  // ends at the key or at the first empty slot, which exists because Insert keeps the table at
  // most half full. The table must not be empty when this is called.
  const size_t mask = slots_.size() - 1;
  size_t slot = Home(key);
  while (slots_[slot].desc != nullptr && slots_[slot].key != key) slot = (slot + 1) & mask;
  return slot;
}

const size_t ZrObjDescList::kHugeTable = zrport::kHugePageBytes;

ZrObjDescList::Slot* ZrObjDescList::LineAligned::allocate(size_t count) {
  auto* slots = static_cast<Slot*>(::operator new(count * sizeof(Slot), AlignmentFor(count)));
  // Large tables have their pages made present in one go, as Grow writes every slot right after.
  if (count * sizeof(Slot) >= kHugeTable) zrport::PopulatePages(slots, count * sizeof(Slot));
  return slots;
}

void ZrObjDescList::Grow() {
  // Starts with 64 slots, which gives 6 bits and a shift of 58, and doubles from there. The new
  // shift must be set before the entries are placed, as their home slots depend on it. The old
  // table stays untouched and in view until Publish, and is freed only when `old` goes out of
  // scope after it.
  const size_t capacity = slots_.empty() ? 64 : slots_.size() * 2;
  unsigned bits = 0;
  while ((size_t{1} << bits) < capacity) ++bits;
  std::vector<Slot, LineAligned> old(capacity, Slot{0, nullptr});
  old.swap(slots_);
  shift_ = 64 - bits;
  for (const Slot& each : old)
    if (each.desc != nullptr) slots_[SlotOf(each.key)] = each;
  Publish();
}

void ZrObjDescList::Publish() {
  // The table first gets out of sight, then its new shape, then the table.
  view_.store(nullptr, std::memory_order_release);
  viewShift_.store(shift_, std::memory_order_relaxed);
  viewMask_.store(slots_.empty() ? 0 : slots_.size() - 1, std::memory_order_relaxed);
  if (!slots_.empty()) view_.store(slots_.data(), std::memory_order_release);
}

// Backward-shift deletion: the slots behind the freed one that would be
// found past it move up, so that no probe runs into a hole.
void ZrObjDescList::EraseSlot(size_t slot) {
  // Take slots 5, 6 and 7 with homes 5, 5 and 7, and free slot 5. The entry in 6 moves to 5, since
  // its home is not behind the hole; the one in 7 is at home and stays. Slot 6 is then emptied.
  // Without the move, a search from home 5 would stop at the hole and miss the entry.
  const size_t mask = slots_.size() - 1;
  size_t next = slot;
  for (;;) {
    next = (next + 1) & mask;
    if (slots_[next].desc == nullptr) break;
    const size_t home = Home(slots_[next].key);
    // The entry stays when its home lies cyclically in (slot, next].
    const bool stays = slot <= next ? (home > slot && home <= next) : (home > slot || home <= next);
    if (stays) continue;
    slots_[slot] = slots_[next];
    slot = next;
  }
  slots_[slot] = Slot{0, nullptr};
}

int ZrObjDescList::Find(const ZrRef& ref, ZrObjectDesc*& desc) const {
  desc = nullptr;
  // Before the first Insert and after Clear there are no slots at all, and SlotOf would have
  // nothing to probe.
  if (slots_.empty()) return ERR_ZR_NO_DESCRIPTOR;
  desc = slots_[SlotOf(KeyOf(ref))].desc;
  return desc != nullptr ? 0 : ERR_ZR_NO_DESCRIPTOR;
}

int ZrObjDescList::Insert(ZrObjectDesc* desc) {
  const uint64_t key = KeyOf(desc->GetRef());
  // Grows before the table would be more than half full: 32 descriptors fit into 64 slots, and the
  // 33rd makes it 128. It comes before the slot is looked up, as growing moves the entries. A
  // second descriptor for the same reference is refused and stays with the caller.
  if ((descs_.size() + 1) * 2 > slots_.size()) Grow();
  const size_t slot = SlotOf(key);
  if (slots_[slot].desc != nullptr) return ERR_ZR_DESC_LISTED;
  slots_[slot] = Slot{key, desc};
  desc->listPosition_ = static_cast<uint32_t>(descs_.size());
  descs_.push_back(desc);
  return 0;
}

int ZrObjDescList::Remove(ZrObjectDesc* desc) {
  if (slots_.empty()) return ERR_ZR_NO_DESCRIPTOR;
  const size_t slot = SlotOf(KeyOf(desc->GetRef()));
  if (slots_[slot].desc != desc) return ERR_ZR_NO_DESCRIPTOR;
  const uint32_t position = desc->listPosition_;
  EraseSlot(slot);
  // The last descriptor fills the gap, so removal needs no shifting. With five listed and position
  // 1 removed, the one at 4 moves to 1 and its `listPosition_` follows. Positions seen through
  // GetAt can therefore change. The descriptor removed is not deleted; it belongs to the caller
  // again.
  if (position + 1 != descs_.size()) {
    descs_[position] = descs_.back();
    descs_[position]->listPosition_ = position;
  }
  descs_.pop_back();
  return 0;
}

int ZrObjDescList::GetAt(uint32_t n, ZrObjectDesc*& desc) const {
  if (n >= descs_.size()) {
    desc = nullptr;
    return ERR_ZR_NOT_ALLOWED;
  }
  desc = descs_[n];
  return 0;
}

int ZrObjDescList::TestClassesInUse(const ZrClassNumberList& classes) const {
  // A listed descriptor is enough to count as in use, whether or not it has locks or clients.
  for (const ZrObjectDesc* desc : descs_)
    if (classes.Contains(desc->GetRef().classId.number) != 0) return ERR_ZR_DESC_ACCESS_CONFLICT;
  return 0;
}

void ZrObjDescList::MarkInvalidated(uint16_t storageTransaction) {
  // Compares with the state word of the object itself, not of its versions. The flag makes
  // TestAccess pass over a deletion.
  for (ZrObjectDesc* desc : descs_)
    if (desc->GetStateWord() == storageTransaction) desc->SetStateFlags(ZR_DESC_INVALIDATED);
}

void ZrObjDescList::Clear() {
  // The list owns the descriptors it still holds and deletes them here, with their versions, locks
  // and watches. The table is emptied along with them, so the next Insert starts again with 64
  // slots.
  for (ZrObjectDesc* desc : descs_) delete desc;
  descs_.clear();
  slots_.clear();
  shift_ = 64;
  Publish();
}
