// The buffer collection and the update queue of a commit: the operations of
// each kind with their execution and undo, the pool of store and delete
// operations, the duplicate filter, and the queue's check, flush (pre-pass,
// storage cluster, main pass) and abort.
#include "zrbuflst.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "zradminl.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrbuckl.h"
#include "zrbucklock.h"
#include "zrbuf.h"
#include "zrcommitpoint.h"
#include "zrerrcodes.h"
#include "zridxstr.h"
#include "zrmgr.h"
#include "zrobjdoor.h"
#include "zrport.h"
#include "zrrepswitch.h"
#include "zrsubobjq.h"
#include "zrsyslog.h"
#include "zrtls.h"
#include "zrtrares.h"

namespace {

// Being negative, this counts as an error in Merge. The main pass also compares against it, to
// abort the remaining operations even under the optimistic model.
const int kServiceStopped = -2000;
const int kFromQueue = 1;  // the operation argument of a queue's record write

// The base's local administration, which its bucket registry knows.
ZrLocalAdmin* AdminOf(ZrTransactionResource* context) {
  ZrBase* base = context != nullptr ? context->GetBase() : nullptr;
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  ZrMgr* registry = admin != nullptr ? admin->GetZrMgr() : nullptr;
  return registry != nullptr ? registry->GetLocalAdmin() : nullptr;
}

// An earlier error stays; an earlier warning stays unless the new result
// is an error.
int Merge(int earlier, int result) {
  if (earlier < 0) return earlier;
  // With an earlier warning 5, a result of 0 or 7 leaves 5, while -3 replaces it.
  if (earlier > 0 && result >= 0) return earlier;
  return result;
}

}  // namespace

// ---- ZrPCBufCollection

ZrPCBufCollection::ZrPCBufCollection(unsigned long growth)
    : ZrLList(sizeof(ZrBufInfo*), static_cast<uint32_t>(growth)) {}

ZrPCBufCollection::~ZrPCBufCollection() = default;

// Null means either no slot at this index or a slot emptied by Get_Del, so walks over the
// collection must test for it.
ZrBufInfo* ZrPCBufCollection::At(uint32_t index) {
  void** slot = PtrElement(index);
  return slot != nullptr ? static_cast<ZrBufInfo*>(*slot) : nullptr;
}

// The entry holds a link of its own, taken before the insert and given back if the insert fails. A
// buffer without info is entered as a null slot.
int ZrPCBufCollection::Add(ZrPersClassBuffer& buffer) {
  ZrBufInfo* info = buffer.GetBufInfo();
  if (info != nullptr) info->IncrementLinkCount();
  buffer.SetPos(buffer.GetAvailableLength());
  const int result = Insert(GetCount(), &info);
  if (result != 0 && info != nullptr) info->DecrementLinkCount();
  return result;
}

int ZrPCBufCollection::Get(long index, ZrPersClassBuffer& buffer) {
  // The caller's buffer is detached before the index is tested, so it does not keep its former
  // content when the call is refused.
  buffer.Detach();
  if (index < 0 || static_cast<uint32_t>(index) >= GetCount()) return ERR_ZR_NOT_ALLOWED;
  ZrBufInfo* info = nullptr;
  const int result = ZrLList::Get(static_cast<uint32_t>(index), &info);
  if (result != 0) return result;
  // The collection keeps its link and the buffer gets a second one; Get_Del hands over the
  // existing link instead.
  if (info != nullptr) info->IncrementLinkCount();
  buffer.Adopt(info);
  return 0;
}

int ZrPCBufCollection::Get_Del(unsigned long index, ZrPersClassBuffer& buffer) {
  buffer.Detach();
  if (index >= GetCount()) return ERR_ZR_NOT_ALLOWED;
  ZrBufInfo* info = nullptr;
  const int result = ZrLList::Get(static_cast<uint32_t>(index), &info);
  if (result != 0) return result;
  if (info == nullptr) return 0;
  // The slot is overwritten with null rather than removed, so the indexes of the other entries
  // stay valid. A second Get_Del on the same index returns 0 and leaves the buffer detached.
  ZrBufInfo* none = nullptr;
  Update(static_cast<uint32_t>(index), &none);
  buffer.Adopt(info);
  return 0;
}

int ZrPCBufCollection::Clear(ZrTransactionResource* resource) {
  for (uint32_t i = GetCount(); i-- > 0;) {
    ZrBufInfo* info = At(i);
    if (info == nullptr) continue;
    // Each link passes to a temporary buffer that goes out of scope at the end of the round, so
    // the link is given up before the slots are dropped below.
    ZrPersClassBuffer releaser(resource, DEEP);
    releaser.Adopt(info);
  }
  return ZrLList::Clear();
}

// Emptied slots cost nothing. With 16 per buffer and data lengths of 100 and 50, the total is 116
// + 66 = 182.
unsigned long ZrPCBufCollection::CalculateSpace(unsigned long perBuffer) {
  unsigned long total = 0;
  for (uint32_t i = 0; i < GetCount(); ++i) {
    ZrBufInfo* info = At(i);
    if (info != nullptr) total += perBuffer + info->dataLength;
  }
  return total;
}

// Drops the slots without giving back the links that Add took; use Clear where those links must go
// as well.
int ZrPCBufCollection::FastClear() { return ZrLList::Clear(); }

// ---- ZrUpdateOp

ZrUpdateOp::ZrUpdateOp(const ZrRef& reference, int32_t level)
    : base_(reference.id.base),
      low_(reference.id.low),
      high_(reference.id.high),
      classNumber_(reference.classId.number),
      classVersion_(reference.classId.version),
      level_(level) {}

ZrUpdateOp::~ZrUpdateOp() = default;

// The operation keeps only the object and class identifiers, so the rebuilt reference has 0 as its
// middle argument whatever the queued one had.
ZrRef ZrUpdateOp::GetRef() const {
  return ZrRef(ZrObjId(base_, low_, high_), 0, ZrClassId(classNumber_, classVersion_));
}

// An operation that overrides none of these passes the check, needs no undo and asks for no
// storage blocks.
int ZrUpdateOp::Check(ZrTransactionResource*, ZrTLS*, int, ZrErrorDetails*) { return 0; }
int ZrUpdateOp::Abort(ZrTransactionResource*, ZrTLS*, int) { return 0; }
int ZrUpdateOp::StorageNeed(ZrTransactionResource*, ZrTLS*, int, ZrErrorDetails*) { return 0; }

// ---- Store, new-object and delete operations

ZrStoreDeleteOp::ZrStoreDeleteOp(const ZrRef& reference, int32_t level, ZrObjDesc* desc, ZrLocalBucket* bucket,
                                 ZrPersClassBuffer* buffer)
    : ZrUpdateOp(reference, level), desc_(desc), bucket_(bucket), buffer_(buffer) {
  // The level of the object's descriptor; the queuing level without one,
  // so that the operation still takes its place in the walks.
  if (desc_ != nullptr) level_ = ZrObjectManager().Level(desc_);
}

// Recycle calls Release before this destructor, so Release runs twice; the second run finds only
// null pointers.
ZrStoreDeleteOp::~ZrStoreDeleteOp() { Release(); }

int ZrStoreDeleteOp::Release() {
  if (buffer_ != nullptr) {
    // The link of the copy goes; the buffer info stays with its collection.
    if (ZrBufInfo* info = buffer_->Abandon()) info->DecrementLinkCount();
    if (buffer_ == reinterpret_cast<ZrPersClassBuffer*>(copy_))
      buffer_->~ZrPersClassBuffer();
    else
      delete buffer_;
    buffer_ = nullptr;
  }
  delete first_;
  delete second_;
  first_ = second_ = nullptr;
  return 1;
}

void ZrStoreDeleteOp::CopyBuffer(const ZrPersClassBuffer& buffer) {
  if (buffer_ != nullptr) return;
  buffer_ = new (copy_) ZrPersClassBuffer(buffer);
}

// The operation owns both queues and deletes them in Release. The comparisons keep a queue that is
// handed in again in the same place from being deleted.
void ZrStoreDeleteOp::SetQueues(ZrSubObjQueue* first, ZrSubObjQueue* second) {
  if (first != first_) delete first_;
  if (second != second_) delete second_;
  first_ = first;
  second_ = second;
}

int ZrStoreDeleteOp::Check(ZrTransactionResource* context, ZrTLS*, int, ZrErrorDetails* details) {
  if (desc_ == nullptr) return 0;
  int result = 0;
  // A trial move to level 0. The returned descriptor is ignored and desc_ stays as it is; the
  // verdict arrives through the result argument.
  ZrObjectManager().ChangeLevel(desc_, context, 0, ZR_LEVEL_CHECK, result, details);
  return result;
}

namespace {

// Applies `step` to every lock entry of the descriptor with a depth.
template <typename Step>
void ForEachDepthLock(ZrObjDesc* desc, Step step) {
  ZrObjectManagerDoor& door = ZrObjectManager();
  // The walk goes by position and ends at the first null, so a step that took entries off the
  // descriptor would make it skip some.
  for (uint32_t n = 0;; ++n) {
    ZrLockDesc* lock = door.GetLockAt(desc, n);
    if (lock == nullptr) break;
    if (lock->depth != FLAT) step(lock);
  }
}

template <typename Step>
void ForEachDepthWatch(ZrObjDesc* desc, Step step) {
  ZrObjectManagerDoor& door = ZrObjectManager();
  for (uint32_t n = 0;; ++n) {
    ZrWatchDesc* watch = door.GetWatchAt(desc, n);
    if (watch == nullptr) break;
    if (watch->depth != FLAT) step(watch);
  }
}

}  // namespace

int ZrStoreDeleteOp::Execute(ZrTransactionResource* context, ZrTLS*, int level, ZrErrorDetails* details,
                             int mode) {
  ZrObjectManagerDoor& door = ZrObjectManager();
  // 1. No object to write.
  if (desc_ == nullptr || door.CurrentHolder(desc_, context) == nullptr) return 0;
  // 2. Already at the level it merges into.
  const int report = level > 0 && door.Level(desc_) == level ? WRN_ZR_MERGED : 0;
  // 3. The descriptor moves to the level.
  int result = 0;
  // The move may answer with a different descriptor. The operation and the back pointer in the
  // buffer info must both follow it, or later steps would work on the old one.
  ZrObjDesc* moved = door.ChangeLevel(desc_, context, level, mode, result, details);
  if (moved != nullptr) {
    desc_ = moved;
    if (buffer_ != nullptr && buffer_->GetBufInfo() != nullptr) buffer_->GetBufInfo()->objectDesc = moved;
  }
  if (result < 0) return result;
  // Warnings from the level change are dropped here, so that the final result tells only of the
  // record write and the merge.
  result = 0;
  ZrRef ref = GetRef();
  if (mode == ZR_FLUSH_TRACE && level == 0) {
    // 4. Depth locks off the second queue, the trace, nothing written.
    if (Kind() != ZR_OP_DELETE && second_ != nullptr && bucket_ != nullptr) {
      ForEachDepthLock(desc_, [&](ZrLockDesc* lock) { bucket_->UnlockSubObjs(context, desc_, lock, second_); });
    }
    if (bucket_ != nullptr)
      bucket_->TraceAction(context, ref, ActionFlags(), nullptr, nullptr, desc_, nullptr, IsNew(), FLAT, NONE);
  } else {
    // 5. The buffer moves down with the descriptor.
    if (buffer_ != nullptr && buffer_->GetBufInfo() != nullptr && context != nullptr)
      context->DownLevelBuffer(buffer_->GetBufInfo(), static_cast<short>(level));
    // The level is read back from the descriptor, since the queue's walks use it to decide where
    // to stop. Above level 0 the operation ends here and stays queued for a later flush.
    level_ = door.Level(desc_);
    if (level > 0) return report;
    // 6. The record.
    result = WriteRecord(context, ref);
  }
  // 7. The client entry goes.
  if (mode != ZR_FLUSH_KEEP) {
    // This also happens when the record write failed. With desc_ null, a later Check, Execute or
    // Abort returns at once; ZR_FLUSH_KEEP leaves the descriptor so that the operation can run
    // again.
    door.UnregisterClient(context, ref);
    desc_ = nullptr;
  }
  // 8.
  return result != 0 ? result : report;
}

// Takes the descriptor back down to the level, possibly through several descriptors, then restores
// the locks and watches of sub-objects, and only then unregisters the client, because the earlier
// steps need the descriptor.
int ZrStoreDeleteOp::Abort(ZrTransactionResource* context, ZrTLS*, int level) {
  ZrObjectManagerDoor& door = ZrObjectManager();
  if (desc_ == nullptr) return 0;
  while (door.Level(desc_) > level) {
    int result = 0;
    ZrObjDesc* moved = door.ChangeLevel(desc_, context, level, ZR_LEVEL_UNDO, result, nullptr);
    if (moved == nullptr) break;
    // Getting the same descriptor back while it is still above the level ends the loop; otherwise
    // a change that makes no progress could repeat forever.
    const bool same = moved == desc_ && door.Level(moved) > level;
    desc_ = moved;
    if (buffer_ != nullptr && buffer_->GetBufInfo() != nullptr) buffer_->GetBufInfo()->objectDesc = moved;
    if (result < 0 || same) break;
  }
  // At level 0 the sub-objects of the first queue lose the depth locks and watches, and those of
  // the second queue receive them. Flat entries are passed over.
  if (door.Level(desc_) == 0 && (first_ != nullptr || second_ != nullptr) && bucket_ != nullptr) {
    if (first_ != nullptr) {
      ForEachDepthLock(desc_, [&](ZrLockDesc* lock) { bucket_->UnlockSubObjs(context, desc_, lock, first_); });
      ForEachDepthWatch(desc_,
                        [&](ZrWatchDesc* watch) { bucket_->UnwatchSubObjs(context, desc_, watch, first_); });
    }
    if (second_ != nullptr) {
      ForEachDepthLock(desc_, [&](ZrLockDesc* lock) { bucket_->LockSubObjs(context, desc_, lock, second_); });
      ForEachDepthWatch(desc_, [&](ZrWatchDesc* watch) { bucket_->WatchSubObjs(context, desc_, watch, second_); });
    }
  }
  if (level == 0) {
    door.UnregisterClient(context, GetRef());
    desc_ = nullptr;
  }
  return 0;
}

int ZrStoreOp::WriteRecord(ZrTransactionResource* context, ZrRef& ref) {
  ZrLocalAdmin* admin = AdminOf(context);
  if (admin == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrBucket* bucket = bucket_;
  // A call from a queue operation: the operation holds the object's
  // descriptor itself.
  return admin->StoreBuffer(context, buffer_, ref, nullptr, nullptr, kFromQueue, 0, bucket);
}

int ZrNewOp::StorageNeed(ZrTransactionResource* context, ZrTLS*, int, ZrErrorDetails*) {
  ZrBufInfo* info = buffer_ != nullptr ? buffer_->GetBufInfo() : nullptr;
  ZrLocalAdmin* admin = AdminOf(context);
  const uint32_t block = admin != nullptr ? admin->GetDataBlockSize() : 0;
  if (info == nullptr || block == 0) return 0;
  // Prefix and data are rounded up together to whole blocks: 1000 + 40 bytes with blocks of 512
  // give (1040 + 511) / 512 = 3. The test above keeps a block size of 0 out of the division.
  const uint32_t bytes = info->dataLength + info->prefixLength;
  return static_cast<int>((bytes + block - 1) / block);
}

int ZrDeleteOp::WriteRecord(ZrTransactionResource* context, ZrRef& ref) {
  ZrLocalAdmin* admin = AdminOf(context);
  if (admin == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrBucket* bucket = bucket_;
  // The administration's delete answers a record already gone with the
  // warning 2017.
  return admin->DeleteBuffer(context, ref, FLAT, nullptr, nullptr, kFromQueue, 0, bucket);
}

// ---- Deferred operations

int ZrDeferredOp::Release() {
  // Deferred operations come from plain new, not from the pool. The 0 tells Recycle that the
  // object is already gone and must not be touched again.
  delete this;
  return 0;
}

int ZrDeferredOp::Execute(ZrTransactionResource* context, ZrTLS*, int, ZrErrorDetails*, int mode) {
  // Each call takes the operation down one level, whatever level the caller names, and the work is
  // done on the step from 1 to 0. Queued at level 2, it only drops to 1 at the first flush and is
  // carried out at the second. At 0 nothing more happens, so a repeated flush does not carry it
  // out twice.
  const int32_t was = level_;
  if (level_ > 0) --level_;
  if (was == 1 && mode != ZR_FLUSH_TRACE) return CarryOut(context);
  return 0;
}

namespace {

// The operation owns copies of the keys and deletes them in its destructor, so the caller keeps
// its own streams. A missing key stays null.
ZrIndexDataStream* CopyOf(ZrIndexDataStream* stream) {
  return stream != nullptr ? stream->Copy() : nullptr;
}

}  // namespace

ZrIndexMemberOp::ZrIndexMemberOp(const ZrRef& reference, int32_t level, const ZrString& path,
                                 ZrIndexDataStream* oldKey, ZrIndexDataStream* newKey)
    : ZrDeferredOp(reference, level), path_(path), oldKey_(CopyOf(oldKey)), newKey_(CopyOf(newKey)) {}

ZrIndexMemberOp::~ZrIndexMemberOp() {
  delete oldKey_;
  delete newKey_;
}

int ZrIndexMemberOp::CarryOut(ZrTransactionResource* context) {
  ZrLocalAdmin* admin = AdminOf(context);
  if (admin == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrRef ref = GetRef();
  // The administration takes the new key first, then the old one.
  return admin->IndexMember(ref, path_, newKey_, oldKey_);
}

ZrUnIndexMemberOp::ZrUnIndexMemberOp(const ZrRef& reference, int32_t level, const ZrString& path,
                                     ZrIndexDataStream* key)
    : ZrDeferredOp(reference, level), path_(path), key_(CopyOf(key)) {}

ZrUnIndexMemberOp::~ZrUnIndexMemberOp() { delete key_; }

int ZrUnIndexMemberOp::CarryOut(ZrTransactionResource* context) {
  ZrLocalAdmin* admin = AdminOf(context);
  if (admin == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrRef ref = GetRef();
  return admin->UnIndexMember(ref, path_, key_);
}

// An internal record belongs to no object, hence the empty reference. The record comes in by
// exchange with the caller's file, so the caller should not count on still having it there.
ZrStoreIntRecOp::ZrStoreIntRecOp(int32_t level, MemFile& record, uint32_t value, uint32_t number)
    : ZrDeferredOp(ZrRef(), level), value_(value), number_(number) {
  record_.Exchange(&record);
}

int ZrStoreIntRecOp::CarryOut(ZrTransactionResource* context) {
  ZrLocalAdmin* admin = AdminOf(context);
  if (admin == nullptr) return ERR_ZR_ILLEGAL_CALL;
  return admin->StoreInternalRecord(&record_, static_cast<unsigned short>(number_));
}

// ---- The pool

namespace {

// An entry takes the largest of the pooled operations; the block's last
// word links to the block before.
constexpr size_t kEntrySize = (sizeof(ZrStoreOp) > sizeof(ZrDeleteOp) ? sizeof(ZrStoreOp) : sizeof(ZrDeleteOp)) >
                                      sizeof(ZrNewOp)
                                  ? (sizeof(ZrStoreOp) > sizeof(ZrDeleteOp) ? sizeof(ZrStoreOp) : sizeof(ZrDeleteOp))
                                  : sizeof(ZrNewOp);
// Rounded up to whole pointers: 60 bytes with pointers of 8 give (60 + 7) / 8 = 8 words. Every
// entry thus starts on a pointer boundary and has room for the free-list link.
constexpr size_t kEntryWords = (kEntrySize + sizeof(void*) - 1) / sizeof(void*);

}  // namespace

// Frees raw blocks without running destructors, so the operations in them must have been recycled
// before; the queue's destructor sees to that.
ZrUpdateOpFactory::~ZrUpdateOpFactory() {
  void** block = static_cast<void**>(last_);
  while (block != nullptr) {
    void** previous = static_cast<void**>(block[kEntryWords * kEntriesPerBlock]);
    ::operator delete(block);
    block = previous;
  }
}

void* ZrUpdateOpFactory::Take() {
  if (free_ == nullptr) {
    void** block = static_cast<void**>(
        ::operator new((kEntryWords * kEntriesPerBlock + 1) * sizeof(void*), std::nothrow));
    if (block == nullptr) return nullptr;
    // A queue that outgrew its first block (a bulk store) fills a further
    // one entry by entry: its pages are made present in one call, not at a
    // fault each.
    if (last_ != nullptr) zrport::PopulatePages(block, (kEntryWords * kEntriesPerBlock + 1) * sizeof(void*));
    block[kEntryWords * kEntriesPerBlock] = last_;
    last_ = block;
    ++blocks_;
    // Chain the entries, first to last.
    for (int i = kEntriesPerBlock; i-- > 0;) {
      void** entry = block + i * kEntryWords;
      entry[0] = free_;
      free_ = entry;
    }
  }
  void** entry = static_cast<void**>(free_);
  free_ = entry[0];
  return entry;
}

void ZrUpdateOpFactory::Give(void* entry) {
  // The link overwrites the entry's first word, so the operation must be destroyed before its
  // entry comes here. The entry given last is taken first, and blocks stay allocated until the
  // factory goes.
  static_cast<void**>(entry)[0] = free_;
  free_ = entry;
}

// ---- The duplicate filter

int ZrUpdateOpFilter::Enter(const ZrUpdateOp& op) {
  // Returns 0 for the first operation on a target and an error for any further one. The queue's
  // walks run from newest to oldest, so the operation that gets in is the newest.
  const ZrRef ref = op.GetRef();
  switch (op.Kind()) {
    case ZR_OP_STORE:
    case ZR_OP_NEW:
    case ZR_OP_DELETE:
      // The three kinds share one set: for a store followed by a delete, the delete enters first
      // and the store is refused.
      return objects_.Add(ref) == 0 ? 0 : ERR_ZR_NOT_ALLOWED;
    case ZR_OP_INDEX_MEMBER:
    case ZR_OP_UNINDEX_MEMBER: {
      const ZrString& path = op.Kind() == ZR_OP_INDEX_MEMBER ? static_cast<const ZrIndexMemberOp&>(op).GetPath()
                                                              : static_cast<const ZrUnIndexMemberOp&>(op).GetPath();
      const char* text = path.StrGet();
      // The member path is part of the key, and indexing and unindexing share the set. A later
      // unindex of "name" supersedes an earlier index of "name" but leaves "city" on the same
      // object alone.
      auto key = std::make_tuple(ref.id.high, ref.id.low, ref.database, std::string(text != nullptr ? text : ""));
      return members_.insert(std::move(key)).second ? 0 : ERR_ZR_NOT_ALLOWED;
    }
    default:
      // Other kinds are not tracked, so none of them is ever a duplicate.
      return 0;
  }
}

void ZrUpdateOpFilter::Clear() {
  // Entries left over from one walk would make the next one take fresh operations for duplicates.
  objects_.Clear();
  members_.clear();
}

// ---- ZrUpdateOpList

ZrUpdateOpList::ZrUpdateOpList(unsigned long growth)
    : ops_(sizeof(ZrUpdateOp*), static_cast<uint32_t>(growth)) {}

ZrUpdateOpList::~ZrUpdateOpList() {
  // The operations go back while the pool still exists; each recycling also takes its store or
  // delete out of the index by object.
  for (uint32_t i = 0; i < ops_.GetCount(); ++i) Recycle(At(i));
  ops_.Clear();
}

ZrUpdateOp* ZrUpdateOpList::At(uint32_t index) {
  void** slot = ops_.PtrElement(index);
  return slot != nullptr ? static_cast<ZrUpdateOp*>(*slot) : nullptr;
}

namespace {

// The index key of an object: its identifier's low and high words, as the
// loads that ask the queue for an object's state compare them.
uint64_t ObjectKey(const ZrObjId& id) { return (static_cast<uint64_t>(id.high) << 32) | id.low; }

// Below this many operations the list grows by one slot per append.
const uint32_t kLeastOpRoom = 16;

// Recycle relies on this test for its cast to ZrStoreDeleteOp, so a further kind derived from that
// class has to be added here.
bool IsStoreOrDelete(const ZrUpdateOp& op) {
  const int kind = op.Kind();
  return kind == ZR_OP_STORE || kind == ZR_OP_NEW || kind == ZR_OP_DELETE;
}

// The buffer info of a store or delete operation's image, null without one.
ZrBufInfo* ImageInfoOf(const ZrUpdateOp* op) {
  if (op == nullptr || !IsStoreOrDelete(*op)) return nullptr;
  const ZrPersClassBuffer* buffer = static_cast<const ZrStoreDeleteOp*>(op)->GetBuffer();
  return buffer != nullptr ? buffer->GetBufInfo() : nullptr;
}

// The first lines of the record image the operation writes.
void PrefetchImage(const ZrUpdateOp* op) {
  const ZrBufInfo* info = ImageInfoOf(op);
  const unsigned char* image = info != nullptr && info->data != nullptr ? info->data->GetPtr(0, nullptr) : nullptr;
  if (image == nullptr) return;
  const uint32_t bytes = std::min<uint32_t>(info->prefixLength + info->dataLength, 256);
  for (uint32_t at = 0; at < bytes; at += 64) __builtin_prefetch(image + at);
}

}  // namespace

ZrStoreDeleteOp*& ZrUpdateOpList::NewestIndex::At(uint64_t key) {
  ZrStoreDeleteOp** value = table_.Place(key);
  if (value == nullptr) throw std::bad_alloc();
  return *value;
}

ZrStoreDeleteOp* ZrUpdateOpList::NewestOfObject(const ZrObjId& id) const { return newest_.Find(ObjectKey(id)); }

void ZrUpdateOpList::PrefetchNewest(const ZrObjId& id) const { newest_.Prefetch(ObjectKey(id)); }

void ZrUpdateOpList::Unlink(ZrStoreDeleteOp* op) {
  if (op->newer_ != nullptr) {
    op->newer_->older_ = op->older_;
  } else {
    const uint64_t key = ObjectKey(op->GetRef().id);
    if (newest_.Find(key) == op) {
      if (op->older_ != nullptr)
        newest_.At(key) = op->older_;
      else
        newest_.Erase(key);
    }
  }
  if (op->older_ != nullptr) op->older_->newer_ = op->newer_;
  op->older_ = op->newer_ = nullptr;
}

void ZrUpdateOpList::Recycle(ZrUpdateOp* op) {
  if (op == nullptr) return;
  // Unlinking comes first because it reads the operation's reference and neighbours, and after
  // Release a deferred operation no longer exists. Clearing the slot in the queue is left to the
  // caller.
  if (IsStoreOrDelete(*op)) Unlink(static_cast<ZrStoreDeleteOp*>(op));
  if (op->Release() != 0) {
    op->~ZrUpdateOp();
    pool_.Give(op);
  }
}

int ZrUpdateOpList::Append(ZrUpdateOp* op) {
  // A bulk store appends an operation per object: a full list takes room
  // for as many again at once instead of growing by one slot per append
  // (a failed growth leaves the append to grow by one, as before).
  const uint32_t count = ops_.GetCount();
  if (count == ops_.GetCurMaxCount() && count >= kLeastOpRoom && count <= UINT32_MAX / 2) ops_.SizeSet(2 * count);
  return ops_.Insert(count, &op);
}

int ZrUpdateOpList::AddStoreDelete(ZrStoreDeleteOp* op, void* entry) {
  const int result = Append(op);
  if (result != 0) {
    op->Release();
    op->~ZrStoreDeleteOp();
    pool_.Give(entry);
    return result;
  }
  // A table of newest operations that cannot grow refuses the operation:
  // the list gives it back and stays as it was.
  ZrStoreDeleteOp** newest = newest_.Place(ObjectKey(op->GetRef().id));
  if (newest == nullptr) {
    ops_.Delete(ops_.GetCount() - 1, 0);
    op->Release();
    op->~ZrStoreDeleteOp();
    pool_.Give(entry);
    return ERR_ZR_OUT_OF_MEMORY;
  }
  op->older_ = *newest;
  if (*newest != nullptr) (*newest)->newer_ = op;
  *newest = op;
  return result;
}

bool ZrUpdateOpList::Withdraw(ZrStoreDeleteOp* op) {
  const uint32_t count = ops_.GetCount();
  if (op == nullptr || count == 0 || At(count - 1) != op || newest_.Find(ObjectKey(op->GetRef().id)) != op)
    return false;
  if (ops_.Delete(count - 1, 0) != 0) return false;
  Recycle(op);
  return true;
}

int ZrUpdateOpList::AddStore(int32_t level, ZrLocalBucket* bucket, ZrPersClassBuffer& buffer, const ZrRef& ref,
                             ZrObjDesc* desc, unsigned short isNew) {
  void* entry = pool_.Take();
  if (entry == nullptr) return ERR_ZR_ARRAY_FULL;
  ZrStoreDeleteOp* op = isNew != 0 ? static_cast<ZrStoreDeleteOp*>(new (entry) ZrNewOp(ref, level, desc, bucket, nullptr))
                                   : new (entry) ZrStoreOp(ref, level, desc, bucket, nullptr);
  op->CopyBuffer(buffer);
  if (ZrBufInfo* info = op->GetBuffer()->GetBufInfo()) info->objectDesc = desc;
  const int result = AddStoreDelete(op, entry);
  if (result == 0 && buffer.GetBufInfo() != nullptr) buffer.GetBufInfo()->flags &= ~ZR_BUF_DELETED;
  return result;
}

int ZrUpdateOpList::AddDelete(int32_t level, ZrLocalBucket* bucket, ZrPersClassBuffer* buffer, const ZrRef& ref,
                              ZrObjDesc* desc) {
  void* entry = pool_.Take();
  if (entry == nullptr) return ERR_ZR_ARRAY_FULL;
  ZrPersClassBuffer* copy = buffer != nullptr ? new ZrPersClassBuffer(*buffer) : nullptr;
  if (copy != nullptr && copy->GetBufInfo() != nullptr) copy->GetBufInfo()->objectDesc = desc;
  const int result = AddStoreDelete(new (entry) ZrDeleteOp(ref, level, desc, bucket, copy), entry);
  if (result == 0 && buffer != nullptr && buffer->GetBufInfo() != nullptr)
    buffer->GetBufInfo()->flags |= ZR_BUF_DELETED;
  return result;
}

int ZrUpdateOpList::AddIndexMember(const ZrRef& ref, int32_t level, const ZrString& path,
                                   ZrIndexDataStream* oldKey, ZrIndexDataStream* newKey) {
  ZrUpdateOp* op = new ZrIndexMemberOp(ref, level, path, oldKey, newKey);
  const int result = Append(op);
  // An operation that was refused is in no list, so it is deleted here.
  if (result != 0) delete op;
  return result;
}

int ZrUpdateOpList::AddUnindexMember(const ZrRef& ref, int32_t level, const ZrString& path,
                                     ZrIndexDataStream* key) {
  ZrUpdateOp* op = new ZrUnIndexMemberOp(ref, level, path, key);
  const int result = Append(op);
  if (result != 0) delete op;
  return result;
}

int ZrUpdateOpList::AddStoreInternalRecord(int32_t level, MemFile& record, uint32_t value, uint32_t number) {
  ZrUpdateOp* op = new ZrStoreIntRecOp(level, record, value, number);
  const int result = Append(op);
  if (result != 0) delete op;
  return result;
}

int ZrUpdateOpList::Check(ZrTransactionResource* context, int level, ZrErrorDetails* details) {
  if (level > 0) return 0;
  const bool goOn = context != nullptr && (context->GetModelFlags() & ZR_MODEL_OPTIMISTIC) != 0;
  ZrTLS* thread = ZrTLSMine();
  int merged = 0;
  for (uint32_t i = 0; i < ops_.GetCount(); ++i) {
    ZrUpdateOp* op = At(i);
    const int result = ZARN_Service_hasStopped() != 0 ? kServiceStopped
                       : op != nullptr                 ? op->Check(context, thread, level, details)
                                                       : 0;
    if (result == 0) continue;
    merged = Merge(merged, result);
    if (!goOn) return merged;
  }
  return merged;
}

int ZrUpdateOpList::PrePass(ZrTransactionResource* context, int level, ZrErrorDetails* details, uint32_t& need) {
  ZrTLS* thread = ZrTLSMine();
  ZrObjectManagerDoor& door = ZrObjectManager();
  int bound = level;
  bool lowered = false;
  int failure = 0;
  // The blocks wanted serve only a commit that clusters its new records:
  // without one, no operation is asked for its need (each asked its
  // buffer, made long before, from memory).
  const bool counting = context != nullptr && context->IsStorageClustering() != 0;
  // The filter is empty when the pass starts and is asked only for keys of
  // operations met before. A store or delete that is the only one queued
  // for its identifier's words (no older or newer one hangs off it) shares
  // its key with no other operation, so it is the first of its key and
  // need not be entered: a bulk store keeps its filter empty.
  auto superseded = [this](const ZrUpdateOp& op) {
    if (IsStoreOrDelete(op)) {
      const auto& own = static_cast<const ZrStoreDeleteOp&>(op);
      if (own.older_ == nullptr && own.newer_ == nullptr) return false;
    }
    return filter_.Enter(op) != 0;
  };
  for (uint32_t i = ops_.GetCount(); i-- > 0;) {
    ZrUpdateOp* op = At(i);
    if (op == nullptr) {
      if (failure == 0) failure = ERR_ZR_NOT_ALLOWED;
      continue;
    }
    if (op->GetLevel() <= bound) break;
    if (superseded(*op)) {
      // Superseded by a newer operation on the same object.
      if (counting && op->Kind() == ZR_OP_NEW) {
        ZrObjDesc* desc = static_cast<ZrStoreDeleteOp*>(op)->GetObjectDesc();
        if (desc == nullptr || (door.Flags(desc) & 0x8) == 0) {
          const int blocks = op->StorageNeed(context, thread, level, details);
          if (blocks > 0) need += static_cast<uint32_t>(blocks);
        }
      }
      Recycle(op);
      ops_.Delete(i, 0);
      continue;
    }
    if (level == 0) {
      if (counting) {
        const int blocks = op->StorageNeed(context, thread, level, details);
        if (blocks > 0) need += static_cast<uint32_t>(blocks);
      }
      continue;
    }
    if (op->GetLevel() > level) {
      const int result = op->Execute(context, thread, level, details, ZR_FLUSH_COMMIT);
      if (result == WRN_ZR_MERGED) {
        if (!lowered) {
          lowered = true;
          --bound;
        }
      } else if (result < 0 && failure == 0) {
        failure = result;
      }
    }
  }
  return failure;
}

int ZrUpdateOpList::MainPass(ZrTransactionResource* context, ZrErrorDetails* details, int mode) {
  ZrTLS* thread = ZrTLSMine();
  const bool goOn = context != nullptr && (context->GetModelFlags() & ZR_MODEL_OPTIMISTIC) != 0;
  int result = 0;
  int warning = 0;
  bool failed = false;
  uint32_t done = 0;
  ZrLocalAdmin* admin = AdminOf(context);
  for (uint32_t i = 0; i < ops_.GetCount(); ++i) {
    ZrUpdateOp* op = At(i);
    if (op == nullptr) continue;
    // The next operation looks for its object in the table of newest
    // operations (its recycling) and in the object manager's table of
    // descriptors (its write and its client's release), each at a place of
    // its own in a large table, and reads its record image, made long
    // before: the processor fetches them while this one runs, and the
    // buffer info of the one after, through which the image is reached.
    if (i + 1 < ops_.GetCount()) {
      const ZrUpdateOp* next = At(i + 1);
      if (next != nullptr && IsStoreOrDelete(*next)) {
        const ZrRef ref = next->GetRef();
        if (mode != ZR_FLUSH_KEEP) newest_.Prefetch(ObjectKey(ref.id));
        if (admin != nullptr) admin->PrefetchRead(ref);
        PrefetchImage(next);
      }
      if (i + 2 < ops_.GetCount()) {
        if (const ZrBufInfo* after = ImageInfoOf(At(i + 2))) __builtin_prefetch(after);
      }
    }
    if (!failed && ZARN_Service_hasStopped() != 0) {
      result = kServiceStopped;
      failed = true;
      op->Abort(context, thread, 0);
    } else if (result == kServiceStopped || (failed && !goOn)) {
      op->Abort(context, thread, 0);
    } else {
      const int executed = op->Execute(context, thread, 0, details, mode);
      if (executed > 0 && warning == 0) warning = executed;
      if (executed != 0 && !failed) {
        result = executed;
        failed = executed < 0;
      }
      if (mode == ZR_FLUSH_COMMIT) ZrPassLocalCommitPoint(ZR_COMMIT_OPERATION_FLUSHED, ++done);
    }
    if (mode != ZR_FLUSH_KEEP) {
      Recycle(op);
      *ops_.PtrElement(i) = nullptr;
    }
  }
  if (mode != ZR_FLUSH_KEEP) ops_.Clear();
  return failed ? result : warning;
}

int ZrUpdateOpList::Flush(ZrTransactionResource* context, int level, ZrErrorDetails* details, int mode) {
  uint32_t need = 0;
  // ZR_FLUSH_TRACE skips the pre-pass, so nothing is filtered out, the need stays 0 and no cluster
  // is begun.
  int result = 0;
  // 1. The pre-pass.
  if (mode != ZR_FLUSH_TRACE) result = PrePass(context, level, details, need);
  bool cluster = false;
  // A flush to a higher level ends with the pre-pass; its operations stay queued.
  if (result == 0 && level == 0) {
    // 2. The storage cluster.
    if (need > 0 && context != nullptr && context->IsStorageClustering() != 0) {
      result = BeginStorageCluster(context, need);
      // Remembered separately, because result is overwritten by the main pass and only a cluster
      // that was begun may be ended.
      cluster = result >= 0;
    }
    // 3. The main pass.
    if (result >= 0) result = MainPass(context, details, mode);
    // 4. The end of the cluster.
    if (result >= 0 && cluster) {
      const int ended = EndStorageCluster(context);
      // Only an error replaces the result, so a warning from the main pass survives the end of the
      // cluster.
      if (ended < 0) result = ended;
    }
  }
  // 5.
  if (mode != ZR_FLUSH_TRACE) filter_.Clear();
  return result;
}

int ZrUpdateOpList::Abort(ZrTransactionResource* context, int level) {
  ZrTLS* thread = ZrTLSMine();
  for (uint32_t i = ops_.GetCount(); i-- > 0;) {
    ZrUpdateOp* op = At(i);
    if (op != nullptr && op->GetLevel() <= level) break;
    if (op != nullptr) {
      if (filter_.Enter(*op) == 0) op->Abort(context, thread, level);
      Recycle(op);
    }
    if (level > 0) {
      ops_.Delete(i, 0);
    } else {
      *ops_.PtrElement(i) = nullptr;
    }
  }
  if (level == 0) {
    for (uint32_t i = 0; i < ops_.GetCount(); ++i) Recycle(At(i));
    ops_.Clear();
  }
  filter_.Clear();
  return 0;
}

int ZrUpdateOpList::BeginStorageCluster(ZrTransactionResource* context, uint32_t blocks) {
  ZrLocalAdmin* admin = AdminOf(context);
  ZrReplicatorSwitch* replicator = admin != nullptr ? admin->GetReplicatorSwitch() : nullptr;
  // Without a replicator switch the error keeps Flush from starting the main pass.
  return replicator != nullptr ? replicator->BeginStorageCluster(context, blocks) : ERR_ZR_ILLEGAL_CALL;
}

int ZrUpdateOpList::EndStorageCluster(ZrTransactionResource* context) {
  ZrLocalAdmin* admin = AdminOf(context);
  ZrReplicatorSwitch* replicator = admin != nullptr ? admin->GetReplicatorSwitch() : nullptr;
  return replicator != nullptr ? replicator->EndStorageCluster(context) : ERR_ZR_ILLEGAL_CALL;
}
