// Lock and watch descriptors: their dependents, and the two relations of
// a held lock, with a requested lock and with an access, read from the
// level, compatible-levels and kept-accesses fields of the mode words.
#include "zrlockdesc.h"

#include <new>

#include "zrblockpool.h"
#include "zrobjdesc.h"
#include "zrstatistics.h"

// Decides whether a held lock stands in the way of a requested lock or of an access, and enters
// dependents under their outermost parent. Both lock tests answer in three ways: 1 means no
// conflict, -1 a conflict, and 0 that this lock belongs to the requester but does not settle the
// matter for other holders' locks. The list entries keep their own count and the process
// statistics in step.
ZrLockWatchDesc::~ZrLockWatchDesc() = default;

ZrObjDesc* ZrLockWatchDesc::Outermost(ZrObjDesc* desc) {
  while (desc != nullptr && desc->GetParent() != nullptr) desc = desc->GetParent();
  return desc;
}

int ZrLockWatchDesc::InsertDependent(ZrObjDesc* dependent) { return dependents_.Insert(Outermost(dependent)); }

int ZrLockWatchDesc::RemoveDependent(ZrObjDesc* dependent) { return dependents_.Remove(Outermost(dependent)); }

int ZrLockWatchDesc::HasDependent(ZrObjDesc* dependent) const {
  return dependents_.Contains(Outermost(dependent));
}

bool ZrLockEntry::IsOwn(const ZrTransaction* accessOwner, int16_t accessUser) const {
  if (userLock == 0) return owner == accessOwner;
  return user == accessUser || user == -3;
}

int ZrLockEntry::CompareOwner(const ZrLockEntry& requested) const {
  if (userLock == 0 && owner == requested.owner) return 0;
  if ((userLock != 0 || requested.userLock != 0) && (user == requested.user || user == -3)) return 0;
  if (userLock != 0 && requested.userLock != 0) return -1;
  const unsigned level = static_cast<unsigned>(requested.mode >> 10) & 0x3Fu;
  const unsigned compatible = static_cast<unsigned>(mode >> 4) & 0x3Fu;
  // The requested level bits must all be among the held lock's compatible bits. With a level of
  // 0x04, compatible bits of 0x07 give 1, while 0x03 leaves 0 of the 0x04 and gives -1.
  return (level & compatible) == level ? 1 : -1;
}

int ZrLockEntry::IsCompatible(unsigned short access, const ZrTransaction* accessOwner, int16_t accessUser) const {
  if (IsOwn(accessOwner, accessUser)) {
    if ((access & 0x1) != 0) return mode >= DELETEvWRITE ? 1 : 0;
    if ((access & 0x2) != 0) return mode >= WRITEvWRITE ? 1 : 0;
    return 1;
  }
  const unsigned kept = mode & 0xFu;
  // Another holder's lock lets through the accesses in its low four bits. With 0x4 kept, an access
  // of 0x6 leaves 0x2 and conflicts; the 0x8 bit passes in any case.
  return (access & ~kept) == 0 || (access & 0x8) != 0 ? 1 : -1;
}

bool ZrLockEntry::SameHolder(const ZrLockEntry& other) const {
  if (mode != other.mode) return false;
  if (owner == other.owner && user == other.user && userLock == other.userLock) return true;
  return userLock != 0 && other.userLock != 0 && (user == other.user || user == -3 || other.user == -3);
}

bool ZrWatchDesc::IsEqual(const ZrWatchDesc& other) const {
  return mode == other.mode && depth == other.depth && owner == other.owner && (watched == other.watched) != 0;
}

// ---- List entries, counted in the process statistics

namespace {

// Never destroyed: entries of descriptors that outlive static destruction
// still give their blocks back.
ZrBlockPool<sizeof(ZrLockListEntry), alignof(ZrLockListEntry)>& EntryPool() {
  static auto* pool = new ZrBlockPool<sizeof(ZrLockListEntry), alignof(ZrLockListEntry)>();
  return *pool;
}

}  // namespace

void* ZrLockListEntry::operator new(size_t size) { return ZrPoolNewOrThrow<sizeof(ZrLockListEntry)>(EntryPool(), size); }

void* ZrLockListEntry::operator new(size_t size, const std::nothrow_t&) noexcept {
  return ZrPoolNew<sizeof(ZrLockListEntry)>(EntryPool(), size);
}

void ZrLockListEntry::operator delete(void* block, size_t size) noexcept {
  ZrPoolDelete<sizeof(ZrLockListEntry)>(EntryPool(), block, size);
}

void ZrLockListEntry::operator delete(void* block, const std::nothrow_t&) noexcept {
  operator delete(block, sizeof(ZrLockListEntry));
}

ZrLockListEntry::ZrLockListEntry(const ZrLockDesc& lock) : ZrLockDesc(lock) { Statistics()->IncLocks(); }
// The whole count goes at once: an entry still held three times takes three off the statistics.
ZrLockListEntry::~ZrLockListEntry() { Statistics()->AddLocks(-static_cast<int32_t>(count)); }
void ZrLockListEntry::Hold() {
  ++count;
  Statistics()->IncLocks();
}
void ZrLockListEntry::Drop() {
  --count;
  Statistics()->DecLocks();
}

ZrWatchListEntry::ZrWatchListEntry(const ZrWatchDesc& watch) : ZrWatchDesc(watch) { Statistics()->IncWatches(); }
ZrWatchListEntry::~ZrWatchListEntry() { Statistics()->AddWatches(-static_cast<int32_t>(count)); }
void ZrWatchListEntry::Hold() {
  ++count;
  Statistics()->IncWatches();
}
void ZrWatchListEntry::Drop() {
  --count;
  Statistics()->DecWatches();
}
