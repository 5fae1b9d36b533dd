// ZrVioLogFile: binary log files on a virtual file handle. The writer stages
// a main entity in its user's buffer and writes it with the bodies queued
// behind it as one group; readers check every entity's length, position and
// CRC-32. Opening finds the true end of the data again after a crash with
// the end scan, and every failed call of the virtual file layer is reported
// as a binaryLogFile event.
#include "zrlogfil.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "bks.h"
#include "vio.h"
#include "zrassert.h"
#include "zrdatefields.h"
#include "zrerrcodes.h"
#include "zrevent.h"
#include "zrimage.h"
#include "zridxstream.h"
#include "zrloggable.h"
#include "zrport.h"
#include "zrtypemgr.h"

namespace {

// Flags of the file.
const uint16_t kDirty = 0x1;       // something was written since a header with equal end words
const uint16_t kTimestamps = 0x2;  // main entities carry a time stamp
const uint16_t kEventLog = 0x4;    // a damaged tail is cut off also when writing

// Open modes of the virtual file: writers read and write, letting others
// read, with the sequential-scan hint (create-new when the file is made);
// readers read and let others read and write.
const int32_t kWriterMode = BKS_READ | BKS_WRITE | BKS_DENY_WRITE | BKS_SEQUENTIAL;  // 0x20023
const int32_t kCreateMode = kWriterMode | BKS_CREATE_NEW;                             // 0x2002B
const int32_t kReaderMode = BKS_READ | BKS_DENY_NONE;                                 // 0x41

const uint32_t kStagingSize = 512;
const uint32_t kStagingSegment = 64;
const uint32_t kNoSize = 0xFFFFFFFFu;
const uint64_t kPositionLimit = 0x100000000ull;  // positions are 32-bit

const char kSource[] = "src\\zrlogfil";

// A time stamp is laid out as a date-time value in memory, and its 7-byte
// image in the entity header is the stored date-time.
static_assert(sizeof(ZrLogTimeStamp) == sizeof(ZrDateTimeFields) &&
                  offsetof(ZrLogTimeStamp, month) == offsetof(ZrDateTimeFields, date.month) &&
                  offsetof(ZrLogTimeStamp, hour) == offsetof(ZrDateTimeFields, time.hour) &&
                  offsetof(ZrLogTimeStamp, second) == offsetof(ZrDateTimeFields, time.second),
              "a log time stamp is laid out as a date-time value");

uint32_t StampStore(void* image, const void* stamp, unsigned char, uint32_t) {
  ZrLogPutStamp(static_cast<unsigned char*>(image), *static_cast<const ZrLogTimeStamp*>(stamp));
  return ZR_LOG_STAMP_SIZE;
}

uint32_t StampLoad(void* stamp, const void* image, unsigned char, uint32_t) {
  ZrLogGetStamp(static_cast<const unsigned char*>(image), *static_cast<ZrLogTimeStamp*>(stamp));
  return ZR_LOG_STAMP_SIZE;
}

// The event of a failed call of the virtual file layer.
class ZrBinaryLogFileEvent : public ZrSimpleEvent {
 public:
  static const uint32_t kFamily = 0x10001;  // binaryLogFile
  ZrBinaryLogFileEvent(int code, uint32_t kind) : ZrSimpleEvent(code, kind, kFamily) {}
};

// Sends "from <call>" for a nonzero code when a listener wants it: kind 1
// for errors, 2 for warnings.
void Report(int code, const char* call) {
  if (code == 0) return;
  ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::GetDispatcher();
  const uint32_t kind = code < 0 ? 1 : 2;
  if (dispatcher == nullptr || dispatcher->TypeRequested(kind, ZrBinaryLogFileEvent::kFamily) == 0)
    return;
  ZrBinaryLogFileEvent event(code, kind);
  event << "from " << call << endl;
  dispatcher->Dispatch(&event);
}

// The header's end words as its writes leave them: open ({end, 0}) or
// closed cleanly ({end, end}), the end behind the header.
bool EndWordsAgree(const zr_log_file_header_t& header) {
  return header.validEnd >= ZR_LOG_FILE_HEADER_SIZE && (header.closedEnd == 0 || header.closedEnd == header.validEnd);
}

bool IsDamage(int code) {
  return code == BKS_LOG_CHECKSUM || code == BKS_LOG_INCONSISTENT || code == BKS_LOG_NO_ENTITY;
}

ZrBinaryLogFileUser* NewUser(const ZrBinaryLogFile* file, uint32_t position) {
  void* room = zrport::Allocate(sizeof(ZrBinaryLogFileUser));
  return room != nullptr ? new (room) ZrBinaryLogFileUser(file, position) : nullptr;
}

void DeleteUser(ZrBinaryLogFileUser* user) {
  if (user == nullptr) return;
  user->~ZrBinaryLogFileUser();
  zrport::Free(user);
}

ZrIndexDataStream* StreamOf(void* member) { return *static_cast<ZrIndexDataStream**>(member); }

}  // namespace

// ---- The user

ZrBinaryLogFileUser::ZrBinaryLogFileUser(const ZrBinaryLogFile* file, uint32_t position)
    : file_(file), position_(position), buffer_(kStagingSize, kStagingSegment) {
  ClearHeader();
}

ZrBinaryLogFileUser::~ZrBinaryLogFileUser() {
  ClearQueue();
  zrport::Free(spare_);
}

void ZrBinaryLogFileUser::ClearHeader() {
  header_.checkSum = 0;
  header_.entityType = 0;
  header_.length = 0;
  header_.position = 0;
  header_.timeStamp = ZrLogTimeStamp::Null();
  stamped_ = false;
  lengthCode_ = 0;
}

void ZrBinaryLogFileUser::ClearQueue() {
  BodyNode* node = queueHead_;
  while (node != nullptr) {
    BodyNode* next = node->next;
    if (spare_ == nullptr) spare_ = node;
    else zrport::Free(node);
    node = next;
  }
  queueHead_ = queueTail_ = nullptr;
}

// ---- The file

ZrBinaryLogFile::~ZrBinaryLogFile() = default;

ZrVioLogFile::ZrVioLogFile(uint32_t maxSize, uint32_t kind, ZrTypeMgr* typeMgr)
    : typeMgr_(typeMgr != nullptr ? typeMgr : DefaultTypeMgr(nullptr)),
      kind_(kind),
      maxSize_(maxSize),
      storeStamp_(StampStore),
      loadStamp_(StampLoad) {
  if (typeMgr_ == nullptr) return;
  storeDWord_ = typeMgr_->StorePtrGet(ZR_LOG_FIELD_DWORD);
  loadDWord_ = typeMgr_->LoadPtrGet(ZR_LOG_FIELD_DWORD);
}

ZrVioLogFile::~ZrVioLogFile() {
  if (handle_ != -1) Close();
}

// ---- Opening and closing

int ZrVioLogFile::Open(const char* path, ZrBinaryLogFileMode mode) {
  // 1. Remember the path and the mode.
  if (handle_ != -1 || typeMgr_ == nullptr) return BKS_LOG_STATE;
  if (path == nullptr) return BKS_NOT_FOUND;
  mediumName_ = path;
  mode_ = mode;
  validEnd_ = 0;
  flags_ &= ~kDirty;
  unsynced_ = false;
  sinceHeader_ = refreshInterval_;

  // 2. The virtual file.
  bool created = false;
  int32_t openMode = kReaderMode;
  if (mode != ZR_LOG_READ) {
    openMode = kWriterMode;
    if (mode == ZR_LOG_CREATE && bksaccess(path, 0) != 0) {
      openMode = kCreateMode;
      created = true;
    }
  }
  const int h = vioOpen(path, openMode);
  if (h < 0) {
    Report(h, "bksvopen");
    return h;
  }
  handle_ = h;

  // 3. The default user.
  defaultUser_ = NewUser(this, 0);
  if (defaultUser_ == nullptr) {
    CloseHandle();
    return BKS_NO_MEMORY;
  }

  // 4. A created file gets its header; closing it unwritten leaves it so.
  // A file shorter than a header is one whose creation ended before the
  // header reached it (its process was killed): it holds nothing, and the
  // modes that write make it again instead of refusing it for good.
  if (!created && mode != ZR_LOG_READ) {
    uint32_t size = 0;
    const int sized = FileSize(size);
    if (sized != 0) {
      CloseHandle();
      return sized;
    }
    created = size < ZR_LOG_FILE_HEADER_SIZE;
  }
  if (created) {
    const int written = WriteFileHeader({kind_, ZR_LOG_FILE_HEADER_SIZE, ZR_LOG_FILE_HEADER_SIZE, 0});
    if (written != 0) {
      CloseHandle();
      return written;
    }
    flags_ &= ~kDirty;
    defaultUser_->position_ = ZR_LOG_FILE_HEADER_SIZE;
    validEnd_ = ZR_LOG_FILE_HEADER_SIZE;
    return BKS_LOG_CREATED;
  }

  // 5. An existing file: its header. A file of another kind is neither
  // scanned nor written (it keeps no writer); it stays open for the caller
  // to close.
  zr_log_file_header_t header;
  int result = ReadFileHeader(header);
  if (result != 0) {
    CloseHandle();
    return result;
  }
  if (header.kind != kind_) {
    DeleteUser(defaultUser_);
    defaultUser_ = nullptr;
    return BKS_LOG_KIND;
  }
  defaultUser_->position_ = ZR_LOG_FILE_HEADER_SIZE;
  if (mode == ZR_LOG_READ) {
    if (header.validEnd != header.closedEnd) {
      result = EndScan(header, defaultUser_);
      header.validEnd = header.closedEnd = defaultUser_->position_;
      defaultUser_->position_ = ZR_LOG_FILE_HEADER_SIZE;
    }
    validEnd_ = header.validEnd;
    return result;
  }

  // 6. Writers continue at the end the scan finds. What it finds behind the
  // recorded end may be a killed writer's groups that never reached the
  // disk: they are synced before a header names them.
  unsynced_ = true;
  const bool trusted = EndWordsAgree(header);
  const uint32_t recorded = trusted ? header.validEnd : ZR_LOG_FILE_HEADER_SIZE;
  validEnd_ = recorded;
  result = EndScan(header, defaultUser_);
  if (result < 0) {
    CloseHandle();
    return result;
  }
  if (result == BKS_LOG_TAIL_CUT && (flags_ & kEventLog) == 0) {
    // The entity cut short goes from the file: the next group takes its
    // place, with none of its bytes left behind it for the next scan.
    const int cut = CutTail(defaultUser_->position_);
    if (cut != 0) {
      CloseHandle();
      return cut;
    }
  } else if (defaultUser_->position_ != recorded || !trusted) {
    validEnd_ = defaultUser_->position_;
    const int written = WriteFileHeader({kind_, ZR_LOG_FILE_HEADER_SIZE, validEnd_, 0});
    if (written != 0) {
      CloseHandle();
      return written;
    }
  }
  // 7. The scan's note stands after a header written behind it.
  return result;
}

int ZrVioLogFile::Close() {
  if (handle_ == -1) return BKS_LOG_STATE;
  // A header that did not reach the disk leaves the file as not closed,
  // which the next open scans; the close says so.
  int written = 0;
  if (mode_ != ZR_LOG_READ && (flags_ & kDirty) != 0) {
    uint32_t end = validEnd_;
    if (defaultUser_ != nullptr && defaultUser_->position_ > end) end = defaultUser_->position_;
    written = WriteFileHeader({kind_, ZR_LOG_FILE_HEADER_SIZE, end, end});
  }
  CloseHandle();
  return written < 0 ? written : 0;
}

void ZrVioLogFile::CloseHandle() {
  const int closed = vioClose(handle_);
  Report(closed, "bksvclose");
  DeleteUser(defaultUser_);
  defaultUser_ = nullptr;
  handle_ = -1;
}

int ZrVioLogFile::WriteFileHeader(const zr_log_file_header_t& header) {
  // The groups the header names reach the disk before it does: a power loss
  // between the two must not leave a header over data that never got there.
  if (unsynced_) {
    const int synced = vioSyncBuf(handle_);
    Report(synced, "bksvSyncBuf");
    if (synced != 0) return synced;
    unsynced_ = false;
  }
  unsigned char image[ZR_LOG_FILE_HEADER_SIZE];
  ZrLogPutFileHeader(image, header);
  flags_ |= kDirty;
  uint32_t at = 0;
  const int written = WriteAt(at, image, ZR_LOG_FILE_HEADER_SIZE);
  const int synced = vioSyncBuf(handle_);
  Report(synced, "bksvSyncBuf");
  if (written == 0 && synced == 0) unsynced_ = false;
  if (written == 0 && header.validEnd == header.closedEnd) flags_ &= ~kDirty;
  return written != 0 ? written : synced;
}

int ZrVioLogFile::ReadFileHeader(zr_log_file_header_t& header) const {
  unsigned char image[ZR_LOG_FILE_HEADER_SIZE];
  uint32_t at = 0;
  const int read = ReadAt(at, image, ZR_LOG_FILE_HEADER_SIZE);
  if (read != 0) return read;
  ZrLogGetFileHeader(image, header);
  return 0;
}

// The end scan: from the recorded end (from 16 when the file is shorter, or
// its header torn), entity after entity to the size of the file. Tails
// shorter than an entity header, and entities whose length, position or CRC
// do not hold, are damage: cut off logically in mode 0 and event logs
// (381). Other writers cut the tail at damage behind the recorded end,
// where only groups never synced lie (381). Damage in front of it, which a
// scan from the first entity meets, is cut off only when it is the file's
// last entity, cut short (its process ended in the middle of writing it);
// with a whole entity behind it it is no torn end: a reader's scan goes on
// behind it, so that reading meets the damage and fails there, and a
// writer refuses the file with the code.
int ZrVioLogFile::EndScan(zr_log_file_header_t& header, ZrBinaryLogFileUser* user) {
  struct Scanning {
    bool& flag;
    explicit Scanning(bool& f) : flag(f) { flag = true; }
    ~Scanning() { flag = false; }
  } scanning(endScanning_);
  // 1. The size.
  uint32_t size = 0;
  int result = FileSize(size);
  if (result != 0) return result;

  // 2. Where to start. A header whose end words disagree was torn by a
  // power loss while it was written (it is the only write at offset 0, and
  // the groups it names were synced before it): it names no end to trust,
  // and the scan starts at the first entity, as for a file shorter than the
  // recorded end.
  bool restarted = false;
  if (EndWordsAgree(header) && size >= header.validEnd) {
    if (header.closedEnd == header.validEnd) {
      user->position_ = header.validEnd;
      return 0;
    }
    user->position_ = header.validEnd;
  } else {
    user->position_ = ZR_LOG_FILE_HEADER_SIZE;
    restarted = true;
  }

  // 3. Entity after entity.
  const bool cutsTail = mode_ == ZR_LOG_READ || (flags_ & kEventLog) != 0;
  while (user->position_ < size) {
    const uint32_t mark = user->position_;
    if (size - mark < ZR_LOG_ENTITY_HEADER_SIZE) result = BKS_LOG_NO_ENTITY;
    else result = ReadEntityHeader(nullptr, user);
    if (result != 0) {
      if (mark == header.validEnd && !restarted && cutsTail) {
        restarted = true;
        user->position_ = ZR_LOG_FILE_HEADER_SIZE;
        continue;
      }
    } else {
      result = RestoreStarted(user);
      user->buffer_.SetSizeZeroAndShrink(kStagingSize);
      if (result == 0) continue;
    }
    if (!IsDamage(result)) return result;
    user->ClearHeader();
    if (mode_ != ZR_LOG_READ && (flags_ & kEventLog) == 0 && !restarted) {
      // Behind the recorded end lie only groups that were never synced, so
      // never made durable: a power loss may have lost any of their pages,
      // and the writer cuts the tail at the first damage. A recorded end
      // that is no entity's end is a torn header's: the scan starts over.
      if (mark != header.validEnd || EndsAnEntity(mark, user)) {
        user->position_ = mark;
        return BKS_LOG_TAIL_CUT;
      }
      restarted = true;
      user->position_ = ZR_LOG_FILE_HEADER_SIZE;
      continue;
    }
    if ((flags_ & kEventLog) == 0) {
      uint32_t next = 0;
      const int behind = FindWholeEntityBehind(mark, size, user, next);
      if (behind < 0) return behind;
      if (behind == 1 && mode_ != ZR_LOG_READ) return result == BKS_LOG_NO_ENTITY ? BKS_LOG_INCONSISTENT : result;
      if (behind == 1) {
        user->position_ = next;
        continue;
      }
    }
    if (!cutsTail && result != BKS_LOG_NO_ENTITY) return result;
    user->position_ = mark;
    return BKS_LOG_TAIL_CUT;
  }
  // 4. The whole file holds.
  user->ClearHeader();
  return 0;
}

// True when `end` is the first entity's position or an entity that reads
// whole ends there (the trailer in front of it gives its length).
bool ZrVioLogFile::EndsAnEntity(uint32_t end, ZrBinaryLogFileUser* user) {
  if (end == ZR_LOG_FILE_HEADER_SIZE) return true;
  if (end < ZR_LOG_FILE_HEADER_SIZE + ZR_LOG_BODY_OVERHEAD) return false;
  unsigned char trailer[sizeof(uint32_t)];
  uint32_t at = end - sizeof(uint32_t);
  if (ReadAt(at, trailer, sizeof trailer) != 0) return false;
  const uint32_t length = ZrLogGetWord(trailer);
  if (length < ZR_LOG_BODY_OVERHEAD || length > end - ZR_LOG_FILE_HEADER_SIZE) return false;
  const uint32_t saved = user->position_;
  user->position_ = end - length;
  const bool whole =
      ReadEntityHeader(nullptr, user) == 0 && user->header_.length == length && RestoreStarted(user) == 0;
  user->buffer_.SetSizeZeroAndShrink(kStagingSize);
  user->ClearHeader();
  user->position_ = saved;
  return whole;
}

// Every position behind the mark whose stored position word names it is a
// candidate; the first that reads as a whole entity with its CRC is the one.
int ZrVioLogFile::FindWholeEntityBehind(uint32_t mark, uint32_t size, ZrBinaryLogFileUser* user, uint32_t& found) {
  const uint32_t kWindow = 0x10000;
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[kWindow]);
  if (!bytes) return BKS_NO_MEMORY;
  unsigned char* window = bytes.get();
  const uint32_t saved = user->position_;
  int answer = 0;
  for (uint32_t start = mark + 1; answer == 0 && start + ZR_LOG_ENTITY_HEADER_SIZE <= size;) {
    uint32_t length = size - start < kWindow ? size - start : kWindow;
    uint32_t at = start;
    const int read = ReadAt(at, window, length);
    if (read != 0) return read;
    const uint32_t last = length - ZR_LOG_ENTITY_HEADER_SIZE;
    for (uint32_t offset = 0; offset <= last && answer == 0; ++offset) {
      const uint32_t candidate = start + offset;
      if (ZrLogGetWord(window + offset + ZR_LOG_ENT_OFF_POSITION) != candidate) continue;
      user->position_ = candidate;
      if (ReadEntityHeader(nullptr, user) == 0 && RestoreStarted(user) == 0) {
        found = candidate;
        answer = 1;
      }
      user->buffer_.SetSizeZeroAndShrink(kStagingSize);
      user->ClearHeader();
    }
    // The next window starts at the first position this one could not test.
    start += last + 1;
  }
  user->position_ = saved;
  return answer;
}

// ---- Writing

int ZrVioLogFile::Dump(ZrBinaryLoggable* loggable) {
  if (handle_ == -1 || defaultUser_ == nullptr || Staging() || loggable == nullptr)
    return BKS_LOG_STATE;
  return loggable->Dump(this);
}

int ZrVioLogFile::DumpStarted(uint32_t entityType) {
  // 1. Idle writers only.
  if (defaultUser_ == nullptr || Staging()) return BKS_LOG_STATE;
  // 2. The header of the staged entity.
  zr_log_entity_header_t& header = defaultUser_->header_;
  header.checkSum = 0;
  header.entityType = entityType;
  header.position = defaultUser_->position_;
  header.length = entityHeaderSize_;
  header.timeStamp = (flags_ & kTimestamps) != 0 ? ZrLogTimeStamp::Now() : ZrLogTimeStamp::Null();
  // 3. Room for the header; the fields follow it.
  const int result = defaultUser_->buffer_.SizeSet(static_cast<int32_t>(entityHeaderSize_));
  if (result != 0) AbandonStaging();
  return result;
}

int ZrVioLogFile::Write(uint32_t typeId, void* member) {
  // 1. A main entity must be staged.
  if (!Staging()) return BKS_LOG_STATE;
  // 2. The field's stored form behind the staged bytes.
  int result;
  if (typeId == ZR_LOG_FIELD_DWORD) {
    result = AppendValue(storeDWord_, sizeof(uint32_t), member);
  } else if (typeId < 256) {
    const char id = static_cast<char>(typeId);
    result = AppendValue(typeMgr_->StorePtrGet(id),
                         typeMgr_->DiskLenGet(id, member, kZrFormatNative, 1, kZrFormatInMemory), member);
  } else if (typeId == ZR_LOG_STREAM_TYPE) {
    result = WriteStream(member);
  } else {
    ZARN_assert("0 && \"unexpected type id\"", kSource, __LINE__);
    result = BKS_LOG_STATE;
  }
  // 3. A failure ends the staged group, so that the next one can start.
  if (result < 0) AbandonStaging();
  return result < 0 ? result : 0;
}

int ZrVioLogFile::AppendValue(ValueRoutine store, uint32_t length, const void* member) {
  zr_log_entity_header_t& header = defaultUser_->header_;
  const uint32_t at = header.length;
  int result = Grow(length);
  if (result != 0) return result;
  uint32_t piece = length;
  unsigned char* bytes = defaultUser_->buffer_.GetPtr(static_cast<int32_t>(at), &piece);
  if (length != 0) store(bytes, member, kZrFormatNative, 1);
  return 0;
}

int ZrVioLogFile::Grow(uint64_t bytes) {
  zr_log_entity_header_t& header = defaultUser_->header_;
  const uint64_t length = uint64_t{header.length} + bytes;
  if (length + ZR_LOG_TRAILER_SIZE > INT32_MAX) return ERR_ZR_MEMFILE_NO_MEMORY;
  const int result = defaultUser_->buffer_.SizeSet(static_cast<int32_t>(length));
  if (result != 0) return result;
  header.length = static_cast<uint32_t>(length);
  return 0;
}

// Type 280: the element count, then per element its length and bytes.
int ZrVioLogFile::WriteStream(void* member) {
  ZrIndexDataStream* stream = StreamOf(member);
  const uint32_t count = stream != nullptr ? stream->GetCount() : 0;
  uint64_t bytes = sizeof(uint32_t);
  for (uint32_t i = 0; i < count; ++i) {
    void* data = nullptr;
    uint32_t length = 0;
    const int got = stream->Get(data, length, i);
    if (got != 0) return got;
    bytes += ZR_LOG_STREAM_ELEMENT_LENGTH_SIZE + uint64_t{length};
  }
  uint32_t at = defaultUser_->header_.length;
  const int result = Grow(bytes);
  if (result != 0) return result;
  uint32_t piece = static_cast<uint32_t>(bytes);
  unsigned char* image = defaultUser_->buffer_.GetPtr(static_cast<int32_t>(at), &piece);
  ZrLogPutWord(image + ZR_LOG_STREAM_OFF_COUNT, count);
  image += sizeof(uint32_t);
  for (uint32_t i = 0; i < count; ++i) {
    void* data = nullptr;
    uint32_t length = 0;
    stream->Get(data, length, i);
    ZrLogPutWord(image, length);
    image += ZR_LOG_STREAM_ELEMENT_LENGTH_SIZE;
    if (length != 0) std::memcpy(image, data, length);
    image += length;
  }
  return 0;
}

int ZrVioLogFile::WriteMemFile(uint32_t entityType, MemFile* body) {
  if (!Staging() || body == nullptr) return BKS_LOG_STATE;
  ZrBinaryLogFileUser* user = defaultUser_;
  ZrBinaryLogFileUser::BodyNode* node = user->spare_;
  if (node != nullptr) {
    user->spare_ = nullptr;
  } else {
    node = static_cast<ZrBinaryLogFileUser::BodyNode*>(
        zrport::Allocate(sizeof(ZrBinaryLogFileUser::BodyNode)));
    if (node == nullptr) {
      AbandonStaging();
      return BKS_NO_MEMORY;
    }
  }
  node->entityType = entityType;
  node->body = body;
  node->next = nullptr;
  if (user->queueTail_ != nullptr) user->queueTail_->next = node;
  else user->queueHead_ = node;
  user->queueTail_ = node;
  return 0;
}

int ZrVioLogFile::DumpFinished() {
  // 1. A main entity must be staged.
  if (!Staging()) return BKS_LOG_STATE;
  ZrBinaryLogFileUser* user = defaultUser_;
  const zr_log_entity_header_t& header = user->header_;

  // 2. The size of the group.
  const bool hasFields = header.length > entityHeaderSize_;
  uint64_t group = hasFields ? uint64_t{header.length} + ZR_LOG_TRAILER_SIZE : 0;
  for (const ZrBinaryLogFileUser::BodyNode* node = user->queueHead_; node != nullptr; node = node->next)
    group += static_cast<uint64_t>(node->body->GetSize()) + ZR_LOG_BODY_OVERHEAD;

  // 3. The size limit; a refused group leaves the file unchanged. No group
  // crosses 4 GB, whatever the limit.
  const int64_t limit = int64_t{maxSize_} - ZR_LOG_SIZE_RESERVE;
  const uint64_t end = uint64_t{user->position_} + group;
  const bool overLimit = static_cast<int64_t>(end) > limit && static_cast<int64_t>(group) <= limit &&
                         header.entityType != ZR_LOG_SWITCH_MEDIUM;
  if (overLimit || end >= kPositionLimit) {
    AbandonStaging();
    return BKS_LIMIT_TOO_SMALL;
  }

  // 4. The main entity; 5. the staging buffer is released in any case.
  const uint32_t start = user->position_;
  int result = hasFields ? WriteMainEntity() : 0;
  user->ClearHeader();
  user->buffer_.SetSizeZeroAndShrink(kStagingSize);
  if (result != 0) {
    user->ClearQueue();
    user->position_ = start;
    return result;
  }
  // 6. The bodies. A group that failed is written over by the next one.
  result = WriteBodies();
  if (result != 0) {
    user->position_ = start;
    return result;
  }
  // 7. The new end; the header every 10 MB of groups.
  validEnd_ = user->position_;
  const uint64_t since = uint64_t{sinceHeader_} + group;
  sinceHeader_ = since > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(since);
  if (sinceHeader_ > refreshInterval_) {
    result = WriteFileHeader({kind_, ZR_LOG_FILE_HEADER_SIZE, user->position_, 0});
    if (result == 0) sinceHeader_ = 0;
  }
  return result;
}

int ZrVioLogFile::WriteMainEntity() {
  ZrBinaryLogFileUser* user = defaultUser_;
  zr_log_entity_header_t& header = user->header_;
  // The trailer makes the length final.
  const uint32_t at = header.length;
  int result = Grow(ZR_LOG_TRAILER_SIZE);
  if (result != 0) return result;
  const uint32_t length = header.length;
  uint32_t piece = length;
  unsigned char* bytes = user->buffer_.GetPtr(0, &piece);
  ZrLogPutWord(bytes + at, length);
  uint32_t type = header.entityType;
  if ((flags_ & kTimestamps) != 0) {
    type |= ZR_LOG_STAMPED;
    storeStamp_(bytes + ZR_LOG_ENT_OFF_STAMP, &header.timeStamp, kZrFormatNative, 1);
  }
  ZrLogPutEntityWords(bytes, 0, type, length, header.position);
  ZrLogPutWord(bytes + ZR_LOG_ENT_OFF_CHECKSUM,
               CalcCheckSum(bytes + ZR_LOG_ENT_OFF_TYPE, length - ZR_LOG_ENT_OFF_TYPE, nullptr));
  flags_ |= kDirty;
  unsynced_ = true;
  return WriteAt(user->position_, bytes, length);
}

int ZrVioLogFile::WriteBodies() {
  ZrBinaryLogFileUser* user = defaultUser_;
  int result = 0;
  for (const ZrBinaryLogFileUser::BodyNode* node = user->queueHead_; node != nullptr && result == 0;
       node = node->next) {
    uint32_t size = static_cast<uint32_t>(node->body->GetSize());
    const uint32_t length = size + ZR_LOG_BODY_OVERHEAD;
    const unsigned char* bytes = size != 0 ? node->body->GetPtr(0, &size) : nullptr;
    unsigned char header[ZR_LOG_ENTITY_HEADER_SIZE];
    unsigned char trailer[ZR_LOG_TRAILER_SIZE];
    ZrLogPutEntityWords(header, 0, node->entityType, length, user->position_);
    ZrLogPutWord(trailer, length);
    uint32_t crc = CalcCheckSum(header + ZR_LOG_ENT_OFF_TYPE,
                                ZR_LOG_ENTITY_HEADER_SIZE - ZR_LOG_ENT_OFF_TYPE, nullptr);
    crc = CalcCheckSum(bytes, size, &crc);
    crc = CalcCheckSum(trailer, ZR_LOG_TRAILER_SIZE, &crc);
    ZrLogPutWord(header + ZR_LOG_ENT_OFF_CHECKSUM, crc);
    flags_ |= kDirty;
    unsynced_ = true;
    result = WriteAt(user->position_, header, ZR_LOG_ENTITY_HEADER_SIZE);
    if (result == 0 && size != 0) result = WriteAt(user->position_, bytes, size);
    if (result == 0) result = WriteAt(user->position_, trailer, ZR_LOG_TRAILER_SIZE);
  }
  user->ClearQueue();
  return result;
}

void ZrVioLogFile::AbandonStaging() {
  defaultUser_->ClearHeader();
  defaultUser_->buffer_.SetSizeZeroAndShrink(kStagingSize);
  defaultUser_->ClearQueue();
}

// ---- Reading

int ZrVioLogFile::ReadEntityHeader(zr_log_entity_header_t* header, ZrBinaryLogFileUser* user) const {
  if (IsForeign(user)) return BKS_LOG_FOREIGN_USER;
  // 1. The ends.
  user->ClearHeader();
  if (user->position_ == maxSize_) return BKS_LOG_NO_ENTITY;
  // The end of valid data: in a file open for writing, what lies behind the
  // writer's end (a group that failed, or a tail cut off) is no data either.
  if (!endScanning_ && user->position_ == validEnd_) return BKS_END_OF_FILE;
  // 2. The four words.
  unsigned char image[ZR_LOG_STAMPED_HEADER_SIZE];
  uint32_t at = user->position_;
  int result = ReadAt(at, image, ZR_LOG_ENTITY_HEADER_SIZE);
  if (result != 0) return result;
  zr_log_entity_header_t& read = user->header_;
  ZrLogGetEntityWords(image, read);
  user->stamped_ = (read.entityType & ZR_LOG_STAMPED) != 0;
  read.entityType &= ~ZR_LOG_STAMPED;
  // The length must cover header and trailer and stay inside the file.
  if (read.length < (user->stamped_ ? ZR_LOG_MIN_STAMPED_LENGTH : ZR_LOG_BODY_OVERHEAD)) {
    result = BKS_LOG_INCONSISTENT;
  } else {
    uint32_t size = 0;
    result = FileSize(size);
    // Cut short by the file's end: the end of what can be read, unless the
    // entity starts inside the valid data, which the file holds whole (an
    // event log takes any damage as its end).
    if (result == 0 && uint64_t{user->position_} + read.length > size)
      result = !endScanning_ && (flags_ & kEventLog) == 0 && user->position_ < validEnd_ ? BKS_LOG_INCONSISTENT
                                                                                        : BKS_LOG_NO_ENTITY;
  }
  user->lengthCode_ = result;
  // 3. The time stamp.
  if (result == 0 && user->stamped_) {
    result = ReadAt(at, image + ZR_LOG_ENT_OFF_STAMP, ZR_LOG_STAMP_SIZE);
    if (result == 0) loadStamp_(&read.timeStamp, image + ZR_LOG_ENT_OFF_STAMP, kZrFormatNative, 1);
  }
  // 4. The stored position; the header is handed out in any case.
  if (result == 0 && read.position != user->position_) result = BKS_LOG_INCONSISTENT;
  if (header != nullptr) *header = read;
  return result;
}

int ZrVioLogFile::Restore(ZrBinaryLoggable* loggable, ZrBinaryLogFileUser* user) {
  if (IsForeign(user)) return BKS_LOG_FOREIGN_USER;
  if (loggable == nullptr) return BKS_LOG_STATE;
  return loggable->Restore(this, user);
}

int ZrVioLogFile::RestoreStarted(ZrBinaryLogFileUser* user) const {
  if (IsForeign(user)) return BKS_LOG_FOREIGN_USER;
  if (user->lengthCode_ != 0) return user->lengthCode_;
  uint32_t length = user->header_.length;
  if (length < ZR_LOG_BODY_OVERHEAD) return BKS_LOG_INCONSISTENT;
  int result = user->buffer_.SizeSet(static_cast<int32_t>(length));
  if (result != 0) return result;
  unsigned char* bytes = user->buffer_.GetPtr(0, &length);
  result = ReadAt(user->position_, bytes, length);
  if (result != 0) return result;
  const uint32_t crc = CalcCheckSum(bytes + ZR_LOG_ENT_OFF_TYPE, length - ZR_LOG_ENT_OFF_TYPE, nullptr);
  if (crc != user->header_.checkSum) return BKS_LOG_CHECKSUM;
  const uint32_t fields = user->stamped_ ? ZR_LOG_STAMPED_HEADER_SIZE : ZR_LOG_ENTITY_HEADER_SIZE;
  user->buffer_.Seek(static_cast<int32_t>(fields), 0, nullptr);
  return 0;
}

int ZrVioLogFile::Read(uint32_t typeId, void* member, ZrBinaryLogFileUser* user) const {
  if (IsForeign(user)) return BKS_LOG_FOREIGN_USER;
  // The fields lie between the cursor and the trailer.
  const int32_t size = user->buffer_.GetSize();
  const int32_t cursor = user->buffer_.GetPosition();
  if (size < static_cast<int32_t>(ZR_LOG_BODY_OVERHEAD) || cursor > size - 4) return BKS_LOG_STATE;
  const uint32_t available = static_cast<uint32_t>(size - 4 - cursor);
  uint32_t piece = available;
  const unsigned char* image = user->buffer_.GetPtr(cursor, &piece);

  int64_t loaded;
  if (typeId == ZR_LOG_FIELD_DWORD) {
    if (available < sizeof(uint32_t)) return BKS_LOG_INCONSISTENT;
    loaded = loadDWord_(member, image, kZrFormatNative, 1);
  } else if (typeId < 256) {
    // A value that needs more than the entity holds is damage.
    loaded = typeMgr_->LoadBounded(static_cast<char>(typeId), member, image, available, kZrFormatNative, 1);
    if (loaded < 0) return BKS_LOG_INCONSISTENT;
  } else if (typeId == ZR_LOG_STREAM_TYPE) {
    return ReadStream(member, user, image, available);
  } else {
    ZARN_assert("0 && \"unexpected type id\"", kSource, __LINE__);
    return BKS_LOG_STATE;
  }
  user->buffer_.Seek(static_cast<int32_t>(loaded), 1, nullptr);
  return 0;
}

// Type 280: each element is appended to the member's stream from a block of
// its own, which is freed again; the stream keeps its copy.
int ZrVioLogFile::ReadStream(void* member, ZrBinaryLogFileUser* user, const unsigned char* image,
                             uint32_t available) const {
  ZrIndexDataStream* stream = StreamOf(member);
  if (available < sizeof(uint32_t)) return BKS_LOG_INCONSISTENT;
  const uint32_t count = ZrLogGetWord(image + ZR_LOG_STREAM_OFF_COUNT);
  uint32_t used = sizeof(uint32_t);
  int result = 0;
  for (uint32_t i = 0; i < count && result == 0; ++i) {
    if (available - used < ZR_LOG_STREAM_ELEMENT_LENGTH_SIZE) return BKS_LOG_INCONSISTENT;
    const uint32_t length = ZrLogGetWord(image + used);
    used += ZR_LOG_STREAM_ELEMENT_LENGTH_SIZE;
    if (available - used < length) return BKS_LOG_INCONSISTENT;
    if (stream == nullptr) return BKS_LOG_STATE;
    void* block = nullptr;
    if (length != 0) {
      block = zrport::Allocate(length);
      if (block == nullptr) return BKS_NO_MEMORY;
      std::memcpy(block, image + used, length);
    }
    result = stream->Append(block, length);
    zrport::Free(block);
    used += length;
  }
  user->buffer_.Seek(static_cast<int32_t>(used), 1, nullptr);
  return result;
}

int ZrVioLogFile::RestoreFinished(ZrBinaryLogFileUser* user) const {
  if (user == nullptr) return 0;
  user->buffer_.SetSizeZeroAndShrink(kStagingSize);
  user->ClearHeader();
  return 0;
}

int ZrVioLogFile::ReadMemFile(uint32_t entityType, MemFile* body, ZrBinaryLogFileUser* user) const {
  if (IsForeign(user)) return BKS_LOG_FOREIGN_USER;
  if (body == nullptr) return BKS_LOG_STATE;
  // 1. The body's header: a main entity in its place is stepped over.
  const zr_log_entity_header_t& header = user->header_;
  if (entityType != 0) {
    if (ReadEntityHeader(nullptr, user) != 0) return BKS_LOG_NO_BODY_HEADER;
    if (header.entityType != entityType) {
      if ((header.entityType & ZR_LOG_BODY) == 0) user->position_ += header.length;
      return BKS_LOG_NOT_BODY;
    }
  } else if (user->lengthCode_ != 0) {
    return user->lengthCode_;
  } else if (header.length < ZR_LOG_BODY_OVERHEAD) {
    return BKS_LOG_INCONSISTENT;
  }
  // 2. The bytes and the trailer.
  uint32_t size = header.length - ZR_LOG_BODY_OVERHEAD;
  int result = body->SizeSet(static_cast<int32_t>(size));
  if (result != 0) return result;
  unsigned char* bytes = size != 0 ? body->GetPtr(0, &size) : nullptr;
  uint32_t at = user->position_ + ZR_LOG_ENTITY_HEADER_SIZE;
  if (size != 0) result = ReadAt(at, bytes, size);
  unsigned char trailer[ZR_LOG_TRAILER_SIZE];
  if (result == 0) result = ReadAt(at, trailer, ZR_LOG_TRAILER_SIZE);
  if (result != 0) return result;
  user->position_ = at;
  if (ZrLogGetWord(trailer) != header.length) return BKS_LOG_BODY_TRAILER;
  // 3. The CRC over the header words, the bytes and the trailer.
  unsigned char words[ZR_LOG_ENTITY_HEADER_SIZE];
  ZrLogPutEntityWords(words, 0, header.entityType, header.length, header.position);
  uint32_t crc = CalcCheckSum(words + ZR_LOG_ENT_OFF_TYPE,
                              ZR_LOG_ENTITY_HEADER_SIZE - ZR_LOG_ENT_OFF_TYPE, nullptr);
  crc = CalcCheckSum(bytes, size, &crc);
  crc = CalcCheckSum(trailer, ZR_LOG_TRAILER_SIZE, &crc);
  return crc != header.checkSum ? BKS_LOG_CHECKSUM : 0;
}

// ---- Positions

int ZrVioLogFile::Skip(ZrBinaryLogFileUser* user) {
  if (IsForeign(user)) return BKS_LOG_FOREIGN_USER;
  user->buffer_.SetSizeZeroAndShrink(kStagingSize);
  if (user->lengthCode_ != 0) return user->lengthCode_;
  user->position_ += user->header_.length;
  return 0;
}

int ZrVioLogFile::StartPos(ZrBinaryLogFileUser* user) {
  if (user != nullptr) user->position_ = ZR_LOG_FILE_HEADER_SIZE;
  return 0;
}

int ZrVioLogFile::EndPos(ZrBinaryLogFileUser* user) {
  if (IsForeign(user)) return BKS_LOG_FOREIGN_USER;
  zr_log_file_header_t header;
  const int result = ReadFileHeader(header);
  uint32_t end = validEnd_;
  // A writer elsewhere may have gone on since the open; an end past the
  // file's own end is no data (a header that a crash left ahead of it).
  uint32_t size = 0;
  if (result == 0 && header.validEnd > end && FileSize(size) == 0 && header.validEnd <= size) end = header.validEnd;
  user->position_ = end;
  user->ClearHeader();
  return result;
}

int ZrVioLogFile::PreviousEntity(ZrBinaryLogFileUser* user) {
  if (IsForeign(user)) return BKS_LOG_FOREIGN_USER;
  for (;;) {
    int result = StepBack(user);
    if (result == 0) result = ReadEntityHeader(nullptr, user);
    if (result != 0) return result;
    if ((user->header_.entityType & ZR_LOG_BODY) == 0) return 0;
  }
}

// One entity back, by the trailer in front of the position.
int ZrVioLogFile::StepBack(ZrBinaryLogFileUser* user) const {
  const uint32_t position = user->position_;
  if (position <= ZR_LOG_FILE_HEADER_SIZE) return BKS_LOG_NO_ENTITY;
  unsigned char image[ZR_LOG_TRAILER_SIZE];
  uint32_t at = position - ZR_LOG_TRAILER_SIZE;
  if (ReadAt(at, image, ZR_LOG_TRAILER_SIZE) != 0) return BKS_LOG_NO_ENTITY;
  const uint32_t trailer = ZrLogGetWord(image);
  if (trailer > position) return BKS_LOG_NO_ENTITY;
  if (trailer < ZR_LOG_BODY_OVERHEAD || position - trailer < ZR_LOG_FILE_HEADER_SIZE)
    return BKS_LOG_INCONSISTENT;
  user->position_ = position - trailer;
  return 0;
}

// ---- Facts and users

int ZrVioLogFile::GetMediumName(ZrString& name) {
  name = mediumName_;
  return 0;
}

int ZrVioLogFile::GetSize(uint32_t& size) {
  uint32_t low = 0;
  int32_t high = 0;
  if (SizeOf(low, high) != 0) return -1;
  if (high != 0) {
    size = kNoSize;
    return 1;
  }
  size = low;
  return 0;
}

int ZrVioLogFile::SizeOf(uint32_t& low, int32_t& high) const {
  high = 0;
  low = vioXFilesize(handle_, &high);
  if (low != kNoSize || (high != 0 && high != -1)) return 0;
  int error = BsErr(nullptr);
  if (error == 0) error = BKS_INVALID_HANDLE;
  Report(error, "bksvXpos");
  return error;
}

int ZrVioLogFile::FileSize(uint32_t& size) const {
  uint32_t low = 0;
  int32_t high = 0;
  const int result = SizeOf(low, high);
  if (result != 0) return result;
  if (high != 0) return BKS_LOG_INCONSISTENT;
  size = low;
  return 0;
}

int ZrVioLogFile::ReadAt(uint32_t& position, void* buffer, uint32_t length) const {
  int32_t high = 0;
  const int result = vioXRead(handle_, &position, &high, buffer, length);
  Report(result, "bksvXread");
  return result;
}

int ZrVioLogFile::WriteAt(uint32_t& position, const void* buffer, uint32_t length) {
  int32_t high = 0;
  const int result = vioXWrite(handle_, &position, &high, buffer, length);
  Report(result, "bksvXwrite");
  return result;
}

int ZrVioLogFile::Attach(ZrBinaryLogFileUser*& user) {
  user = NewUser(this, defaultUser_ != nullptr ? defaultUser_->position_ : validEnd_);
  return 0;
}

int ZrVioLogFile::Detach(ZrBinaryLogFileUser*& user) {
  if (user != defaultUser_) DeleteUser(user);
  user = nullptr;
  return 0;
}

int ZrVioLogFile::GetDistance(ZrBinaryLogFileUser* user, uint32_t& distance) {
  if (IsForeign(user)) return BKS_LOG_FOREIGN_USER;
  if (defaultUser_ == nullptr) return BKS_LOG_STATE;
  const uint32_t writer = defaultUser_->position_;
  if (user->position_ > writer) return -1;
  distance = writer - user->position_;
  return 0;
}

int ZrVioLogFile::GetPosition(ZrBinaryLogFileUser* user, uint32_t& position) {
  if (IsForeign(user)) return BKS_LOG_FOREIGN_USER;
  if (defaultUser_ == nullptr) return BKS_LOG_STATE;
  position = user->position_;
  return user->position_ > defaultUser_->position_ ? -1 : 0;
}

int ZrVioLogFile::Flush() {
  if (handle_ == -1 || defaultUser_ == nullptr) return BKS_LOG_STATE;
  return WriteFileHeader({kind_, ZR_LOG_FILE_HEADER_SIZE, defaultUser_->position_, 0});
}

void ZrVioLogFile::SetUseTimestamps() {
  flags_ |= kTimestamps;
  entityHeaderSize_ = ZR_LOG_ENTITY_HEADER_SIZE + stampSize_;
}

void ZrVioLogFile::SetIsEventLog() { flags_ |= kEventLog; }

int ZrVioLogFile::CutTail(uint32_t position) {
  if (handle_ == -1 || defaultUser_ == nullptr || mode_ == ZR_LOG_READ || Staging()) return BKS_LOG_STATE;
  if (position < ZR_LOG_FILE_HEADER_SIZE || position > defaultUser_->position_) return BKS_LOG_STATE;
  // The handle counts in bytes (clusters of one byte) unless told otherwise.
  if (vioSetClusterSize(handle_, 0) != 0) return BKS_LOG_STATE;
  // The file is cut, and the cut made durable, before the header names the
  // new end: a header that named it while the groups behind it were still
  // in the file would let a reader's scan from there find them whole again.
  // Before the cut the header names the file as not closed (at the end it
  // has), so that a power loss before the sync leaves the file as it was,
  // and one after it leaves it cut under a header whose end the scan finds
  // again: a header closed cleanly would name an end past the file's end.
  int result = WriteFileHeader({kind_, ZR_LOG_FILE_HEADER_SIZE, validEnd_, 0});
  if (result != 0) return result;
  result = vioCTruncate(handle_, position);
  Report(result, "bksvXchsize");
  if (result != 0) return result;
  result = vioSyncBuf(handle_);
  Report(result, "bksvSyncBuf");
  if (result != 0) return result;
  unsynced_ = false;
  result = WriteFileHeader({kind_, ZR_LOG_FILE_HEADER_SIZE, position, 0});
  if (result != 0) return result;
  defaultUser_->position_ = position;
  validEnd_ = position;
  sinceHeader_ = 0;
  return 0;
}
