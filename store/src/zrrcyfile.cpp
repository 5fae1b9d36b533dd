// The recovery file at work: the page buffer through which every record is
// appended, the entries and records of the format, growth in advance, the
// open with its checks of header, size, stamps and first record, and the
// scan that hands each record to a handler.
#include "zrrcyfile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ftstop.h"
#include "rcyinternal.h"
#include "vio.h"
#include "zrerrcodes.h"
#include "zrmemfile.h"
#include "zrport.h"

using namespace rcy;

namespace rcy {

// Both kinds of separator count on every platform, for JoinPath and ParentOf alike.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// `out` must hold BKS_MAX_PATH bytes. A separator is added unless the directory already ends in
// one: "a" and "a/" joined with "f" both give "a/f".
bool JoinPath(char* out, const char* directory, const char* name) {
  size_t length = std::strlen(directory);
  const char* between = length > 0 && IsSeparator(directory[length - 1]) ? "" : "/";
  int written = std::snprintf(out, BKS_MAX_PATH, "%s%s%s", directory, between, name);
  // snprintf returns the length it needed, so a value of BKS_MAX_PATH or more means the path was
  // cut. The cut path is dropped, so that it cannot name some other file.
  if (written < 0 || written >= BKS_MAX_PATH) {
    out[0] = 0;
    return false;
  }
  return true;
}

// The part before the last separator: "a/b/c" gives "a/b", and a name without a separator gives
// ".".
void ParentOf(const char* path, char* out) {
  const char* last = nullptr;
  for (const char* at = path; *at != 0; ++at) {
    if (IsSeparator(*at)) last = at;
  }
  if (last == nullptr) {
    std::snprintf(out, BKS_MAX_PATH, ".");
    return;
  }
  // For "/c" the separator is the first character; a length of 1 keeps the root "/" instead of an
  // empty string.
  size_t length = last == path ? 1 : static_cast<size_t>(last - path);
  std::snprintf(out, BKS_MAX_PATH, "%.*s", static_cast<int>(length), path);
}

}  // namespace rcy

ZrRecoveryFileHandler::~ZrRecoveryFileHandler() = default;

ZrRecoveryFile::ZrRecoveryFile(const char* directory, uint16_t dictionary, uint32_t files,
                               const uint32_t* identifiers, const uint32_t* clusterSizes, const TbStamp& created,
                               const TbStamp& modified)
    : dictionary_(dictionary ? 1 : 0),
      fileCount_(files >= 1 && files <= RCY_MAX_FILES ? files : 1),
      created_(created),
      modified_(modified) {
  std::snprintf(directory_, sizeof directory_, "%s", directory != nullptr ? directory : "");
  for (uint32_t i = 0; i < RCY_MAX_FILES; ++i) {
    identifiers_[i] = identifiers != nullptr && i < fileCount_ ? identifiers[i] : 0;
    clusterSizes_[i] = clusterSizes != nullptr && i < fileCount_ ? clusterSizes[i] : 0;
  }
  std::memset(page_, 0, RCY_PAGE_SIZE);
  SetLocation(false, "");
}

// The result of Close is lost here; a caller that must know whether the last sync succeeded has to
// call Close itself.
ZrRecoveryFile::~ZrRecoveryFile() { Close(); }

// ---- Locations

int ZrRecoveryFile::SetLocation(bool redirected, const char* target) {
  redirected_ = redirected ? 1 : 0;
  std::snprintf(linkTarget_, sizeof linkTarget_, "%s", redirected ? target : "");
  // linkPath_ stays in the file's own directory even when redirected, while path_, the one that is
  // opened, follows the link's target.
  bool fits = JoinPath(linkPath_, directory_, FileName()) &&
              JoinPath(path_, redirected ? linkTarget_ : directory_, FileName());
  return fits ? 0 : ERR_RCY_LINK_TOO_LONG;
}

// ---- The file

int ZrRecoveryFile::OpenFile(const char* path, bool create, bool readOnly, bool writeThrough) {
  int32_t mode = BKS_READ | (readOnly && shareWriting_ ? BKS_DENY_NONE : BKS_DENY_WRITE);
  if (!readOnly) mode |= BKS_WRITE;
  if (create) mode |= BKS_CREATE_NEW;
  if (writeThrough) mode |= BKS_WRITE_THROUGH;
  int handle = vioOpen(path, mode);
  if (handle < 0) return handle;
  // Growth is reserved, and reads back as zeros.
  vioSetFullInit(handle, 0);
  ++changes_;
  handle_ = handle;
  readOnly_ = readOnly;
  return 0;
}

// Closes and opens the same path again to change the write-through mode. If the second open fails,
// handle_ stays -1 and the object counts as closed; writeThrough_ changes after success alone.
int ZrRecoveryFile::ReopenFile(bool writeThrough) {
  if (handle_ < 0) return ERR_ZR_ILLEGAL_CALL;
  // Whatever went through the old handle reaches the disk before it goes.
  if (!writeThrough_) {
    int synced = Sync();
    if (synced != 0) return synced;
  }
  CloseFile();
  int result = OpenFile(path_, false, readOnly_, writeThrough);
  if (result != 0) return result;
  writeThrough_ = writeThrough ? 1 : 0;
  return 0;
}

void ZrRecoveryFile::CloseFile() {
  if (handle_ >= 0) {
    FlushPending();
    vioClose(handle_);
  }
  pendingBytes_ = 0;
  pendingIndex_ = -1;
  handle_ = -1;
}

int ZrRecoveryFile::WriteAt(uint64_t offset, const void* bytes, uint32_t length) {
  int result = FlushPending();
  if (result != 0) return result;
  ++changes_;
  uint32_t low = static_cast<uint32_t>(offset);
  int32_t high = static_cast<int32_t>(offset >> 32);
  return vioXWrite(handle_, &low, &high, bytes, length);
}

// Pages still queued are written first, or the read would miss what was just appended.
int ZrRecoveryFile::ReadAt(uint64_t offset, void* bytes, uint32_t length) {
  int result = FlushPending();
  if (result != 0) return result;
  uint32_t low = static_cast<uint32_t>(offset);
  int32_t high = static_cast<int32_t>(offset >> 32);
  return vioXRead(handle_, &low, &high, bytes, length);
}

// The queue has to reach the handle before the sync, since vioSyncBuf knows nothing of pages held
// in this object.
int ZrRecoveryFile::Sync() {
  int result = FlushPending();
  return result != 0 ? result : vioSyncBuf(handle_);
}

int ZrRecoveryFile::SyncData() {
  int result = FlushPending();
  return result != 0 ? result : vioSyncData(handle_);
}

// The file's size; a size that cannot be had is an error, never a size.
int ZrRecoveryFile::PhysicalSize(uint64_t& size) {
  int flushed = FlushPending();
  if (flushed != 0) {
    size = 0;
    return flushed;
  }
  int32_t high = 0;
  uint32_t low = vioXFilesize(handle_, &high);
  // A low part of 0xFFFFFFFF is no error by itself: a file one byte short of 4 GiB has it with a
  // high part of 0. The two values together mark the failure.
  if (low == 0xFFFFFFFFu && high == -1) {
    size = 0;
    return BsErr(nullptr);
  }
  size = static_cast<uint64_t>(low) | (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32);
  return 0;
}

// Grows the file to `kilobytes` and makes the new size durable, also with
// write-through (which covers the data written, not a size reserved). The
// reserved growth is written with zeros once: the entries later overwrite
// blocks the file system already holds as written, so that the sync of each
// entry carries its bytes alone, not the conversion of a reserved block
// (a metadata write of its own). The bytes below `written` are left out:
// the caller's entry writes them at once, and zeros there would only write
// a large entry twice.
int ZrRecoveryFile::SetSize(uint32_t kilobytes, uint64_t written) {
  uint64_t old = 0;
  int sized = PhysicalSize(old);
  if (sized != 0) return sized;
  uint64_t size = static_cast<uint64_t>(kilobytes) * kKilobyte;
  int32_t high = static_cast<int32_t>(size >> 32);
  ++changes_;
  int result = vioXChsize(handle_, static_cast<uint32_t>(size), &high);
  if (result == -2) return 0;  // already larger
  if (result != 0) return result;
  old = std::max(old, written);
  if (size > old) {
    const uint32_t chunk = 64 * kKilobyte;
    std::vector<unsigned char> zeros(static_cast<size_t>(std::min<uint64_t>(chunk, size - old)), 0);
    for (uint64_t at = old; at < size && result == 0; at += chunk) {
      const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(chunk, size - at));
      result = WriteAt(at, zeros.data(), piece);
    }
    if (result != 0) return result;
  }
  return Sync();
}

// The header is made from the members at the moment of the call, so a member must have its new
// value before WriteHeader or EmptyBody runs. Slots behind fileCount_ stay zero.
RcyHeader ZrRecoveryFile::BuildHeader() const {
  RcyHeader header{};
  header.version = RCY_VERSION;
  header.created = created_;
  header.modified = modified_;
  header.initialKB = initialKB_;
  header.maximumKB = maximumKB_;
  header.actualKB = actualKB_;
  header.transactionThreshold = transactionThreshold_;
  header.memoryThresholdKB = memoryThresholdKB_;
  header.includeUser = includeUser_;
  header.fileCount = fileCount_;
  for (uint32_t i = 0; i < fileCount_; ++i) {
    header.identifiers[i] = identifiers_[i];
    header.clusterSizes[i] = clusterSizes_[i];
  }
  return header;
}

// Without emptying, the header is written in place and synchronised.
int ZrRecoveryFile::WriteHeader(bool emptying) {
  if (emptying) return EmptyBody();
  int result = 0;
  if (position_ < RCY_PAGE_SIZE) {
    // The first page in the buffer carries the entries behind the header.
    ClearStaleTail(pageOffset_);
    RcyEncodeHeader(BuildHeader(), page_);
    result = WritePage(0, page_);
  } else {
    unsigned char image[RCY_HEADER_SIZE];
    RcyEncodeHeader(BuildHeader(), image);
    result = WriteAt(0, image, RCY_HEADER_SIZE);
  }
  if (result == 0 && !writeThrough_) result = Sync();
  return result;
}

// Position 128, the header rebuilt, the end marker behind it, the first
// page written: its first 512-byte sector (header and marker) first and
// synchronised, then the rest. A power loss keeps a sector whole, as it
// was or as written, but may keep any of a page's sectors written since the
// last sync: with the whole page in one write, the old first sector (the
// header and the head of the old first entry) could stay beside the new
// zeros, and the old first entry, cut short, would pass for damage with
// the old second entry whole behind it.
int ZrRecoveryFile::EmptyBody() {
  const uint32_t kSector = 512;
  position_ = RCY_HEADER_SIZE;
  pageOffset_ = RCY_HEADER_SIZE;
  std::memset(page_, 0, RCY_PAGE_SIZE);
  pageStale_ = false;
  RcyEncodeHeader(BuildHeader(), page_);
  RcyPutWord(page_ + RCY_HEADER_SIZE, RCY_TAG_END);
  int result = WriteAt(0, page_, kSector);
  if (result == 0 && !writeThrough_) result = SyncData();
  if (result == 0) result = WriteAt(kSector, page_ + kSector, RCY_PAGE_SIZE - kSector);
  return result;
}

// Loads the page holding `position` into the buffer; what lies behind the
// file's end reads as zeros.
int ZrRecoveryFile::LoadPage(uint64_t position) {
  std::memset(page_, 0, RCY_PAGE_SIZE);
  pageStale_ = false;
  uint64_t start = position / RCY_PAGE_SIZE * RCY_PAGE_SIZE;
  uint64_t size = 0;
  int sized = PhysicalSize(size);
  if (sized != 0) return sized;
  if (size > start) {
    uint64_t have = size - start < RCY_PAGE_SIZE ? size - start : RCY_PAGE_SIZE;
    int result = ReadAt(start, page_, static_cast<uint32_t>(have));
    if (result != 0) return result;
  }
  position_ = position;
  pageOffset_ = static_cast<uint32_t>(position - start);
  return 0;
}

// ---- The page buffer

int ZrRecoveryFile::WritePage(int64_t index, const unsigned char* page) { return WritePages(index, page, 1); }

// The slots lie on page boundaries, so that a direct write of them passes
// the page cache; one the file system refuses goes through the cache.
int ZrRecoveryFile::WritePages(int64_t index, const unsigned char* pages, uint32_t count) {
  const uint64_t offset = static_cast<uint64_t>(index) * RCY_PAGE_SIZE;
  if (!directPages_) return WriteAt(offset, pages, count * RCY_PAGE_SIZE);
  int result = FlushPending();
  if (result != 0) return result;
  ++changes_;
  uint32_t low = static_cast<uint32_t>(offset);
  int32_t high = static_cast<int32_t>(offset >> 32);
  return vioXWriteDirect(handle_, &low, &high, pages, count * RCY_PAGE_SIZE);
}

namespace {

// Pages gathered for one write: a whole entry of many blocks reaches a
// write-through file in few synchronous writes, not one per page.
const size_t kPendingPages = 1024;
// A run of at least this many bytes goes past the page cache: a large
// entry saves the cache's pages and their copy. A commit's small entry is
// written into the cache, so that its write under the writer's lock does
// not wait for the device and a durable group shares one synchronisation;
// only a writer that synchronises its entry at once, alone, has its pages
// go past the cache (SetDirectPages).
const uint32_t kDirectBytes = 256 * 1024;

}  // namespace

void ZrRecoveryFile::FreePending::operator()(unsigned char* room) const { zrport::Free(room); }

int ZrRecoveryFile::QueuePage(int64_t index, const unsigned char* page) {
  const int64_t next = pendingIndex_ + static_cast<int64_t>(pendingBytes_ / RCY_PAGE_SIZE);
  if (pendingBytes_ != 0 && index != next) {
    int result = FlushPending();
    if (result != 0) return result;
  }
  if (pending_ == nullptr) {
    pending_.reset(static_cast<unsigned char*>(zrport::AllocateAligned(RCY_PAGE_SIZE, kPendingPages * RCY_PAGE_SIZE)));
    // Without that room the page goes to the file at once.
    if (pending_ == nullptr) return WritePage(index, page);
  }
  ++changes_;
  if (pendingBytes_ == 0) pendingIndex_ = index;
  std::memcpy(pending_.get() + pendingBytes_, page, RCY_PAGE_SIZE);
  pendingBytes_ += RCY_PAGE_SIZE;
  return pendingBytes_ >= kPendingPages * RCY_PAGE_SIZE ? FlushPending() : 0;
}

int ZrRecoveryFile::FlushPending() {
  if (pendingBytes_ == 0) return 0;
  ++changes_;
  const uint64_t offset = static_cast<uint64_t>(pendingIndex_) * RCY_PAGE_SIZE;
  uint32_t low = static_cast<uint32_t>(offset);
  int32_t high = static_cast<int32_t>(offset >> 32);
  int result = pendingBytes_ >= kDirectBytes ? vioXWriteDirect(handle_, &low, &high, pending_.get(), pendingBytes_)
                                             : vioXWrite(handle_, &low, &high, pending_.get(), pendingBytes_);
  pendingBytes_ = 0;
  pendingIndex_ = -1;
  return result;
}

// Notes the page on which the operation starts. Append holds that page back once it is full and
// EndOperation writes it last: until then the file still has the old end marker at the start of
// the new record, so an unfinished operation stays out of a scan's way.
void ZrRecoveryFile::BeginOperation() {
  headIndex_ = static_cast<int64_t>(position_ / RCY_PAGE_SIZE);
  headHeld_ = false;
}

int ZrRecoveryFile::Append(const void* bytes, uint32_t length) {
  const unsigned char* from = static_cast<const unsigned char*>(bytes);
  while (length > 0) {
    int64_t index = static_cast<int64_t>(position_ / RCY_PAGE_SIZE);
    if (pageOffset_ == 0 && length >= RCY_PAGE_SIZE && index != headIndex_) {
      // Whole further pages go to the file directly.
      uint32_t whole = length / RCY_PAGE_SIZE * RCY_PAGE_SIZE;
      if (counting_) counted_ = CalcCheckSum(from, whole, &counted_);
      int result = WriteAt(static_cast<uint64_t>(index) * RCY_PAGE_SIZE, from, whole);
      position_ += whole;
      from += whole;
      length -= whole;
      if (result != 0) return result;
      continue;
    }
    uint32_t take = RCY_PAGE_SIZE - pageOffset_;
    if (take > length) take = length;
    std::memcpy(page_ + pageOffset_, from, take);
    pageOffset_ += take;
    position_ += take;
    from += take;
    length -= take;
    if (pageOffset_ == RCY_PAGE_SIZE) {
      if (counting_) {
        counted_ = CalcCheckSum(page_ + countFrom_, RCY_PAGE_SIZE - countFrom_, &counted_);
        countFrom_ = 0;
      }
      int result = 0;
      if (index == headIndex_) {
        // The first page stays where it is, the next page follows it.
        if (page_ + 2 * RCY_PAGE_SIZE > slots_ + kPageSlots * RCY_PAGE_SIZE) {
          std::memcpy(slots_, page_, RCY_PAGE_SIZE);
          page_ = slots_;
        }
        head_ = page_;
        page_ += RCY_PAGE_SIZE;
        headHeld_ = true;
      } else {
        result = QueuePage(index, page_);
      }
      pageStale_ = true;
      pageOffset_ = 0;
      if (result != 0) return result;
    }
  }
  return 0;
}

void ZrRecoveryFile::StartCounting(uint32_t running) {
  counting_ = true;
  counted_ = running;
  countFrom_ = pageOffset_;
}

uint32_t ZrRecoveryFile::StopCounting() {
  if (counting_) {
    counted_ = CalcCheckSum(page_ + countFrom_, pageOffset_ - countFrom_, &counted_);
    counting_ = false;
  }
  return counted_;
}

// `running` is both the seed and the result, so pieces appended one after another give the
// checksum of the whole.
int ZrRecoveryFile::AppendRunning(const void* bytes, uint32_t length, uint32_t& running) {
  running = CalcCheckSum(static_cast<const unsigned char*>(bytes), length, &running);
  return Append(bytes, length);
}

// Leaves the running checksum alone; this is how the checksum itself is stored, which cannot cover
// its own bytes.
int ZrRecoveryFile::AppendWord(uint32_t value) {
  unsigned char image[RCY_WORD];
  RcyPutWord(image, value);
  return Append(image, RCY_WORD);
}

// For tags and lengths, which the entry's checksum does cover.
int ZrRecoveryFile::AppendWordRunning(uint32_t value, uint32_t& running) {
  unsigned char image[RCY_WORD];
  RcyPutWord(image, value);
  return AppendRunning(image, RCY_WORD, running);
}

// Cleared up to the next 64-byte boundary, then 64 bytes a step: fixed
// steps the compiler writes out as a few wide stores each.
void ZrRecoveryFile::ClearStaleTail(uint32_t from) {
  if (!pageStale_) return;
  const uint32_t kStep = 64;
  unsigned char* const page = page_;
  uint32_t at = from;
  const uint32_t boundary = (from + kStep - 1) / kStep * kStep;
  if (boundary > at) {
    std::memset(page + at, 0, boundary - at);
    at = boundary;
  }
  for (; at < RCY_PAGE_SIZE; at += kStep) std::memset(page + at, 0, kStep);
  pageStale_ = false;
}

// The end marker behind the last record (the position stays), the current
// page, the marker's bytes beyond it, and last the operation's first page.
// An operation that ends on the page after its first one has both written in
// one write (one synchronous write on a write-through file): the entry's
// checksums show a write torn between the two pages.
int ZrRecoveryFile::EndOperation() {
  unsigned char marker[RCY_WORD];
  RcyPutWord(marker, RCY_TAG_END);
  uint32_t inPage = RCY_PAGE_SIZE - pageOffset_ < RCY_WORD ? RCY_PAGE_SIZE - pageOffset_ : RCY_WORD;
  std::memcpy(page_ + pageOffset_, marker, inPage);
  ClearStaleTail(pageOffset_ + inPage);
  int64_t index = static_cast<int64_t>(position_ / RCY_PAGE_SIZE);
  if (headHeld_ && headIndex_ + 1 == index && inPage == RCY_WORD) {
    // The first page is complete in the slot before the current page's.
    headHeld_ = false;
    headIndex_ = -1;
    return WritePages(index - 1, head_, 2);
  }
  int result = WritePage(index, page_);
  if (result == 0 && inPage < RCY_WORD)
    result = WriteAt(static_cast<uint64_t>(index + 1) * RCY_PAGE_SIZE, marker + inPage, RCY_WORD - inPage);
  if (result == 0 && headHeld_) result = WritePage(headIndex_, head_);
  headHeld_ = false;
  headIndex_ = -1;
  return result;
}

// ---- Entries

int ZrRecoveryFile::CheckNumber(uint32_t number) const {
  // Numbers must rise, except that 1 starts a new count: after 7, both 8 and 1 pass, while 7 and 3
  // are refused.
  return number > lastTransaction_ || number == 1 ? 0 : ERR_ZR_ILLEGAL_CALL;
}

// The room an entry takes, counted before anything is written. Each run needs two words and its
// contents: 3 clusters of 4096 bytes make 8 + 12288 = 12296 bytes.
uint64_t ZrRecoveryFile::EntryBound(const FileTransactionList& list, bool twoPhase, uint32_t length) const {
  uint64_t bound = 0;
  for (uint32_t i = 0; i < list.count && i < fileCount_; ++i) {
    const FileTransactionListEntry& file = list.files[i];
    for (uint32_t r = 0; r < file.runCount; ++r)
      bound += 2 * RCY_WORD + static_cast<uint64_t>(file.runs[r].count) * clusterSizes_[i];
  }
  uint32_t start = RcyStartRecordSize(fileCount_);
  // Two numbered records of 12 bytes: one covers the prepare record's tag, length and checksum,
  // the other keeps room for the commit or abort that comes later.
  if (twoPhase) return bound + start + 2 * RCY_NUMBERED_SIZE + length;
  return bound + start + RCY_ONE_PHASE_SIZE;
}

// Makes room for `bound` more bytes and the end marker behind them.
int ZrRecoveryFile::VerifySpace(uint64_t bound, int mayGrow) {
  uint64_t need = position_ + bound;
  uint64_t actual = static_cast<uint64_t>(actualKB_) * kKilobyte;
  if (need + RCY_WORD <= actual) return 0;
  if (!IsBodyEmpty() && !mayGrow) return ERR_RCY_SPACE;
  uint64_t needKB = (need + kKilobyte - 1) / kKilobyte;
  uint64_t grown = needKB + kPageKB;
  uint64_t least = static_cast<uint64_t>(actualKB_) + (IsBodyEmpty() ? 64 : 128);
  if (grown < least) grown = least;
  grown = (grown + kPageKB - 1) / kPageKB * kPageKB;
  // Never beyond the maximum, nor beyond the 32-bit byte range.
  grown = std::min(grown, GrowthLimitKB());
  if ((need + RCY_WORD) > grown * kKilobyte) return ERR_RCY_SPACE;
  if (grown > actualKB_) {
    int result = SetSize(static_cast<uint32_t>(grown), need);
    if (result != 0) return result;
    actualKB_ = static_cast<uint32_t>(grown);
    result = WriteHeader(false);
    if (result != 0) return result;
  }
  return need + RCY_WORD <= static_cast<uint64_t>(actualKB_) * kKilobyte ? 0 : ERR_RCY_SPACE;
}

uint64_t ZrRecoveryFile::GrowthLimitKB() const {
  const uint64_t range = 0xFFFFFFFFull / kKilobyte / kPageKB * kPageKB;
  return maximumKB_ != 0 ? std::min<uint64_t>(maximumKB_ / kPageKB * kPageKB, range) : range;
}

bool ZrRecoveryFile::CanHoldOnePhase(const FileTransactionList& list) const {
  const uint64_t limitKB = std::max<uint64_t>(GrowthLimitKB(), actualKB_);
  return RCY_HEADER_SIZE + EntryBound(list, false, 0) + RCY_WORD <= limitKB * kKilobyte;
}

bool ZrRecoveryFile::CanHoldOnePhase(const FileTransactionList& list, const FileTransactionList& more) const {
  const uint64_t limitKB = std::max<uint64_t>(GrowthLimitKB(), actualKB_);
  return RCY_HEADER_SIZE + EntryBound(list, false, 0) + EntryBound(more, false, 0) + RCY_WORD <=
         limitKB * kKilobyte;
}

int ZrRecoveryFile::VerifySpaceOnePhase(const FileTransactionList& list, int mayGrow) {
  if (handle_ < 0) return ERR_ZR_ILLEGAL_CALL;
  bool any = false;
  for (uint32_t i = 0; i < list.count; ++i) any = any || list.files[i].runCount > 0;
  // Without a single run there is nothing to redo, and the warning lets the caller tell this from
  // a space check that passed.
  if (!any) return WARN_RCY_NOTHING;
  return VerifySpace(EntryBound(list, false, 0), mayGrow);
}

// Has no answer for an empty list, unlike the one-phase check, since the prepare data needs its
// room even without runs. The data itself is not looked at, its length is enough.
int ZrRecoveryFile::VerifySpaceTwoPhase(const FileTransactionList& list, uint32_t length, const unsigned char*,
                                        int mayGrow) {
  if (handle_ < 0) return ERR_ZR_ILLEGAL_CALL;
  return VerifySpace(EntryBound(list, true, length), mayGrow);
}

// The start record and the redo data; `running` ends as the entry's
// checksum so far. The start record and each file's run words (its first
// blocks, then its counts) are put together in one buffer and appended
// when the file's contents come: an entry of few runs takes few appends.
// The checksum runs on over the redo data as the page buffer fills, a page
// at a time: the same running checksum as piece by piece, as the checksum
// continues over pieces.
int ZrRecoveryFile::AppendEntry(uint32_t number, const FileTransactionList& list, uint32_t& running) {
  const uint32_t kRoom = 12 + 12 * RCY_MAX_FILES + RCY_WORD + 512 * RCY_WORD;
  unsigned char stage[kRoom];
  uint32_t size = RcyStartRecordSize(fileCount_);
  RcyPutWord(stage, RCY_TAG_START);
  RcyPutWord(stage + 4, number);
  for (uint32_t i = 0; i < fileCount_; ++i) {
    const FileTransactionListEntry& file = list.files[i];
    RcyPutWord(stage + 8 + 12 * i, identifiers_[i]);
    RcyPutWord(stage + 12 + 12 * i, file.runCount);
    RcyPutWord(stage + 16 + 12 * i, file.highestBlock + 1);
  }
  running = CalcCheckSum(stage, size - RCY_WORD, nullptr);
  RcyPutWord(stage + size - RCY_WORD, running);
  // The start record with its checksum word, which the running checksum
  // never covers, goes first; from there on everything appended is counted.
  int result = Append(stage, size);
  if (result != 0) return result;
  StartCounting(running);
  uint32_t filled = 0;
  auto flush = [&]() {
    const int appended = Append(stage, filled);
    filled = 0;
    return appended;
  };
  auto word = [&](uint32_t value) {
    const int flushed = filled + RCY_WORD > kRoom ? flush() : 0;
    RcyPutWord(stage + filled, value);
    filled += RCY_WORD;
    return flushed;
  };
  for (uint32_t i = 0; result == 0 && i < fileCount_; ++i) {
    const FileTransactionListEntry& file = list.files[i];
    for (uint32_t r = 0; result == 0 && r < file.runCount; ++r) result = word(file.runs[r].first);
    for (uint32_t r = 0; result == 0 && r < file.runCount; ++r) result = word(file.runs[r].count);
    for (uint32_t r = 0; result == 0 && r < file.runCount; ++r) {
      if (filled != 0) result = flush();
      uint64_t bytes = static_cast<uint64_t>(file.runs[r].count) * clusterSizes_[i];
      if (result == 0 && bytes > 0xFFFFFFFFull) result = ERR_ZR_INVALID_PARAMETER;
      if (result == 0) result = Append(file.runs[r].contents, static_cast<uint32_t>(bytes));
    }
  }
  if (result == 0 && filled != 0) result = flush();
  running = StopCounting();
  return result;
}

// The checks of an entry, its number taken, then its start and redo data.
int ZrRecoveryFile::StartEntry(uint32_t number, const FileTransactionList& list, uint32_t& running) {
  if (handle_ < 0) return ERR_ZR_ILLEGAL_CALL;
  // AppendEntry reads one list element for each file of the table, so both counts must agree.
  if (list.count != fileCount_) return ERR_ZR_INVALID_PARAMETER;
  int result = CheckNumber(number);
  if (result != 0) return result;
  // The number is used up here, before anything is appended; it stays taken even if the append
  // fails.
  lastTransaction_ = number;
  hasEntries_ = 1;
  BeginOperation();
  return AppendEntry(number, list, running);
}

int ZrRecoveryFile::OnePhaseTransaction(uint32_t number, const FileTransactionList& list) {
  uint32_t running = 0;
  int result = StartEntry(number, list, running);
  if (result != 0) return result;
  // The tag and the entry's checksum, which covers the tag, in one append.
  unsigned char tail[2 * RCY_WORD];
  RcyPutWord(tail, RCY_TAG_ONE_PHASE);
  running = CalcCheckSum(tail, RCY_WORD, &running);
  RcyPutWord(tail + RCY_WORD, running);
  if ((result = Append(tail, sizeof tail)) != 0) return result;
  FtStopPoint(FT_STOP_WHILE_LOGGING);
  return EndOperation();
}

int ZrRecoveryFile::TwoPhaseTransaction(uint32_t number, const FileTransactionList& list, uint32_t length,
                                        const unsigned char* data) {
  // The data must be whole words, as Scan treats any other length as invalid. Null data is
  // accepted with a length of 0.
  if (length % RCY_WORD != 0 || (length > 0 && data == nullptr)) return ERR_ZR_INVALID_PARAMETER;
  uint32_t running = 0;
  int result = StartEntry(number, list, running);
  if (result == 0) result = AppendWordRunning(RCY_TAG_PREPARE, running);
  if (result == 0) result = AppendWordRunning(length, running);
  if (result == 0 && length > 0) result = AppendRunning(data, length, running);
  if (result == 0) result = AppendWord(running);
  if (result != 0) return result;
  return EndOperation();
}

// A record of tag, number and their fresh checksum.
int ZrRecoveryFile::AppendNumbered(uint32_t tag, uint32_t number) {
  if (handle_ < 0) return ERR_ZR_ILLEGAL_CALL;
  unsigned char record[RCY_NUMBERED_SIZE];
  RcyPutWord(record, tag);
  RcyPutWord(record + 4, number);
  // Covers tag and number alone and takes nothing from the transaction's own checksum, so the
  // record can be verified by itself.
  RcyPutWord(record + 8, CalcCheckSum(record, 8, nullptr));
  BeginOperation();
  int result = Append(record, sizeof record);
  return result == 0 ? EndOperation() : result;
}

// The number is not compared with lastTransaction_, and no space is checked: EntryBound counted
// this record's 12 bytes when the transaction was prepared.
int ZrRecoveryFile::TwoPhaseCommit(uint32_t number) { return AppendNumbered(RCY_TAG_COMMIT, number); }

int ZrRecoveryFile::TwoPhaseAbort(uint32_t number) { return AppendNumbered(RCY_TAG_ABORT, number); }

int ZrRecoveryFile::ConsistencyPoint(uint32_t number) {
  if (handle_ < 0) return ERR_ZR_ILLEGAL_CALL;
  int result = number != 0 && number != lastTransaction_ ? AppendNumbered(RCY_TAG_CONSISTENCY, number)
                                                         : EmptyBody();
  // The point writes inside the file's size (a growth made its size
  // durable itself): its bytes on disk are all it needs, not the times.
  if (result == 0 && !writeThrough_) result = SyncData();
  return result;
}

void ZrRecoveryFile::EncodeStampChange(const TbStamp& newStamp, unsigned char* record) const {
  RcyPutWord(record, RCY_TAG_STAMP);
  TbPutStamp(record + 4, modified_);
  TbPutStamp(record + 4 + RCY_STAMP_SIZE, newStamp);
  RcyPutWord(record + 18, CalcCheckSum(record, 18, nullptr));
}

int ZrRecoveryFile::DbVersionUpdate(const TbStamp& newStamp) {
  if (handle_ < 0 || !IsBodyEmpty()) return ERR_ZR_ILLEGAL_CALL;
  unsigned char record[RCY_STAMP_RECORD_SIZE];
  EncodeStampChange(newStamp, record);
  BeginOperation();
  int result = Append(record, sizeof record);
  if (result == 0) result = EndOperation();
  if (result != 0) return result;
  // A header that could not be written keeps the stamp the files still
  // carry: the next header written (the emptied body at the close) would
  // else name a stamp no database file has.
  const TbStamp before = modified_;
  modified_ = newStamp;
  result = WriteHeader(false);
  if (result != 0) modified_ = before;
  return result;
}

int ZrRecoveryFile::CreateWithStampChange(const TbStamp& newStamp, bool replace) {
  if (handle_ >= 0) return ERR_ZR_ILLEGAL_CALL;
  int result = SetLocation(false, "");
  if (result == 0) result = MakeDirectories(directory_);
  if (result != 0) return result;
  const bool there = bksaccess(path_, 0) == 0;
  if (there && !replace) return ERR_RCY_EXISTS;
  // Written through: the one page is on the disk when its write returns.
  writeThrough_ = 1;
  result = OpenFile(path_, !there, false, true);
  if (result != 0) return result == BKS_FILE_EXISTS ? ERR_RCY_EXISTS : ERR_RCY_CREATE;
  initialKB_ = actualKB_ = kPageKB;
  maximumKB_ = 0;
  lastTransaction_ = 0;
  hasEntries_ = 0;
  std::memset(page_, 0, RCY_PAGE_SIZE);
  pageStale_ = false;
  EncodeStampChange(newStamp, page_ + RCY_HEADER_SIZE);
  RcyPutWord(page_ + RCY_HEADER_SIZE + RCY_STAMP_RECORD_SIZE, RCY_TAG_END);
  position_ = RCY_HEADER_SIZE + RCY_STAMP_RECORD_SIZE;
  pageOffset_ = static_cast<uint32_t>(position_);
  modified_ = newStamp;
  RcyEncodeHeader(BuildHeader(), page_);
  result = WritePage(0, page_);
  // What lay behind the page of a file written over goes once the page
  // is on the disk; a scan ends at the page's end marker before it anyway.
  int32_t high = 0;
  if (result == 0 && there) result = vioXChsize(handle_, RCY_PAGE_SIZE, &high);
  return result;
}

int ZrRecoveryFile::DbVersionUpdateBit() {
  // Tests hasEntries_, not an empty body: a stamp record may already stand there, but no
  // transaction may have been started since the open.
  if (handle_ < 0 || hasEntries_) return ERR_ZR_ILLEGAL_CALL;
  unsigned char record[RCY_STAMP_BIT_SIZE];
  RcyPutWord(record, RCY_TAG_STAMP_BIT);
  RcyPutWord(record + 4, CalcCheckSum(record, 4, nullptr));
  BeginOperation();
  int result = Append(record, sizeof record);
  return result == 0 ? EndOperation() : result;
}

int ZrRecoveryFile::Flush() {
  if (handle_ < 0) return ERR_ZR_ILLEGAL_CALL;
  if (writeThrough_) return 0;
  // An owner that synchronises the entries needs their bytes (and the size
  // that reads them back), not the file's times: the cheaper data sync.
  return ownerSyncs_ ? SyncData() : Sync();
}

int ZrRecoveryFile::SetOwnerSyncs(bool on) {
  ownerSyncs_ = on;
  const bool writeThrough = WriteThroughFor(transactionThreshold_);
  if (handle_ < 0 || readOnly_ || (writeThrough_ != 0) == writeThrough) return 0;
  return ReopenFile(writeThrough);
}

int ZrRecoveryFile::IsAlmostFull() {
  // True above four fifths, without a division: with 1000 KB the answer turns to 1 once the
  // position passes 800 KB.
  return static_cast<uint64_t>(actualKB_) * kKilobyte * 4 < position_ * 5 ? 1 : 0;
}

bool ZrRecoveryFile::FitsOnePhase(const FileTransactionList& list) const {
  return position_ + EntryBound(list, false, 0) + RCY_WORD <= static_cast<uint64_t>(actualKB_) * kKilobyte;
}

// ---- State

int ZrRecoveryFile::SeekBegin() {
  if (handle_ < 0) return ERR_ZR_ILLEGAL_CALL;
  // Puts the position on the first record, where Scan starts reading. Appends use the same
  // position, so they too would continue from there.
  return LoadPage(RCY_HEADER_SIZE);
}

int ZrRecoveryFile::CheckState(int& hasEntries, uint32_t& files) {
  if (handle_ < 0) return ERR_ZR_ILLEGAL_CALL;
  hasEntries = hasEntries_;
  files = fileCount_;
  return 0;
}

int ZrRecoveryFile::GetHeaderInfo(uint32_t& version, TbStamp& created, TbStamp& modified, uint32_t& files,
                                  uint32_t capacity, uint32_t* identifiers, uint32_t* clusterSizes) {
  if (handle_ < 0) return ERR_ZR_ILLEGAL_CALL;
  version = RCY_VERSION;
  created = created_;
  modified = modified_;
  // Set before the capacity is checked, so a caller whose arrays are too small still learns how
  // many elements it needs.
  files = fileCount_;
  if (capacity < fileCount_ || identifiers == nullptr || clusterSizes == nullptr) return ERR_ZR_INVALID_PARAMETER;
  for (uint32_t i = 0; i < fileCount_; ++i) {
    identifiers[i] = identifiers_[i];
    clusterSizes[i] = clusterSizes_[i];
  }
  return 0;
}

// Fills the first slot whose cluster size is 0 and changes memory alone; the header on disk
// follows with the next header write, as JoinFile does it.
int ZrRecoveryFile::AddClusterSize(uint32_t identifier, uint32_t size) {
  if (handle_ < 0) return ERR_ZR_ILLEGAL_CALL;
  for (uint32_t i = 0; i < fileCount_; ++i) {
    if (clusterSizes_[i] == 0) {
      identifiers_[i] = identifier;
      clusterSizes_[i] = size;
      return 0;
    }
  }
  return ERR_ZR_ILLEGAL_CALL;
}

// Needs an empty body because the size of a start record depends on the file count: entries
// written with the old count would be read at wrong offsets. A size of 0 is refused, as it would
// leave the slot free.
int ZrRecoveryFile::JoinFile(uint32_t identifier, uint32_t size) {
  if (handle_ < 0 || readOnly_ || !IsBodyEmpty() || size == 0) return ERR_ZR_ILLEGAL_CALL;
  const uint32_t files = fileCount_;
  bool free = false;
  // A free slot is used before the table grows by one.
  for (uint32_t i = 0; i < fileCount_; ++i) free = free || clusterSizes_[i] == 0;
  if (!free && fileCount_ < RCY_MAX_FILES) {
    identifiers_[fileCount_] = 0;
    clusterSizes_[fileCount_] = 0;
    ++fileCount_;
  }
  int result = AddClusterSize(identifier, size);
  if (result == 0) result = EmptyBody();
  if (result == 0 && !writeThrough_) result = Sync();
  if (result != 0 && fileCount_ != files) {
    // The old table stays; what reached the disk is put back.
    fileCount_ = files;
    // The result returned stays that of the failed join, whatever becomes of this attempt.
    if (EmptyBody() == 0 && !writeThrough_) Sync();
  }
  return result;
}

int ZrRecoveryFile::GetClusterSize(uint32_t identifier, uint32_t& size) {
  if (handle_ < 0) return ERR_ZR_ILLEGAL_CALL;
  for (uint32_t i = 0; i < fileCount_; ++i) {
    // Free slots may carry an identifier of 0, so the size is tested too; otherwise a search for 0
    // could hit an unused slot.
    if (identifiers_[i] == identifier && clusterSizes_[i] != 0) {
      size = clusterSizes_[i];
      return 0;
    }
  }
  return ERR_ZR_ILLEGAL_CALL;
}

// Closing twice is harmless and gives 0. The file is closed even when the sync fails, and the
// sync's error is returned.
int ZrRecoveryFile::Close() {
  if (handle_ < 0) return 0;
  int result = writeThrough_ || readOnly_ ? 0 : Sync();
  CloseFile();
  return result;
}

// ---- Open

namespace {

// An empty stamp means that the caller has no expectation, and Open then skips that comparison.
bool Given(const TbStamp& stamp) { return !stamp.IsEmpty(); }

}  // namespace

// Step 5 of the open: the physical size against the header's actual size.
// A larger file keeps its body: its size, in whole pages, becomes the
// actual size, so that the scan accepts entries written behind the old one.
int ZrRecoveryFile::CheckPhysicalSize() {
  uint64_t physical = 0;
  int sized = PhysicalSize(physical);
  if (sized != 0) return sized;
  uint64_t actual = static_cast<uint64_t>(actualKB_) * kKilobyte;
  if (physical == actual) return 0;
  TraceLine(physical < actual ? kKindError : kKindWarning, "ZrRecoveryFile:HandlePhysicalFileSize ",
            "UnexpectedFileSize; physical: ", static_cast<unsigned long>(physical),
            " actual: ", static_cast<unsigned long>(actual), ".");
  if (physical < actual) return ERR_RCY_INVALID;
  // Rounded down to whole pages; a surplus smaller than a page therefore leaves actualKB_ and the
  // header as they are.
  uint64_t pagesKB = physical / RCY_PAGE_SIZE * kPageKB;
  if (pagesKB > 0xFFFFFFFFull) pagesKB = 0xFFFFFFFFull / kPageKB * kPageKB;
  if (pagesKB > actualKB_) {
    actualKB_ = static_cast<uint32_t>(pagesKB);
    // With a read-only file the larger size holds in memory alone, which is enough for the scan.
    if (!readOnly_) {
      int result = WriteHeader(false);
      if (result != 0) {
        TraceLine(kKindError, "ZrRecoveryFile:HandlePhysicalFileSize ", "Can not write recovery header of file ",
                  path_, ".");
        return result;
      }
    }
  }
  return WARN_RCY_LARGER;
}

int ZrRecoveryFile::Open(const TbStamp& created, const TbStamp& modified, int readOnly) {
  // 1. The file, at the default location first.
  if (handle_ >= 0) return ERR_ZR_ILLEGAL_CALL;
  SetLocation(false, "");
  bool ro = readOnly != 0;
  if (OpenFile(path_, false, ro, writeThrough_) != 0) return ERR_RCY_MISSING;
  // 2. The header, or a link file naming the directory of the file.
  unsigned char image[RCY_LINK_SIZE];
  int result = ReadAt(0, image, RCY_HEADER_SIZE);
  if (result == 0 && RcyMagicOf(image) == RCY_LINK_MAGIC) {
    RcyLink link;
    result = ReadAt(0, image, RCY_LINK_SIZE);
    if (result == 0) result = RcyDecodeLink(image, link);
    // The link's modification stamp is that of its writing: the recovery
    // header's stamp, which follows every stamp change, decides below.
    if (result == 0 && Given(created) && !(link.created == created)) result = ERR_FT_CREATION_STAMP;
    CloseFile();
    if (result == 0) result = SetLocation(true, link.path);
    if (result == 0 && OpenFile(path_, false, ro, writeThrough_) != 0) result = ERR_RCY_MISSING;
    if (result == 0) result = ReadAt(0, image, RCY_HEADER_SIZE);
  }
  if (result == BKS_END_OF_FILE) result = ERR_RCY_INVALID;
  RcyHeader header;
  if (result == 0) result = RcyDecodeHeader(image, header);
  // 3. Stamps: the creation stamp must match; another modification stamp is
  // remembered for the first record to decide.
  if (result == 0 && Given(created) && !(header.created == created)) result = ERR_FT_CREATION_STAMP;
  bool stampMismatch = result == 0 && Given(modified) && !(header.modified == modified);
  if (result != 0) {
    CloseFile();
    return result;
  }
  // What a reconfiguration stopped by a crash left beside the file.
  if (!ro) RemoveLeftovers();
  created_ = header.created;
  modified_ = header.modified;
  initialKB_ = header.initialKB;
  maximumKB_ = header.maximumKB;
  actualKB_ = header.actualKB;
  transactionThreshold_ = header.transactionThreshold;
  memoryThresholdKB_ = header.memoryThresholdKB;
  includeUser_ = static_cast<uint16_t>(header.includeUser);
  fileCount_ = header.fileCount;
  for (uint32_t i = 0; i < RCY_MAX_FILES; ++i) {
    identifiers_[i] = i < fileCount_ ? header.identifiers[i] : 0;
    clusterSizes_[i] = i < fileCount_ ? header.clusterSizes[i] : 0;
  }
  lastTransaction_ = 0;
  hasEntries_ = 0;
  // 4. Write-through only for a threshold of 0 (and an owner that does not
  // synchronise the entries itself).
  const bool writeThrough = WriteThroughFor(transactionThreshold_);
  if ((writeThrough_ != 0) != writeThrough) result = ReopenFile(writeThrough);
  // 5. The first page into the buffer (a header rewritten goes with it),
  // then the size.
  if (result == 0) result = LoadPage(RCY_HEADER_SIZE);
  int sized = result == 0 ? CheckPhysicalSize() : result;
  if (sized < 0) result = sized;
  // 6. The first record of the body decides.
  unsigned char tag[RCY_WORD] = {};
  if (result == 0) result = ReadAt(RCY_HEADER_SIZE, tag, RCY_WORD);
  if (result == BKS_END_OF_FILE) result = ERR_RCY_INVALID;
  if (result != 0) {
    CloseFile();
    return result;
  }
  uint32_t first = RcyGetWord(tag);
  if (stampMismatch) return first == RCY_TAG_STAMP ? WARN_RCY_STAMP_ONLY : ERR_FT_STAMP;
  if (first == RCY_TAG_END) return sized;
  return first == RCY_TAG_STAMP ? WARN_RCY_STAMP_ONLY : ERR_FT_RECOVERY_REQUIRED;
}

// ---- Scan

namespace {

// The scan's reading position and its reader, which tells a record read
// whole from one that ends early.
class ScanReader {
 public:
  ScanReader(int handle, uint64_t position, uint64_t actual) : position_(position), handle_(handle), actual_(actual) {}
  // The position advances after a complete read, so a record cut short does not move it.
  int Read(void* bytes, uint32_t length) {
    uint32_t low = static_cast<uint32_t>(position_);
    int32_t high = static_cast<int32_t>(position_ >> 32);
    // The end of the file is an unexpected end; a failed read is an error
    // of its own, not where the entries stop.
    int result = vioXRead(handle_, &low, &high, bytes, length);
    if (result == BKS_END_OF_FILE) return ERR_RCY_UNEXPECTED_END;
    if (result != 0) return result;
    position_ += length;
    return 0;
  }
  // True when `length` more bytes stay inside the actual size.
  bool Fits(uint64_t length) const { return position_ + length <= actual_; }
  // Public because the scan sets it when a handler asks to continue elsewhere.
  uint64_t position_;

 private:
  int handle_;
  uint64_t actual_;
};

// A buffer of the allocation door that grows as the scan needs.
class ScanBuffer {
 public:
  ~ScanBuffer() { zrport::Free(bytes_); }
  // The pointer holds until the next call with a larger size. Requests above 0x7FFFFFFF are
  // refused, and on failure the old buffer stays owned and is freed by the destructor.
  unsigned char* Get(uint64_t size) {
    if (size <= size_) return bytes_;
    if (size > 0x7FFFFFFFull) return nullptr;
    void* grown = zrport::Reallocate(bytes_, static_cast<size_t>(size));
    if (grown == nullptr) return nullptr;
    bytes_ = static_cast<unsigned char*>(grown);
    size_ = size;
    return bytes_;
  }

 private:
  unsigned char* bytes_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace

int ZrRecoveryFile::Scan(ZrRecoveryFileHandler* handler) {
  if (handle_ < 0) return ERR_ZR_ILLEGAL_CALL;
  if (handler == nullptr) return ERR_ZR_INVALID_PARAMETER;
  int flushed = FlushPending();
  if (flushed != 0) return flushed;
  ScanReader reader(handle_, position_, static_cast<uint64_t>(actualKB_) * kKilobyte);
  ScanBuffer table;
  ScanBuffer run;
  uint32_t running = 0;
  for (;;) {
    uint64_t at = reader.position_;
    scanRecord_ = at;
    unsigned char record[12 + 12 * RCY_MAX_FILES + RCY_WORD];
    int error = reader.Read(record, RCY_WORD);
    uint32_t tag = error == 0 ? RcyGetWord(record) : 0;
    int answer = 0;
    if (error == 0 && tag == RCY_TAG_END) {
      uint32_t low = static_cast<uint32_t>(at);
      int32_t high = static_cast<int32_t>(at >> 32);
      answer = handler->OrderlyEndOfFile(&low, &high);
      if (answer == WARN_RCY_CONTINUE) {
        reader.position_ = static_cast<uint64_t>(low) | (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32);
        continue;
      }
      return answer == ERR_RCY_UNEXPECTED_END || answer > 0 ? 0 : answer;
    }
    if (error == 0 && tag == RCY_TAG_START) {
      uint32_t size = RcyStartRecordSize(fileCount_);
      error = reader.Read(record + RCY_WORD, size - RCY_WORD);
      if (error == 0) {
        uint32_t computed = CalcCheckSum(record, size - RCY_WORD, nullptr);
        uint32_t stored = RcyGetWord(record + size - RCY_WORD);
        uint32_t runs[RCY_MAX_FILES];
        answer = handler->TransactionStart(RcyGetWord(record + 4), fileCount_);
        for (uint32_t i = 0; answer >= 0 && i < fileCount_; ++i) {
          runs[i] = RcyGetWord(record + 12 + 12 * i);
          answer = handler->FileTransaction(RcyGetWord(record + 8 + 12 * i), runs[i], RcyGetWord(record + 16 + 12 * i));
        }
        if (answer >= 0) answer = handler->TransactionStartCheckSums(stored, computed);
        running = stored;
        // The redo data, whose sizes are checked before anything is
        // allocated or read.
        for (uint32_t i = 0; answer >= 0 && error == 0 && i < fileCount_; ++i) {
          if (runs[i] == 0) continue;
          uint64_t tableSize = 2ull * RCY_WORD * runs[i];
          unsigned char* words = reader.Fits(tableSize) ? table.Get(tableSize) : nullptr;
          if (!reader.Fits(tableSize)) error = ERR_RCY_INVALID;
          else if (words == nullptr) return ERR_ZR_OUT_OF_MEMORY;
          else error = reader.Read(words, static_cast<uint32_t>(tableSize));
          if (error != 0) break;
          running = CalcCheckSum(words, static_cast<uint32_t>(tableSize), &running);
          uint64_t total = 0;
          uint64_t longest = 0;
          for (uint32_t r = 0; r < runs[i]; ++r) {
            uint64_t bytes = static_cast<uint64_t>(RcyGetWord(words + 4 * (runs[i] + r))) * clusterSizes_[i];
            total += bytes;
            if (bytes > longest) longest = bytes;
          }
          if (!reader.Fits(total)) {
            error = ERR_RCY_INVALID;
            break;
          }
          unsigned char* contents = run.Get(longest > 0 ? longest : 1);
          if (contents == nullptr) return ERR_ZR_OUT_OF_MEMORY;
          for (uint32_t r = 0; answer >= 0 && error == 0 && r < runs[i]; ++r) {
            uint32_t count = RcyGetWord(words + 4 * (runs[i] + r));
            uint32_t bytes = static_cast<uint32_t>(static_cast<uint64_t>(count) * clusterSizes_[i]);
            error = reader.Read(contents, bytes);
            if (error != 0) break;
            running = CalcCheckSum(contents, bytes, &running);
            answer = handler->RedoData(Identifier(i), RcyGetWord(words + 4 * r), count, contents);
          }
        }
      }
    } else if (error == 0 && tag == RCY_TAG_ONE_PHASE) {
      error = reader.Read(record + RCY_WORD, RCY_WORD);
      if (error == 0) answer = handler->OnePhaseCommit(RcyGetWord(record + 4), CalcCheckSum(record, 4, &running));
    } else if (error == 0 && tag == RCY_TAG_PREPARE) {
      error = reader.Read(record + RCY_WORD, RCY_WORD);
      uint32_t length = error == 0 ? RcyGetWord(record + 4) : 0;
      if (error == 0 && (length % RCY_WORD != 0 || !reader.Fits(static_cast<uint64_t>(length) + RCY_WORD)))
        error = ERR_RCY_INVALID;
      unsigned char* data = error == 0 ? table.Get(static_cast<uint64_t>(length) + RCY_WORD) : nullptr;
      if (error == 0 && data == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      if (error == 0) error = reader.Read(data, length + RCY_WORD);
      if (error == 0) {
        uint32_t computed = CalcCheckSum(record, 2 * RCY_WORD, &running);
        computed = CalcCheckSum(data, length, &computed);
        answer = handler->Prepare(RcyGetWord(data + length), computed, length, data);
      }
    } else if (error == 0 && (tag == RCY_TAG_ABORT || tag == RCY_TAG_COMMIT || tag == RCY_TAG_CONSISTENCY)) {
      error = reader.Read(record + RCY_WORD, RCY_NUMBERED_SIZE - RCY_WORD);
      if (error == 0) {
        uint32_t number = RcyGetWord(record + 4);
        uint32_t stored = RcyGetWord(record + 8);
        uint32_t computed = CalcCheckSum(record, 8, nullptr);
        answer = tag == RCY_TAG_ABORT    ? handler->Abort(number, stored, computed)
                 : tag == RCY_TAG_COMMIT ? handler->Commit(number, stored, computed)
                                         : handler->ConsistencyPoint(number, stored, computed);
      }
    } else if (error == 0 && tag == RCY_TAG_STAMP) {
      error = reader.Read(record + RCY_WORD, RCY_STAMP_RECORD_SIZE - RCY_WORD);
      if (error == 0)
        answer = handler->IncreasingStamp(TbGetStamp(record + 4), TbGetStamp(record + 4 + RCY_STAMP_SIZE),
                                          RcyGetWord(record + 18), CalcCheckSum(record, 18, nullptr));
    } else if (error == 0 && tag == RCY_TAG_STAMP_BIT) {
      error = reader.Read(record + RCY_WORD, RCY_WORD);
      if (error == 0) answer = handler->IncreasingStampBit(RcyGetWord(record + 4), CalcCheckSum(record, 4, nullptr));
    } else if (error == 0) {
      error = ERR_RCY_UNEXPECTED_END;  // a tag outside the format
    }
    if (answer < 0) return answer == ERR_RCY_UNEXPECTED_END ? 0 : answer;
    if (error != 0) {
      uint32_t low = static_cast<uint32_t>(at);
      int32_t high = static_cast<int32_t>(at >> 32);
      answer = handler->UnexpectedEndOfFile(error, &low, &high);
      if (answer == WARN_RCY_CONTINUE) {
        reader.position_ = static_cast<uint64_t>(low) | (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32);
        continue;
      }
      return answer < 0 && answer != ERR_RCY_UNEXPECTED_END ? answer : 0;
    }
  }
}

// Every record behind one that starts at `from` is a whole number of words
// long (a run is whole blocks, their size a power of two of at least 4), so
// entries start at `from` plus whole words. The search reads up to the
// actual size, in pieces that overlap by less than a start record.
int ZrRecoveryFile::FindEntry(uint64_t from, uint32_t number, bool& found) {
  found = false;
  if (handle_ < 0) return ERR_ZR_ILLEGAL_CALL;
  uint64_t end = 0;
  int result = PhysicalSize(end);
  if (result != 0) return result;
  const uint64_t actual = static_cast<uint64_t>(actualKB_) * kKilobyte;
  if (actual < end) end = actual;
  const uint32_t size = RcyStartRecordSize(fileCount_);
  const uint32_t kPiece = 16 * RCY_PAGE_SIZE;
  ScanBuffer piece;
  unsigned char* bytes = piece.Get(kPiece);
  if (bytes == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  for (uint64_t at = from; at + size <= end;) {
    const uint32_t length = end - at < kPiece ? static_cast<uint32_t>(end - at) : kPiece;
    result = ReadAt(at, bytes, length);
    if (result != 0) return result;
    uint32_t i = 0;
    for (; i + size <= length; i += RCY_WORD) {
      const unsigned char* record = bytes + i;
      if (RcyGetWord(record) != RCY_TAG_START || RcyGetWord(record + 4) != number) continue;
      if (CalcCheckSum(record, size - RCY_WORD, nullptr) != RcyGetWord(record + size - RCY_WORD)) continue;
      bool covered = true;
      for (uint32_t f = 0; f < fileCount_; ++f) covered = covered && RcyGetWord(record + 8 + 12 * f) == identifiers_[f];
      if (covered) {
        found = true;
        return 0;
      }
    }
    at += i;  // the first position not tried
  }
  return 0;
}
