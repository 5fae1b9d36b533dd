// The buffer collection: filing, finding, relabelling and freeing the
// per-level buffers of each object, the spare list of small buffers and
// the access-pattern cache ring. Each operation holds critical section 8
// for its whole body; Register waits for a buffer held by another thread
// only after it has left the section, so that the holder can release it.
#include "zrbufcoll.h"

#include <algorithm>
#include <new>

#include "zrassert.h"
#include "zrbuf.h"
#include "zrerrcodes.h"
#include "zrmemfile.h"
#include "zrport.h"
#include "zrthrmgr.h"
#include "zrtls.h"
#include "zrtrares.h"

namespace {

// Growth values below this become kSmallGrowth.
const int32_t kLeastGrowth = 64;
const int32_t kSmallGrowth = 32;
// The largest data length a new buffer takes room for ahead.
const uint32_t kMostRoom = 1024;

// Copies the record image (and the prefix, when both buffers have one of
// the same length) of one buffer into another; 0 or the growth's error.
int CopyData(const ZrBufInfo& from, ZrBufInfo& to) {
  if (from.data == nullptr || from.dataLength == 0) return 0;
  int result = to.Reserve(from.dataLength);
  if (result != 0) return result;
  const bool withPrefix = from.prefixLength == to.prefixLength;
  const uint32_t start = withPrefix ? 0 : from.prefixLength;
  uint32_t length = (withPrefix ? from.prefixLength : 0) + from.dataLength;
  unsigned char* source = from.data->GetPtr(static_cast<int32_t>(start), &length);
  if (source == nullptr) return ERR_ZR_INTERNAL;
  to.data->Put(source, withPrefix ? 0 : to.prefixLength, static_cast<int32_t>(length));
  to.dataLength = from.dataLength;
  return 0;
}

}  // namespace

// Critical section 8 of the thread manager, or the collection's own lock.
class ZrBufferCollection::Section {
 public:
  Section(ZrBufferCollection* collection, const char* site) : collection_(collection), site_(site) {
    if (collection_->threads_ != nullptr)
      collection_->threads_->BeginCriticalSection(ZrThreadMgr::ZrCSBufferColl, site_);
    else
      collection_->ownLock_.lock();
  }
  ~Section() {
    if (collection_->threads_ != nullptr)
      collection_->threads_->EndCriticalSection(ZrThreadMgr::ZrCSBufferColl, site_);
    else
      collection_->ownLock_.unlock();
  }

 private:
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
  ZrBufferCollection* collection_;
  const char* site_;
};

// ---- The chain table: linear probing, at most half full; a removal moves
// the later slots of its run back, so that no run has a hole.

namespace {

// Slots of a table that a Clear keeps; a larger one is freed.
const size_t kKeptSlots = 64;
const size_t kFirstSlots = 16;

}  // namespace

size_t ZrBufferCollection::Chains::SlotOf(uint64_t key) const {
  size_t slot = Home(key);
  while (slots_[slot].head != nullptr && slots_[slot].key != key) slot = (slot + 1) & mask_;
  return slot;
}

void ZrBufferCollection::Chains::Place(const Slot& entry) {
  const size_t home = Home(entry.key);
  size_t slot = home;
  while (slots_[slot].head != nullptr) slot = (slot + 1) & mask_;
  slots_[slot] = entry;
  farthest_ = std::max(farthest_, (slot - home) & mask_);
}

ZrBufferCollection::Chains::~Chains() { zrport::Free(slots_); }

ZrBufInfo* ZrBufferCollection::Chains::Get(const ZrObjId& id) const {
  if (count_ == 0) return nullptr;
  return slots_[SlotOf(KeyOf(id))].head;
}

bool ZrBufferCollection::Chains::Grow() {
  const size_t size = slots_ == nullptr ? kFirstSlots : 2 * (mask_ + 1);
  // The process's heap door, so that a failed growth can be tested.
  auto* grown = static_cast<Slot*>(zrport::AllocateZeroed(size * sizeof(Slot)));
  if (grown == nullptr) return false;
  // A large table is written all over by the rehash below: its pages are
  // made present in one call, not at a fault each.
  if (size * sizeof(Slot) >= zrport::kHugePageBytes) zrport::PopulatePages(grown, size * sizeof(Slot));
  Slot* old = slots_;
  const size_t oldSize = old == nullptr ? 0 : mask_ + 1;
  slots_ = grown;
  mask_ = size - 1;
  farthest_ = 0;
  for (size_t i = 0; i < oldSize; ++i)
    if (old[i].head != nullptr) Place(old[i]);
  zrport::Free(old);
  return true;
}

bool ZrBufferCollection::Chains::Exchange(const ZrObjId& id, ZrBufInfo* head, ZrBufInfo*& previous) {
  const uint64_t key = KeyOf(id);
  previous = nullptr;
  if (slots_ != nullptr) {
    Slot& slot = slots_[SlotOf(key)];
    if (slot.head != nullptr) {
      previous = slot.head;
      slot.head = head;
      return true;
    }
  }
  if ((slots_ == nullptr || 2 * (size_t{count_} + 1) > mask_ + 1) && !Grow()) return false;
  Place(Slot{key, head});
  ++count_;
  return true;
}

void ZrBufferCollection::Chains::Replace(const ZrObjId& id, ZrBufInfo* head) {
  if (count_ == 0) return;
  Slot& slot = slots_[SlotOf(KeyOf(id))];
  if (slot.head != nullptr) slot.head = head;
}

void ZrBufferCollection::Chains::Remove(const ZrObjId& id) {
  if (count_ == 0) return;
  size_t hole = SlotOf(KeyOf(id));
  if (slots_[hole].head == nullptr) return;
  slots_[hole].head = nullptr;
  if (--count_ == 0) {
    farthest_ = 0;
    return;
  }
  // A later slot of the run whose home is not between the hole and itself
  // (cyclically), that is, one that lies at least as far from its home as
  // from the hole, moves into the hole. No slot lies farther from its home
  // than the farthest placement, so the walk ends that far past the hole:
  // a run of objects that sit at their homes (consecutive identifiers)
  // costs no walk to its end for each removal.
  size_t gap = 0;
  for (size_t next = (hole + 1) & mask_; slots_[next].head != nullptr && ++gap <= farthest_;
       next = (next + 1) & mask_) {
    if (((next - Home(slots_[next].key)) & mask_) < gap) continue;
    slots_[hole] = slots_[next];
    slots_[next].head = nullptr;
    hole = next;
    gap = 0;
  }
}

void ZrBufferCollection::Chains::Clear() {
  if (slots_ == nullptr) return;
  if (mask_ + 1 > kKeptSlots) {
    zrport::Free(slots_);
    slots_ = nullptr;
    mask_ = 0;
  } else if (count_ != 0) {
    for (size_t i = 0; i <= mask_; ++i) slots_[i].head = nullptr;
  }
  count_ = 0;
  farthest_ = 0;
}

ZrBufferCollection::ZrBufferCollection(ZrThreadMgr* threads, ZrTransactionResource* owner, uint16_t spareCapacity)
    : threads_(threads), owner_(owner), spareCapacity_(spareCapacity) {}

ZrBufferCollection::~ZrBufferCollection() {
  Section section(this, "ZrBufferCollection::~ZrBufferCollection");
  DeleteChains();
  while (ZrBufInfo* spare = spares_) {
    spares_ = spare->next;
    delete spare;
  }
  spareCount_ = 0;
  DropKept();
  delete[] cache_;
  cache_ = nullptr;
}

int ZrBufferCollection::Init(int32_t growth, uint16_t headerLength, uint32_t initialDataSize, int32_t cacheSize) {
  Section section(this, "ZrBufferCollection::Init");
  // 1.
  growth_ = growth < kLeastGrowth ? kSmallGrowth : growth;
  headerLength_ = headerLength;
  // Kept buffers of another header length would never be taken.
  if (kept_ != nullptr && kept_->prefixLength != headerLength_) DropKept();
  // 2.
  if (cacheSize > 0) {
    auto* ring = new (std::nothrow) ZrBufInfo*[cacheSize]();
    if (ring == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    // A ring of an earlier Init gives its buffers back first.
    if (cache_ != nullptr) ClearCache(nullptr);
    delete[] cache_;
    cache_ = ring;
    cacheSize_ = cacheSize;
    cached_ = 0;
    nextSlot_ = 0;
  }
  // 3. New spares up to the capacity.
  const uint32_t label = spares_ != nullptr ? static_cast<uint16_t>(spares_->level) : 0;
  for (uint32_t n = label; n < spareCapacity_; ++n) {
    auto* spare = new (std::nothrow) ZrBufInfo;
    if (spare == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    spare->Init(growth_, headerLength_, initialDataSize);
    OfferSpare(spare);
  }
  return 0;
}

ZrBufInfo* ZrBufferCollection::Register(const ZrObjId& id, short level, unsigned short& found, uint32_t initialDataSize,
                                        unsigned short mode) {
  found = 0;
  ZrTLS* me = ZrTLSMine();
  ZrBufInfo* existing = nullptr;
  {
    Section section(this, "ZrBufferCollection::Register");
    // 1. Down the chain while the level is below the buffer's.
    ZrBufInfo* above = nullptr;
    ZrBufInfo* at = chains_.Get(id);
    while (at != nullptr && level < at->level) {
      above = at;
      at = at->next;
    }
    // 2. A buffer that must be copied first takes only mode 0, or mode 2
    // at its own level, which clears the mark.
    if (at != nullptr && (at->flags & ZR_BUF_DELETED) != 0) {
      if (mode == ZR_BUFREG_NEW && at->level == level)
        at->flags &= static_cast<uint16_t>(~ZR_BUF_DELETED);
      else if (mode != ZR_BUFREG_EXISTING && mode != ZR_BUFREG_READ)
        return nullptr;
    }
    // 3. and 4. A new buffer at the level; a read makes one only where no
    // buffer lies at or below the level (mode 0, then mode 2, in one pass).
    if (((mode == ZR_BUFREG_COPY || mode == ZR_BUFREG_NEW) && (at == nullptr || at->level != level)) ||
        (mode == ZR_BUFREG_READ && at == nullptr)) {
      ZrBufInfo* buffer = TakeBuffer(initialDataSize);
      if (buffer == nullptr) return nullptr;
      buffer->objectId = id;
      buffer->level = level;
      // The buffer taken is in no chain yet, so no other thread reaches it:
      // its first link needs no link-count section.
      buffer->linkCount = 1;
      bool filled = false;
      if (at != nullptr) {
        buffer->objectDesc = at->objectDesc;
        if (mode == ZR_BUFREG_COPY) {
          if (CopyData(*at, *buffer) != 0) {
            OfferSpare(buffer);
            return nullptr;
          }
          filled = true;
          found = 1;
        }
      }
      // A buffer that cannot be listed is given back: unlisted, no later
      // lookup would find it.
      if (!LinkIntoChain(above, buffer)) {
        found = 0;
        OfferSpare(buffer);
        return nullptr;
      }
      // A buffer taken has no owner (a spare or kept one was cleared when
      // given back) and no other thread reaches it yet: one compare-exchange
      // owns it, as Own's first attempt would.
      if (!filled) buffer->owner.TryOwn(me);
      return buffer;
    }
    // 5. The buffer found.
    if (at == nullptr) return nullptr;
    at->IncrementLinkCount();
    at->dependsOn = ZrObjId();
    found = 1;
    existing = at;
  }
  // 6. Outside the section: the holder can give the buffer back meanwhile.
  ZrTLS* holder = existing->owner.GetOwner();
  if (holder != nullptr && holder != me) {
    WaitingFor(existing);
    existing->WaitUntilFree(me);
  }
  if (existing->dataLength == 0) found = 0;
  return existing;
}

void ZrBufferCollection::Release(ZrBufInfo* buffer) {
  if (buffer == nullptr) return;
  Section section(this, "ZrBufferCollection::Release");
  ReleaseLocked(buffer);
}

void ZrBufferCollection::ReleaseLocked(ZrBufInfo* buffer) {
  // 1.
  ZrBufInfo* const head = chains_.Get(buffer->objectId);
  ZrBufInfo* found = head;
  while (found != nullptr && found != buffer) found = found->next;
  if (found != buffer) {
    ZARN_assert("pFound == pBI", "zrbufcoll", __LINE__);
    return;
  }
  // 2. The clearing asks itself whether this thread holds the buffer; a
  // buffer that no thread holds needs no look-up of this thread.
  if (buffer->owner.GetOwner() != nullptr) buffer->ClrWaitForOtherThreads();
  if (buffer->DecrementLinkCount() != 0) {
    // A buffer given back whole is taken again with its room (a spare or
    // a kept one); one still held elsewhere (a queued store's) tells the
    // room the next new buffer takes.
    roomHint_ = std::min(buffer->dataLength, kMostRoom);
    return;
  }
  // 3.
  LeaveCache(buffer);
  Unlink(head, buffer);
  OfferSpare(buffer);
}

int ZrBufferCollection::ReleaseDependBuffers(const ZrObjId& id, std::vector<ZrObjId>* released) {
  Section section(this, "ZrBufferCollection::ReleaseDependBuffers");
  if (owner_ == nullptr) return ERR_ZR_INTERNAL;
  if ((id == ZrObjId()) != 0) return 0;  // no buffer depends on the null object
  int32_t budget = owner_->GetSwapOutCount();
  if (cache_ == nullptr) {
    // 1.1 Without cache every depending head is released once.
    for (ZrBufInfo* head : Heads()) {
      if ((head->dependsOn == id) == 0) continue;
      if (released != nullptr) released->push_back(head->objectId);
      ReleaseLocked(head);
    }
    return 0;
  }
  // 1.2 With cache they are parked; a parked buffer no longer depends, and
  // evictions change the chains, so the walk starts again after each.
  for (bool again = true; again;) {
    again = false;
    for (ZrBufInfo* head : Heads()) {
      if ((head->dependsOn == id) == 0) continue;
      Park(head, budget, released);
      again = true;
      break;
    }
  }
  return 0;
}

void ZrBufferCollection::Park(ZrBufInfo* buffer, int32_t& budget, std::vector<ZrObjId>* released) {
  buffer->dependsOn = ZrObjId();
  // A buffer that sits in the ring already keeps its slot.
  if ((buffer->flags & ZR_BUF_CACHED) != 0) return;
  --budget;
  if (cache_[nextSlot_] != nullptr) {
    Evict(nextSlot_, released);
    for (int32_t slot = (nextSlot_ + 1) % cacheSize_; budget > 0; slot = (slot + 1) % cacheSize_) {
      if (slot == nextSlot_) break;
      if (cache_[slot] != nullptr) Evict(slot, released);
      --budget;
    }
    budget = 1;
  }
  buffer->flags |= ZR_BUF_CACHED;
  cache_[nextSlot_] = buffer;
  ++cached_;
  nextSlot_ = (nextSlot_ + 1) % cacheSize_;
}

void ZrBufferCollection::Evict(int32_t slot, std::vector<ZrObjId>* released) {
  ZrBufInfo* buffer = cache_[slot];
  buffer->flags &= static_cast<uint16_t>(~ZR_BUF_CACHED);
  cache_[slot] = nullptr;
  --cached_;
  if (released != nullptr) released->push_back(buffer->objectId);
  ReleaseLocked(buffer);
}

int ZrBufferCollection::ClearCache(std::vector<ZrObjId>* released) {
  Section section(this, "ZrBufferCollection::ClearCache");
  if (cache_ == nullptr || cached_ == 0) return 0;
  for (int32_t slot = cacheSize_ - 1; slot >= 0; --slot) {
    if (cache_[slot] != nullptr) Evict(slot, released);
  }
  cached_ = 0;
  nextSlot_ = 0;
  return 0;
}

void ZrBufferCollection::DownLevel(ZrBufInfo* buffer, short level) {
  if (buffer == nullptr) return;
  Section section(this, "ZrBufferCollection::DownLevel");
  if (ZrBufInfo* head = chains_.Get(buffer->objectId)) head->level = level;
}

void ZrBufferCollection::CommitOnClient(short level) {
  Section section(this, "ZrBufferCollection::CommitOnClient");
  for (ZrBufInfo* head : Heads()) {
    if (head->level > level) head->level = level;
  }
}

void ZrBufferCollection::AbortOnClient(short level) {
  Section section(this, "ZrBufferCollection::AbortOnClient");
  for (ZrBufInfo* head : Heads()) {
    if (head->level > level) ReleaseLocked(head);
  }
}

unsigned short ZrBufferCollection::IsSurrInBufferCollection(const ZrObjId& id, uint32_t& count) {
  Section section(this, "ZrBufferCollection::IsSurrInBufferCollection");
  count = chains_.GetNum();
  return chains_.Get(id) != nullptr ? 1 : 0;
}

void ZrBufferCollection::FreeAllBufInfos() {
  Section section(this, "ZrBufferCollection::FreeAllBufInfos");
  DeleteChains();
}

ZrBufInfo* ZrBufferCollection::GetChain(const ZrObjId& id) {
  Section section(this, "ZrBufferCollection::GetChain");
  return chains_.Get(id);
}

ZrBufInfo* ZrBufferCollection::GetCacheSlot(int32_t slot) const {
  return cache_ != nullptr && slot >= 0 && slot < cacheSize_ ? cache_[slot] : nullptr;
}

// ---- Inside the section.

// The first spare or the oldest kept buffer, reset, or a new buffer.
ZrBufInfo* ZrBufferCollection::TakeBuffer(uint32_t initialDataSize) {
  ZrBufInfo* buffer = nullptr;
  if (spares_ != nullptr && spares_->prefixLength == headerLength_ && spares_->data != nullptr) {
    buffer = spares_;
    spares_ = buffer->next;
    --spareCount_;
  } else if (kept_ != nullptr && kept_->prefixLength == headerLength_) {
    buffer = kept_;
    kept_ = buffer->next;
    if (kept_ == nullptr) keptLast_ = nullptr;
    keptBytes_ -= static_cast<uint32_t>(buffer->data->GetCapacity());
  }
  if (buffer != nullptr) {
    buffer->Reset();
    if (buffer->Reserve(initialDataSize) != 0) {
      delete buffer;
      return nullptr;
    }
  } else {
    buffer = new (std::nothrow) ZrBufInfo;
    if (buffer == nullptr) return nullptr;
    buffer->Init(growth_, headerLength_, initialDataSize, roomHint_);
  }
  buffer->collectionFirst = nullptr;
  buffer->collectionSecond = nullptr;
  buffer->collectionWord = 0;
  buffer->dependsOn = ZrObjId();
  return buffer;
}

// Below the last buffer above the new one's level, or as the head: false
// when a new object's chain finds no memory.
bool ZrBufferCollection::LinkIntoChain(ZrBufInfo* anchor, ZrBufInfo* buffer) {
  if (anchor == nullptr) {
    if (!chains_.Exchange(buffer->objectId, buffer, buffer->next)) return false;
    if (buffer->next != nullptr && buffer->next->level >= buffer->level)
      ZARN_assert("pAnchor->GetPrevLevel()->GetTransactionLevel() < pNewBuf->GetTransactionLevel()", "zrbufcoll",
                  __LINE__);
    return true;
  }
  if (anchor->level <= buffer->level)
    ZARN_assert("pAnchor->GetTransactionLevel() > pNewBuf->GetTransactionLevel()", "zrbufcoll", __LINE__);
  if (anchor->next != nullptr && anchor->next->level >= buffer->level)
    ZARN_assert("pAnchor->GetPrevLevel()->GetTransactionLevel() < pNewBuf->GetTransactionLevel()", "zrbufcoll",
                __LINE__);
  buffer->next = anchor->next;
  anchor->next = buffer;
  return true;
}

// Out of its object's chain, whose head the caller looked up.
void ZrBufferCollection::Unlink(ZrBufInfo* head, ZrBufInfo* buffer) {
  if (head == buffer) {
    if (buffer->next != nullptr)
      chains_.Replace(buffer->objectId, buffer->next);
    else
      chains_.Remove(buffer->objectId);
  } else {
    for (ZrBufInfo* at = head; at != nullptr; at = at->next) {
      if (at->next == buffer) {
        at->next = buffer->next;
        break;
      }
    }
  }
  buffer->next = nullptr;
}

// Out of its ring slot, searching from the last slot down.
void ZrBufferCollection::LeaveCache(ZrBufInfo* buffer) {
  if ((buffer->flags & ZR_BUF_CACHED) == 0 || cache_ == nullptr) return;
  for (int32_t slot = cacheSize_ - 1; slot >= 0; --slot) {
    if (cache_[slot] == buffer) {
      cache_[slot] = nullptr;
      --cached_;
      break;
    }
  }
  buffer->flags &= static_cast<uint16_t>(~ZR_BUF_CACHED);
}

// Kept as a spare when it is small and the capacity allows, else deleted.
void ZrBufferCollection::OfferSpare(ZrBufInfo* buffer) {
  const uint32_t label = spares_ != nullptr ? static_cast<uint16_t>(spares_->level) + 1u : 1u;
  if (spareCapacity_ != 0 && buffer->data != nullptr &&
      uint32_t{buffer->prefixLength} + buffer->dataLength <= ZR_BUFCOLL_SPARE_LIMIT && spareCapacity_ >= label) {
    buffer->owner.Clear();
    buffer->Reset();
    buffer->dependsOn = ZrObjId();
    buffer->level = static_cast<int16_t>(label);
    buffer->next = spares_;
    spares_ = buffer;
    ++spareCount_;
    return;
  }
  // A larger one is kept while the kept ones' memory stays within its
  // limit (and spares are kept at all), oldest first out, so that objects
  // loaded one after another, or a batch of them after the last batch,
  // reuse buffers and their memory instead of making and deleting both each
  // time; each memory file stays within the keep limit.
  if (spareCapacity_ != 0 && buffer->data != nullptr && buffer->prefixLength == headerLength_ &&
      buffer->data->GetCapacity() <= ZR_BUFCOLL_KEEP_LIMIT &&
      keptBytes_ + static_cast<uint32_t>(buffer->data->GetCapacity()) <= ZR_BUFCOLL_KEPT_BYTES) {
    buffer->owner.Clear();
    buffer->dependsOn = ZrObjId();
    buffer->next = nullptr;
    if (keptLast_ != nullptr)
      keptLast_->next = buffer;
    else
      kept_ = buffer;
    keptLast_ = buffer;
    keptBytes_ += static_cast<uint32_t>(buffer->data->GetCapacity());
    return;
  }
  delete buffer;
}

void ZrBufferCollection::DropKept() {
  while (ZrBufInfo* buffer = kept_) {
    kept_ = buffer->next;
    delete buffer;
  }
  keptLast_ = nullptr;
  keptBytes_ = 0;
}

std::vector<ZrBufInfo*> ZrBufferCollection::Heads() {
  std::vector<ZrBufInfo*> heads;
  heads.reserve(chains_.GetNum());
  chains_.ForEach([&](ZrBufInfo* head) { heads.push_back(head); });
  return heads;
}

void ZrBufferCollection::DeleteChains() {
  // Every chain goes in one walk of the table, which empties it as it
  // goes, not object by object.
  chains_.Drain([](ZrBufInfo* head) {
    while (head != nullptr) {
      ZrBufInfo* lower = head->next;
      delete head;
      head = lower;
    }
  });
  // The ring's slots named deleted buffers.
  for (int32_t slot = 0; slot < cacheSize_ && cache_ != nullptr; ++slot) cache_[slot] = nullptr;
  cached_ = 0;
  nextSlot_ = 0;
}
