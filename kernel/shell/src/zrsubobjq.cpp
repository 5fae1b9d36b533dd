// The sub-object queue: entries of member handle and stored reference in a
// memory file, read in order with the flags the holding member gives, and
// the process-wide table of member handles.
#include "zrsubobjq.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrmember.h"

namespace {

// Growth step handed to each memory file this queue creates for itself.
const int32_t kSegment = 8;
// The member handle fills the first four bytes of an entry, and the stored reference starts right
// behind it.
const uint32_t kRefOffset = 4;

// Both directions of the numbering, kept in step under one lock. Entries are only ever added, so a
// handle keeps its meaning for the life of the process.
struct HandleTable {
  std::mutex lock;
  std::vector<ZrMember*> members;  // handle n is members[n - 1]
  std::unordered_map<ZrMember*, uint32_t> handles;
};

HandleTable& Handles() {
  // Allocated once and not deleted, so queues destroyed during process exit can still use the
  // table.
  static HandleTable* table = new HandleTable;
  return *table;
}

// Derives the flags from the member as it is now; they are not stored in the entry. A null member
// counts as on-demand, so it gives ZR_SUBOBJ_ON_DEMAND alone.
uint32_t FlagsOf(ZrMember* member) {
  uint32_t flags = 0;
  if (member != nullptr && (member->GetModifier() & 0x08) != 0) flags |= ZR_SUBOBJ_MODIFIER_08;
  if (member == nullptr || member->Cast2ZrOnDemandMember() != nullptr) flags |= ZR_SUBOBJ_ON_DEMAND;
  return flags;
}

}  // namespace

// Numbers members from 1 in order of first use and keeps 0 for null. The first member gets 1, a
// second gets 2, and asking for the first again gives 1.
uint32_t ZrSubObjQueue::MemberHandle(ZrMember* member) {
  if (member == nullptr) return 0;
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.handles.find(member);
  if (found != table.handles.end()) return found->second;
  table.members.push_back(member);
  const uint32_t handle = static_cast<uint32_t>(table.members.size());
  table.handles[member] = handle;
  return handle;
}

// Handle 0 and handles beyond the table give null instead of an out-of-range read.
ZrMember* ZrSubObjQueue::MemberOf(uint32_t handle) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  return handle != 0 && handle <= table.members.size() ? table.members[handle - 1] : nullptr;
}

ZrSubObjQueue::ZrSubObjQueue(ZrMetaPersClass* owner) : owner_(owner) {}

// Copies the file's contents, because each queue deletes its own file.
ZrSubObjQueue::ZrSubObjQueue(const ZrSubObjQueue& other)
    : owner_(other.owner_), file_(other.file_ != nullptr ? new MemFile(*other.file_) : nullptr) {}

ZrSubObjQueue& ZrSubObjQueue::operator=(const ZrSubObjQueue& other) {
  // Without this check a self-assignment would delete the file it is about to copy.
  if (this == &other) return *this;
  owner_ = other.owner_;
  delete file_;
  file_ = other.file_ != nullptr ? new MemFile(*other.file_) : nullptr;
  return *this;
}

ZrSubObjQueue::~ZrSubObjQueue() { delete file_; }

// Makes room for n more entries without adding any: the file is grown, then its logical size is
// put back, so GetSize still marks the end of the real entries.
int ZrSubObjQueue::Reserve(uint32_t n) {
  if (file_ == nullptr) file_ = new MemFile(0, kSegment);
  const int32_t size = file_->GetSize();
  const int result = file_->SizeSetDontShrink(size + static_cast<int32_t>(n * kEntrySize));
  file_->SetLogicalSize(size);
  return result != 0 ? ERR_ZR_NOT_ALLOWED : 0;
}

// Writes at the given position: inside the file this overwrites an entry, at the end it appends
// one. The position moves on only after a complete write.
int ZrSubObjQueue::AddEntry(ZrSubObjQueuePosition& position, ZrMember* member, const ZrRef& ref) {
  if (file_ == nullptr) file_ = new MemFile(0, kSegment);
  unsigned char entry[kEntrySize];
  const uint32_t handle = MemberHandle(member);
  LongStore(entry, &handle, 1, 1);
  ZrRef::Store(entry + kRefOffset, &ref, 1, 1);
  const int32_t end = static_cast<int32_t>(position.offset + kEntrySize);
  if (end > file_->GetSize() && file_->SizeSetDontShrink(end) != 0) return ERR_ZR_NOT_ALLOWED;
  if (file_->Put(entry, static_cast<int32_t>(position.offset), kEntrySize) != static_cast<int32_t>(kEntrySize))
    return ERR_ZR_NOT_ALLOWED;
  position.offset += kEntrySize;
  return 0;
}

// Rewinds a position for reading. A null position leaves just the owner check.
int ZrSubObjQueue::InitR(ZrMetaPersClass* owner, ZrSubObjQueuePosition* position) {
  if (owner != owner_) return ERR_ZR_INVALID_PARAMETER;
  if (position != nullptr) position->offset = 0;
  return 0;
}

// Reads without moving the position. A position with less than a whole entry behind it is refused,
// and member is null then.
int ZrSubObjQueue::ReadEntry(const ZrSubObjQueuePosition& position, ZrMember*& member, ZrRef& ref) {
  member = nullptr;
  if (file_ == nullptr || position.offset + kEntrySize > GetSize()) return ERR_ZR_NOT_ALLOWED;
  unsigned char entry[kEntrySize];
  file_->Get(entry, static_cast<int32_t>(position.offset), kEntrySize);
  uint32_t handle = 0;
  LongStore(&handle, entry, 1, 1);
  member = MemberOf(handle);
  ZrRef::Load(&ref, entry + kRefOffset, 1, 1);
  // Readers get the reference with its class version cleared, whatever was stored.
  ref.classId.version = 0;
  return 0;
}

// The end of the queue shows as ERR_ZR_NOT_ALLOWED, with flags 0 and the position unmoved.
int ZrSubObjQueue::GetNextEntry(ZrSubObjQueuePosition& position, ZrMember*& member, ZrRef& ref,
                                uint32_t& flags) {
  flags = 0;
  const int result = ReadEntry(position, member, ref);
  if (result != 0) return result;
  flags = FlagsOf(member);
  position.offset += kEntrySize;
  return 0;
}

// Takes the two positions in either order and leaves both at the lower one. From 24 to 8 removes
// bytes 8 to 23 and sets both to 8; equal positions remove nothing and still answer 0.
int ZrSubObjQueue::DeleteEntry(ZrSubObjQueuePosition& from, ZrSubObjQueuePosition& to) {
  if (file_ == nullptr) return ERR_ZR_NOT_ALLOWED;
  const uint32_t start = from.offset < to.offset ? from.offset : to.offset;
  const uint32_t end = from.offset < to.offset ? to.offset : from.offset;
  if (end > start) file_->Delete(start, end - start);
  from.offset = to.offset = start;
  return 0;
}

void ZrSubObjQueue::Clear() {
  delete file_;
  file_ = nullptr;
}

// Cancels equal references one against one, ignoring the members. With A, A, B here and A, C in
// the other, A, B and C remain.
void ZrSubObjQueue::RemoveCommon(ZrSubObjQueue& other) {
  if (IsEmpty()) return;
  ZrSubObjQueuePosition theirs;
  ZrMember* member = nullptr;
  ZrRef ref;
  while (theirs.offset < other.GetSize()) {
    if (other.ReadEntry(theirs, member, ref) != 0) break;
    bool matched = false;
    // Each of the other queue's entries is searched for from the start, as earlier deletions have
    // shifted the offsets here.
    for (ZrSubObjQueuePosition mine; mine.offset < GetSize(); mine.offset += kEntrySize) {
      ZrRef candidate;
      if (ReadEntry(mine, member, candidate) != 0) break;
      if ((candidate == ref) != 0) {
        ZrSubObjQueuePosition end{mine.offset + kEntrySize};
        DeleteEntry(mine, end);
        matched = true;
        break;
      }
    }
    if (matched) {
      // The deletion leaves theirs on the entry that moved up, so it must not be advanced as well.
      ZrSubObjQueuePosition end{theirs.offset + kEntrySize};
      other.DeleteEntry(theirs, end);
    } else {
      theirs.offset += kEntrySize;
    }
  }
}
