// The record header, buffer infos with their link counts and buffer lock,
// and the positioned views over an object image. Every value goes through
// the type manager in stored format 1; reads are bounded by the image's
// data length, and a position beyond the known image marks the buffer as
// overrun.
#include "zrbuf.h"

#include <cstring>
#include <mutex>
#include <new>

#include "zrassert.h"
#include "zrbase.h"
#include "zrblockpool.h"
#include "zrbufcoll.h"
#include "zrplainlock.h"
#include "zrroot.h"
#include "zrconfiglookup.h"
#include "zrdicset.h"
#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrsessioncodes.h"
#include "zrsyslog.h"
#include "zrthrmgr.h"
#include "zrtls.h"
#include "zrtrares.h"
#include "zrtypeimage.h"
#include "zrtypemgr.h"

namespace {

const unsigned char kStoredFormat = 1;
const char kTypeChar = 0;
const char kTypeLong = 2;
const char kTypeDWord = 6;
const char kTypeByte = 10;
const int kDefaultTimeout = 60000;
// The wait step doubles while it is below this limit, so it runs 2, 4, 8 up to 512 and then stays
// at 1024, not at 1000.
const int kLongestStep = 1000;
const int ERR_ZR_SERVICE_STOPPED = -2000;
const int ERR_ZR_BUFFER_CORRUPTED = -2025;
const int ERR_ZR_OBJECT_DELETED = -2017;

// Unswapped means low byte first: the bytes 34 12 give 0x1234, and 0x3412 when swapped.
uint16_t Read16(const unsigned char* p, bool swapped) {
  return swapped ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}
uint32_t Read32(const unsigned char* p, bool swapped) {
  // Each byte is widened to unsigned before its shift, because shifting a promoted int left by 24
  // could reach the sign bit.
  if (swapped) return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}
void Write16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
// Writes the low byte first whatever the host's byte order, so Read32 with swapped false gets the
// same value back.
void Write32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The width of one value's image for the types whose image routines every
// type table holds alike (char and byte, long and dword), else 0.
uint32_t PlainWidth(char type) {
  switch (type) {
    case kTypeChar:
    case kTypeByte: return 1;
    case kTypeLong:
    case kTypeDWord: return 4;
    default: return 0;
  }
}

// The stored form keeps integers least significant first, as the
// processor does: one long or dword is copied as a word.
static_assert((kStoredFormat & kZrFormatIntOrderMask) != kZrFormatMsbFirst, "stored integers are not reversed");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the processor keeps integers least significant first");

// What ZrBufInfo::LoadValue answers for `count` values of such a type of
// the given width: their images when they lie inside the data, else 0.
uint32_t LoadPlain(ZrBufInfo& info, uint32_t position, void* value, uint32_t width, uint32_t count) {
  if (info.data == nullptr || position >= info.dataLength) return 0;
  const uint32_t available = info.dataLength - position;
  const unsigned char* image = info.ImageAt(position, available);
  if (image == nullptr || uint64_t{width} * count > available) return 0;
  // One long or dword (a member table's offset, the image end) is the most
  // frequent read of an object's load.
  if (width == kZrLongImageSize && count == 1) {
    std::memcpy(value, image, kZrLongImageSize);
    return kZrLongImageSize;
  }
  const auto length = static_cast<int32_t>(width == 1 ? CharStore(value, image, kStoredFormat, count)
                                                      : LongStore(value, image, kStoredFormat, count));
  return length > 0 ? static_cast<uint32_t>(length) : 0;
}

// What ZrBufInfo::StoreValue answers for one dword: its 4 bytes written at
// the position, the data grown to hold them, else 0. The member table's
// offsets and the image end of every stored object come this way.
uint32_t StoreOneDWord(ZrBufInfo& info, uint32_t position, const void* value) {
  if (info.dataLength < position + kZrLongImageSize && info.Reserve(position + kZrLongImageSize) != 0) return 0;
  unsigned char* image = info.ImageAt(position, kZrLongImageSize);
  if (image == nullptr) return 0;
  return LongStore(image, value, kStoredFormat, 1);
}

// Critical section 8 keyed by the buffer info; a process without thread
// manager uses one plain lock of its own.
class LinkCountSection {
 public:
  // The manager is looked up once and kept in mgr_, so the destructor leaves the same section or
  // mutex that was entered here.
  explicit LinkCountSection(const char* site) : site_(site), mgr_(ZrRoot::ThreadMgr()) {
    if (mgr_ != nullptr)
      mgr_->BeginCriticalSection(ZrThreadMgr::ZrCSBufferColl, site_);
    else
      Fallback().lock();
  }
  ~LinkCountSection() {
    if (mgr_ != nullptr)
      mgr_->EndCriticalSection(ZrThreadMgr::ZrCSBufferColl, site_);
    else
      Fallback().unlock();
  }

 private:
  static ZrPlainLock& Fallback() {
    static ZrPlainLock lock;
    return lock;
  }
  const char* site_;
  ZrThreadMgr* mgr_;
};

}  // namespace

// ---- ZrRecordHeader

ZrRecordHeader::ZrRecordHeader(const ZrRef& ref) { *this = ref; }

// The assignment from ref sets properties to 0, so the flags must be stored after it.
ZrRecordHeader::ZrRecordHeader(const ZrRef& ref, ZrProperties props) {
  *this = ref;
  properties = props.flags;
}

// Returns a copy of the header, so changes made to the result do not reach this object.
ZrRecordHeader ZrRecordHeader::operator=(const ZrRef& ref) {
  low = ref.id.low;
  high = ref.id.high;
  baseWord = ref.id.base;
  database = ref.database;
  classNumber = ref.classId.number;
  classVersion = ref.classId.version;
  properties = 0;
  return *this;
}

uint32_t ZrRecordHeader::SizeGet(const void*, unsigned char, unsigned char, unsigned long) { return kSize; }

// The base word and the database are not part of the image and are set to 0 here; a caller that
// needs them must supply them afterwards.
uint32_t ZrRecordHeader::Load(ZrRecordHeader* header, const void* image, unsigned char format, unsigned long) {
  const auto* p = static_cast<const unsigned char*>(image);
  const bool swapped = (format & 0x0F) == 2;
  header->low = Read32(p, swapped);
  header->high = Read16(p + 4, swapped);
  header->classNumber = Read16(p + 6, swapped);
  header->classVersion = Read16(p + 8, swapped);
  header->properties = Read16(p + 10, swapped);
  header->baseWord = 0;
  header->database = 0;
  return kSize;
}

// Unlike Load, this leaves baseWord and database as they were, so the caller must pass a header
// where these are already set, or set them itself.
uint32_t ZrReadRecordHeader(ZrRecordHeader* header, const unsigned char* image) {
  header->low = Read32(image, false);
  header->high = Read16(image + 4, false);
  header->classNumber = Read16(image + 6, false);
  header->classVersion = Read16(image + 8, false);
  header->properties = Read16(image + 10, false);
  return ZrRecordHeader::kSize;
}

// Writes the fields at offsets 0, 4, 6, 8 and 10, low byte first. baseWord and database are left
// out, so a header that is stored and read back gives a full GetRef only once they are restored.
uint32_t ZrRecordHeader::Store(void* image) const {
  auto* p = static_cast<unsigned char*>(image);
  Write32(p, low);
  Write16(p + 4, high);
  Write16(p + 6, classNumber);
  Write16(p + 8, classVersion);
  Write16(p + 10, properties);
  return kSize;
}

ZrRef ZrRecordHeader::GetRef() const {
  return ZrRef(ZrObjId(baseWord, low, high), database, ZrClassId(classNumber, classVersion));
}

ZrProperties ZrRecordHeader::GetProperties() const {
  ZrProperties props;
  props.flags = properties;
  return props;
}

// Changes this header as well as the target: the new properties are set here first and then the
// whole header is copied.
void ZrRecordHeader::CopyWithProperties(ZrRecordHeader& target, ZrProperties props) {
  properties = props.flags;
  target = *this;
}

void ZrRecordHeader::CopyTo(ZrRecordHeader& target, uint32_t base) {
  baseWord = base;
  target = *this;
}

// ---- ZrBufInfoLock

int ZrBufInfoLock::ConfiguredTimeout() {
  // The lambda runs once, at the first call; later changes to the configuration have no effect in
  // this process. The default applies when there is no configuration object.
  static const int timeout = [] {
    int32_t value = kDefaultTimeout;
    ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    if (config != nullptr) config->Get("criticalSectionTimeout", value, nullptr);
    return static_cast<int>(value);
  }();
  return timeout;
}

// On failure the exchange writes the current owner into expected, so null means the lock was taken
// and anything else is the thread that holds it. A thread that already owns the lock gets itself
// back, not null.
ZrTLS* ZrBufInfoLock::TryOwn(ZrTLS* thread) {
  ZrTLS* expected = nullptr;
  owner_.compare_exchange_strong(expected, thread);
  return expected;
}

unsigned short ZrBufInfoLock::IsOwnedByThisThread() const {
  return owner_.load() == ZrTLSMine();
}

int ZrBufInfoLock::TryEnter(ZrTLS* ptls, int timeout) {
  if (owner_.load() == ptls) return 0;
  // A free lock is taken by one compare-exchange, as the single-section
  // store and the first attempt below would take it, without asking the
  // thread manager.
  ZrTLS* expected = nullptr;
  if (owner_.compare_exchange_strong(expected, ptls)) return 0;
  ZrThreadMgr* mgr = ZrRoot::ThreadMgr();
  if (mgr != nullptr && mgr->HasOneCS() != 0) {
    owner_.store(ptls);
    return 0;
  }
  if (TryOwn(ptls) != nullptr) {
    // The configured time-out matters only to a wait.
    if (timeout < 0) timeout = ConfiguredTimeout();
    long total = 0;
    int step = 1;
    for (;;) {
      total += step;
      if (step < kLongestStep) step *= 2;
      if (timeout >= 0 && total > timeout) return ERR_ZR_CS_TIMEOUT;
      if (ZARN_Service_hasStopped() != 0) return ERR_ZR_SERVICE_STOPPED;
      ZrThreadSwitchWithDelay(step);
      if (TryOwn(ptls) == nullptr) break;
    }
  }
  if (owner_.load() != ptls) ZARN_assert("this->owningThread == ptls", "zrbuf", 1471);
  return 0;
}

int ZrBufInfoLock::Enter() { return TryEnter(ZrTLSMine(), -1); }

// ---- ZrBufInfo

namespace {

// Never destroyed: infos freed during static destruction still give their
// blocks back.
ZrBlockPool<sizeof(ZrBufInfo), alignof(ZrBufInfo)>& InfoPool() {
  static auto* pool = new ZrBlockPool<sizeof(ZrBufInfo), alignof(ZrBufInfo)>();
  return *pool;
}

}  // namespace

void* ZrBufInfo::operator new(size_t size) { return ZrPoolNewOrThrow<sizeof(ZrBufInfo)>(InfoPool(), size); }

void* ZrBufInfo::operator new(size_t size, const std::nothrow_t&) noexcept {
  return ZrPoolNew<sizeof(ZrBufInfo)>(InfoPool(), size);
}

void ZrBufInfo::operator delete(void* block, size_t size) noexcept {
  ZrPoolDelete<sizeof(ZrBufInfo)>(InfoPool(), block, size);
}

void ZrBufInfo::operator delete(void* block, const std::nothrow_t&) noexcept {
  operator delete(block, sizeof(ZrBufInfo));
}

ZrBufInfo::~ZrBufInfo() { FreeData(); }

void ZrBufInfo::Init(int32_t segmentSize, uint16_t prefix, uint32_t initialDataLength, uint32_t roomDataLength) {
  next = nullptr;
  objectDesc = nullptr;
  objectId = ZrObjId();
  FreeData();
  const int32_t initial = static_cast<int32_t>(prefix + initialDataLength);
  if (roomDataLength > initialDataLength) {
    data = new (ownData_) MemFile(static_cast<int32_t>(prefix + roomDataLength), segmentSize);
    // Without that room the file takes its initial size alone.
    if (data->SetLogicalSize(initial) != 0) data->SizeSet(initial);
  } else {
    data = new (ownData_) MemFile(initial, segmentSize);
  }
  // The image starts blank: a read before its first write sees zeros, not
  // what the heap held.
  data->InitializeWith(0, 0);
  owner.Clear();
  prefixLength = prefix;
  Reset();
  dataLength = initialDataLength;
}

void ZrBufInfo::Reset() {
  objectId = ZrObjId();
  level = 0;
  linkCount = 0;
  objectDesc = nullptr;
  next = nullptr;
  dataLength = 0;
  flags = 0;
  if (prefixLength != 0 && data != nullptr) {
    if (data->GetSize() < prefixLength) data->SizeSetDontShrink(prefixLength);
    // The prefix lies inside the file's size now: zeroed in place.
    uint32_t want = prefixLength;
    if (unsigned char* prefix = data->GetPtr(0, &want)) {
      std::memset(prefix, 0, prefixLength);
      return;
    }
    unsigned char zeros[64] = {};
    for (uint32_t done = 0; done < prefixLength; done += sizeof(zeros)) {
      uint32_t n = prefixLength - done < sizeof(zeros) ? prefixLength - done : sizeof(zeros);
      data->Put(zeros, static_cast<int32_t>(done), static_cast<int32_t>(n));
    }
  }
}

// A MemFile built in ownData_ may only be destroyed, since its memory belongs to this object; one
// that Reserve created on the heap is deleted. A null pointer goes through delete, which does
// nothing.
void ZrBufInfo::FreeData() {
  if (data == reinterpret_cast<MemFile*>(ownData_))
    data->~MemFile();
  else
    delete data;
  data = nullptr;
}

int ZrBufInfo::Reserve(uint32_t n) {
  if (dataLength >= n) return 0;
  if (data == nullptr) data = new MemFile(0, 8);
  int result = data->SizeSetDontShrink(static_cast<int32_t>(prefixLength + n));
  if (result != 0) return result;
  // The grown part is blank: the memory file may hold an earlier image
  // there (a reused buffer info) or never-written heap bytes.
  const uint32_t old = dataLength;
  dataLength = n;
  if (n > old) {
    if (unsigned char* grown = ImageAt(old, n - old)) std::memset(grown, 0, n - old);
  }
  return 0;
}

// Returns n when the range is covered, also if the buffer was already long enough, and 0 when it
// could not grow.
uint32_t ZrBufInfo::Extend(uint32_t position, uint32_t n) { return Reserve(position + n) == 0 ? n : 0; }

uint32_t ZrBufInfo::StoreValue(uint32_t position, const void* value, char type, ZrTypeMgr* types, int count) {
  if (count <= 0 || value == nullptr) return 0;
  // The type's descriptor, looked up once for both its length and its image.
  const ZrTypeDescriptor* descriptor = types->Descriptor(type);
  uint32_t length = descriptor->sizeGet(value, kZrFormatInMemory, kStoredFormat, static_cast<uint32_t>(count));
  if (length == 0) return 0;
  if (dataLength < position + length && Reserve(position + length) != 0) return 0;
  unsigned char* image = ImageAt(position, length);
  if (image == nullptr) return 0;
  return descriptor->store(image, value, kStoredFormat, static_cast<uint32_t>(count));
}

// Measures how many bytes count values occupy at p without handing them out; 0 means they do not
// fit or cannot be read. A fixed type needs no look at the image: if its length is 8 and 6 bytes
// remain, the result is 0.
uint32_t ZrBufInfo::ImageLength(uint32_t p, char type, ZrTypeMgr* types, int count) {
  if (count <= 0 || data == nullptr || p >= dataLength) return 0;
  const uint32_t available = dataLength - p;
  unsigned char* image = ImageAt(p, available);
  if (image == nullptr) return 0;
  if (types->IsFixed(type) != 0) {
    uint32_t length = types->DiskLenGet(type, nullptr, kStoredFormat, static_cast<uint32_t>(count), kZrFormatInMemory);
    return length <= available ? length : 0;
  }
  // A variable-length image is measured by reading it within its bounds.
  void* scratch = types->Create(type, static_cast<uint32_t>(count));
  if (scratch == nullptr) return 0;
  int32_t length = types->LoadBounded(type, scratch, image, available, kStoredFormat, static_cast<uint32_t>(count));
  // Freed before the result is examined, so a failed load does not leak the scratch values.
  types->Delete(type, scratch, static_cast<uint32_t>(count));
  return length > 0 ? static_cast<uint32_t>(length) : 0;
}

// A null value only measures the image, which lets a caller skip over a value: the views still
// advance their position by the returned length.
uint32_t ZrBufInfo::LoadValue(uint32_t position, void* value, char type, ZrTypeMgr* types, int count) {
  if (value == nullptr) return ImageLength(position, type, types, count);
  if (count <= 0 || data == nullptr || position >= dataLength) return 0;
  // The stored length of a variable-length value is not known beforehand, so all remaining data is
  // offered and the loader stays within that bound.
  const uint32_t available = dataLength - position;
  unsigned char* image = ImageAt(position, available);
  if (image == nullptr) return 0;
  int32_t length = types->LoadBounded(type, value, image, available, kStoredFormat, static_cast<uint32_t>(count));
  return length > 0 ? static_cast<uint32_t>(length) : 0;
}

// Hands out a pointer into the buffer itself, so the bytes there are in stored format. On failure
// image is null and the result is 0, never one without the other.
uint32_t ZrBufInfo::GetValuePtr(uint32_t position, char type, ZrTypeMgr* types, int count, void*& image) {
  uint32_t length = ImageLength(position, type, types, count);
  image = length != 0 ? ImageAt(position, length) : nullptr;
  return image != nullptr ? length : 0;
}

uint32_t ZrBufInfo::WriteHeader(const ZrRecordHeader& header) {
  if (dataLength < ZrRecordHeader::kSize && Reserve(ZrRecordHeader::kSize) != 0) return 0;
  unsigned char* image = ImageAt(0, ZrRecordHeader::kSize);
  if (image == nullptr) return 0;
  header.Store(image);
  // The stored header has no base word, so it is remembered here for ReadHeader to put back.
  objectId.base = header.baseWord;
  return ZrRecordHeader::kSize;
}

// A buffer too short for a whole header yields a cleared header and 0.
uint32_t ZrBufInfo::ReadHeader(ZrRecordHeader& header) {
  unsigned char* image = dataLength != 0 ? ImageAt(0, ZrRecordHeader::kSize) : nullptr;
  if (image == nullptr) {
    header = ZrRecordHeader();
    return 0;
  }
  ZrRecordHeader read;
  ZrReadRecordHeader(&read, image);
  read.baseWord = objectId.base;
  // If the object id carries no base word, the first four bytes of the prefix supply it, low byte
  // first. After Reset these are zero, so the result stays 0 until something fills them.
  if (read.baseWord == 0 && prefixLength >= 4) {
    uint32_t want = 4;
    unsigned char* prefix = data->GetPtr(0, &want);
    if (prefix != nullptr) read.baseWord = Read32(prefix, false);
  }
  header = read;
  return ZrRecordHeader::kSize;
}

int ZrBufInfo::IncrementLinkCount() {
  LinkCountSection section("ZrBufInfo::IncrementLinkCount");
  // The top bit of linkCount marks a hold and the lower 15 bits are the count. Adding a link keeps
  // the mark: 0x8002 becomes 0x8003 and 3 is returned.
  linkCount = static_cast<uint16_t>((linkCount & 0x8000) | ((linkCount + 1) & 0x7FFF));
  return linkCount & 0x7FFF;
}

// Takes a link and sets the hold mark in one step: 1 becomes 0x8002. The next DecrementLinkCount
// drops this extra link together with its own.
void ZrBufInfo::Hold() {
  LinkCountSection section("ZrBufInfo::Hold");
  linkCount = static_cast<uint16_t>(0x8000 | ((linkCount + 1) & 0x7FFF));
}

// Gives back one link, and a hold's link with it. From 0x8002 the count goes to 1, which is
// returned, and then to 0, which is stored. Without a hold, 2 becomes 1 and 1 is returned. A count
// of 0 stays 0 and loses its mark.
int ZrBufInfo::DecrementLinkCount() {
  LinkCountSection section("ZrBufInfo::DecrementLinkCount");
  uint16_t count = linkCount & 0x7FFF;
  const bool held = (linkCount & 0x8000) != 0;
  if (count == 0) {
    linkCount = 0;
    return 0;
  }
  --count;
  const int result = count;
  if (held && count > 0) --count;
  linkCount = count;
  return result;
}

ZrTLS* ZrBufInfo::TryOwn(ZrTLS* thread) {
  return owner.TryOwn(thread != nullptr ? thread : ZrTLSMine());
}

// A timeout only starts another attempt, so this returns either with the lock owned or because the
// service has stopped.
int ZrBufInfo::Own(ZrTLS* thread) {
  for (;;) {
    int result = owner.TryEnter(thread, -1);
    if (result == 0 || result == ERR_ZR_SERVICE_STOPPED) return result;
  }
}

// Waits by taking the lock and giving it straight back. The caller does not own it on return, even
// if it did before, and another thread may take it at once.
int ZrBufInfo::WaitUntilFree(ZrTLS* thread) {
  int result = Own(thread);
  if (result != 0) return result;
  if (owner.IsOwnedBy(thread) != 0) owner.Clear();
  return 0;
}

void ZrBufInfo::ClrWaitForOtherThreads(ZrTLS* thread) {
  if (thread == nullptr) thread = ZrTLSMine();
  if (owner.IsOwnedBy(thread) != 0) owner.Clear();
}

int ZrBufInfo::IsWaitForOtherThreads(ZrTLS* thread) {
  if (thread == nullptr) thread = ZrTLSMine();
  return owner.IsOwnedBy(thread) != 0 ? 1 : 0;
}

// ---- ZrBuffer

ZrBuffer::ZrBuffer(ZrTransactionResource* resource, ZrDepthMode depth) : resource_(resource), depth_(depth) {}

// Hello here is paired with GoodBye in the destructor, so inner must not be null. base_ is not
// taken over from the inner buffer.
ZrBuffer::ZrBuffer(ZrBuffer* inner) : resource_(inner->resource_), inner_(inner), depth_(inner->depth_) {
  inner_->Hello();
}

ZrBuffer::~ZrBuffer() {
  if (inner_ != nullptr) inner_->GoodBye();
}

ZrBase* ZrBuffer::GetBase() const { return resource_ != nullptr ? resource_->GetBase() : nullptr; }
ZrTypeMgr* ZrBuffer::GetTypeMgr() const { return ZrDictTypeMgr(GetBase()); }

void ZrBuffer::Resize(unsigned long n) {
  if (inner_ != nullptr) inner_->Resize(n + static_cast<unsigned long>(base_));
}

// Each view adds its own base_ before passing the position inwards: with base_ 12, position 4 here
// is position 16 for the inner buffer.
int ZrBuffer::SetPos(unsigned long p) {
  position_ = static_cast<uint32_t>(p + static_cast<unsigned long>(base_));
  return inner_ != nullptr ? inner_->SetPos(position_) : 0;
}

uint32_t ZrBuffer::Put(const void* value, char type, int count) {
  uint32_t done = inner_ != nullptr ? inner_->Put(value, type, count) : 0;
  position_ += done;
  return done;
}

uint32_t ZrBuffer::Get(void* value, char type, int count) {
  uint32_t done = inner_ != nullptr ? inner_->Get(value, type, count) : 0;
  position_ += done;
  return done;
}

uint32_t ZrBuffer::AddBlanks(unsigned long n) {
  uint32_t done = inner_ != nullptr ? inner_->AddBlanks(n) : 0;
  position_ += done;
  return done;
}

uint32_t ZrBuffer::GetPtr(char type, int count, void*& image) {
  image = nullptr;
  uint32_t done = inner_ != nullptr ? inner_->GetPtr(type, count, image) : 0;
  position_ += done;
  return done;
}

// ---- ZrClassBuffer

ZrClassBuffer::ZrClassBuffer(ZrBuffer* inner, unsigned long variableCount, unsigned long fixedSize,
                             unsigned char passive)
    : ZrBuffer(inner),
      dataCursor_(0),
      tableSize_(static_cast<uint16_t>(4 * variableCount + 4)),
      passive_(passive) {
  if (inner_->GetPCBuf() == inner_) record_ = static_cast<ZrPersClassBuffer*>(inner_);
  dataCursor_ = static_cast<int32_t>(fixedSize + tableSize_);
  if (passive_ == 0) {
    if (record_ != nullptr)
      record_->ZrPersClassBuffer::Resize(fixedSize + tableSize_);
    else
      inner_->Resize(fixedSize + tableSize_);
  }
}

ZrClassBuffer::~ZrClassBuffer() {
  if (passive_ == 0 && !behindEnd_) SeekEnd();
}

inline int ZrClassBuffer::InnerSetPos(unsigned long p) {
  return record_ != nullptr ? record_->ZrPersClassBuffer::SetPos(p) : inner_->SetPos(p);
}

inline uint32_t ZrClassBuffer::InnerGet(void* value, char type, int count) {
  return record_ != nullptr ? record_->ZrPersClassBuffer::Get(value, type, count) : inner_->Get(value, type, count);
}

uint32_t ZrPersClassBuffer::GetOneDWord(uint32_t& value) {
  if (info_ == nullptr || (info_->flags & ZR_BUF_OVERRUN) != 0) return 0;
  const uint32_t done = LoadPlain(*info_, position_, &value, kZrLongImageSize, 1);
  position_ += done;
  return done;
}

// One dword through the inner buffer.
inline uint32_t ZrClassBuffer::InnerGetDWord(uint32_t& value) {
  return record_ != nullptr ? record_->GetOneDWord(value) : inner_->Get(&value, kTypeDWord, 1);
}

int ZrClassBuffer::MemberStart(unsigned long s, bool writing) {
  position_ = static_cast<uint32_t>(s + static_cast<unsigned long>(base_));
  memberState_ = 0;
  int result = InnerSetPos(position_);
  if (result < 0 || s >= tableSize_) return result;
  if (writing) {
    inner_->Put(&dataCursor_, kTypeDWord, 1);
  } else {
    uint32_t offset = 0;
    if (InnerGetDWord(offset) == 0) return ERR_ZR_BUFFER_CORRUPTED;
    dataCursor_ = static_cast<int32_t>(offset);
  }
  position_ = static_cast<uint32_t>(base_ + dataCursor_);
  result = InnerSetPos(position_);
  if (result >= 0) memberState_ = writing ? 1 : 2;
  return result;
}

int ZrClassBuffer::WriteMemberStart(unsigned long storedPosition) { return MemberStart(storedPosition, true); }
int ZrClassBuffer::ReadMemberStart(unsigned long storedPosition) { return MemberStart(storedPosition, false); }

uint32_t ZrClassBuffer::Put(const void* value, char type, int count) {
  uint32_t done = inner_->Put(value, type, count);
  position_ += done;
  // Fixed members have their own place, so only bytes written to a variable member move the start
  // of the next one.
  if (memberState_ == 1) dataCursor_ += static_cast<int32_t>(done);
  return done;
}

uint32_t ZrClassBuffer::Get(void* value, char type, int count) {
  uint32_t done = InnerGet(value, type, count);
  position_ += done;
  if (memberState_ == 2) dataCursor_ += static_cast<int32_t>(done);
  return done;
}

uint32_t ZrClassBuffer::GetPtr(char type, int count, void*& image) {
  uint32_t done = inner_->GetPtr(type, count, image);
  position_ += done;
  if (memberState_ == 2) dataCursor_ += static_cast<int32_t>(done);
  return done;
}

uint32_t ZrClassBuffer::AddBlanks(unsigned long n) {
  // Blanks are appended to a variable member being written; in any other state nothing is added.
  if (memberState_ != 1) return 0;
  uint32_t done = inner_->AddBlanks(n);
  position_ += done;
  dataCursor_ += static_cast<int32_t>(done);
  return done;
}

int ZrClassBuffer::WriteEnd() {
  uint32_t written = 0;
  return PutEnd(written);
}

int ZrClassBuffer::PutEnd(uint32_t& written) {
  memberState_ = 0;
  int result = inner_->SetPos(static_cast<unsigned long>(base_ + tableSize_ - 4));
  if (result < 0) return result;
  written = inner_->Put(&dataCursor_, kTypeDWord, 1);
  position_ = static_cast<uint32_t>(base_ + dataCursor_);
  return inner_->SetPos(position_);
}

int ZrClassBuffer::WriteLastEnd() {
  uint32_t written = 0;
  const int result = PutEnd(written);
  // A record buffer's own dword read at the offset's place gives the offset
  // just written back unless an overrun is marked; the move behind it is
  // the one just made.
  const ZrBufInfo* info = record_ != nullptr ? record_->GetBufInfo() : nullptr;
  behindEnd_ = result >= 0 && written == kZrLongImageSize && info != nullptr &&
               (info->flags & ZR_BUF_OVERRUN) == 0;
  return result;
}

int ZrClassBuffer::SeekEnd() {
  memberState_ = 0;
  int result = InnerSetPos(static_cast<unsigned long>(base_ + tableSize_ - 4));
  if (result < 0) return result;
  uint32_t end = 0;
  if (InnerGetDWord(end) == 0) return ERR_ZR_BUFFER_CORRUPTED;
  position_ = static_cast<uint32_t>(base_) + end;
  return InnerSetPos(position_);
}

// ---- ZrPersClassBuffer

ZrPersClassBuffer::ZrPersClassBuffer(ZrTransactionResource* resource, ZrDepthMode depth)
    : ZrBuffer(resource, depth) {}

// A deleted object counts as not found, but its buffer stays registered with this view until
// Release. available_ is then 0, so moving to any position above 0 fails.
ZrPersClassBuffer::ZrPersClassBuffer(unsigned short& found, ZrTransactionResource* resource, ZrObjId& id,
                                     unsigned short& exists, unsigned short mode, ZrDepthMode depth)
    : ZrBuffer(resource, depth) {
  found = 0;
  exists = 0;
  if (resource_ != nullptr) info_ = resource_->RegisterBuffer(id, exists, 0, mode, -1);
  if (info_ != nullptr && (info_->flags & ZR_BUF_DELETED) == 0) found = 1;
  available_ = found != 0 ? info_->dataLength : 0;
}

ZrPersClassBuffer::ZrPersClassBuffer(unsigned short& found, ZrTransactionResource* resource, ZrObjId& id,
                                     unsigned short& exists, ZrDepthMode depth, FoundOrNew)
    : ZrBuffer(resource, depth) {
  found = 0;
  exists = 0;
  if (resource_ == nullptr) return;
  // The read mode finds what mode 0 finds, else makes what mode 2 makes;
  // the initial length is only a new buffer's.
  info_ = resource_->RegisterBuffer(id, exists, ZrRecordHeader::kSize, ZR_BUFREG_READ, -1);
  if (info_ == nullptr || (info_->flags & ZR_BUF_DELETED) != 0) return;
  found = 1;
  // A new buffer has no image yet (exists 0): nothing available, at 0.
  available_ = exists != 0 ? info_->dataLength : 0;
}

ZrPersClassBuffer::ZrPersClassBuffer(ZrTransactionResource* resource, ZrObjId& id, unsigned short variableCount,
                                     unsigned long fixedSize, unsigned short& exists, ZrDepthMode depth)
    : ZrBuffer(resource, depth) {
  exists = 0;
  // Room for the header, the offset table and the fixed part: 2 variable members and a fixed size
  // of 10 need kSize + 12 + 10 bytes. Variable data makes the buffer grow later.
  available_ = static_cast<uint32_t>(ZrRecordHeader::kSize + 4u * (variableCount + 1u) + fixedSize);
  if (resource_ != nullptr) info_ = resource_->RegisterBuffer(id, exists, available_, 2, -1);
  position_ = static_cast<uint32_t>(base_) + ZrRecordHeader::kSize;
  if (available_ < position_ && info_ != nullptr) info_->flags |= ZR_BUF_OVERRUN;
}

ZrPersClassBuffer::ZrPersClassBuffer(const ZrPersClassBuffer& other)
    : ZrBuffer(other.resource_, other.depth_), available_(other.available_), info_(other.info_) {
  position_ = other.position_;
  base_ = other.base_;
  if (info_ != nullptr) info_->IncrementLinkCount();
}

ZrPersClassBuffer::~ZrPersClassBuffer() { Release(); }

void ZrPersClassBuffer::Release() {
  if (info_ != nullptr && resource_ != nullptr) resource_->ReleaseBuffer(info_);
  // Cleared so that a second Release, for instance from the destructor, does not give the link
  // back twice.
  info_ = nullptr;
}

void ZrPersClassBuffer::Detach() {
  Release();
  available_ = 0;
}

// Takes over the caller's link without counting a new one; Release gives it back later. The
// position is set to the end of the data, so the next Put appends.
void ZrPersClassBuffer::Adopt(ZrBufInfo* info) {
  Release();
  info_ = info;
  available_ = info != nullptr ? info->dataLength : 0;
  position_ = available_;
}

// The counterpart of Adopt: the link is not released but passes to the caller with the pointer.
ZrBufInfo* ZrPersClassBuffer::Abandon() {
  ZrBufInfo* info = info_;
  info_ = nullptr;
  available_ = 0;
  return info;
}

int ZrPersClassBuffer::Register(unsigned short& found, ZrObjId& id, unsigned short& exists, short level,
                                unsigned short mode, unsigned short) {
  // The level as the resource resolves it: a view registered again for
  // the object it holds keeps its buffer (and, holding its only link, the
  // image) instead of letting it go first.
  const short wanted = resource_ != nullptr ? resource_->BufferLevel(level) : level;
  if (info_ != nullptr && info_->level == wanted && (info_->objectId == id) != 0) {
    found = 1;
    return 0;
  }
  Release();
  found = 0;
  exists = 0;
  if (resource_ != nullptr) info_ = resource_->RegisterBuffer(id, exists, ZrRecordHeader::kSize, mode, level);
  if (info_ == nullptr) return ERR_ZR_OBJECT_DELETED;
  if (exists != 0) {
    available_ = info_->dataLength;
  } else {
    SetPos(0);
    available_ = 0;
  }
  if ((info_->flags & ZR_BUF_DELETED) != 0) return ERR_ZR_OBJECT_DELETED;
  found = 1;
  return 0;
}

uint32_t ZrPersClassBuffer::WriteHeader(ZrRecordHeader& header) {
  position_ = info_ != nullptr ? info_->WriteHeader(header) : 0;
  if (position_ > available_) available_ = position_;
  return position_;
}

uint32_t ZrPersClassBuffer::ReadHeader(ZrRecordHeader& header) {
  if (info_ == nullptr) {
    header = ZrRecordHeader();
    position_ = 0;
    return 0;
  }
  position_ = info_->ReadHeader(header);
  return position_;
}

void ZrPersClassBuffer::SetDataLen(unsigned long total) {
  if (info_ == nullptr) return;
  info_->SetDataLength(static_cast<uint32_t>(total));
  // Read back from the buffer info so that the view's limit matches the length actually in force.
  available_ = info_->dataLength;
}

int ZrPersClassBuffer::ReserveData(unsigned long n) {
  if (info_ == nullptr || info_->data == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int32_t want = static_cast<int32_t>(n + info_->prefixLength);
  if (info_->data->GetCapacity() >= want) return 0;
  const int32_t size = info_->data->GetSize();
  int result = info_->data->SizeSetDontShrink(want);
  // Growing the file also raises its size, so the old size is put back: just the capacity is
  // larger, and dataLength does not change.
  if (result == 0) info_->data->SetLogicalSize(size);
  return result;
}

// A position equal to available_ is allowed, since that is where data is appended. Beyond it the
// position is still set, but the overrun mark makes Get and GetPtr return 0, also in other views
// of the same buffer info.
int ZrPersClassBuffer::SetPos(unsigned long p) {
  position_ = static_cast<uint32_t>(p + static_cast<unsigned long>(base_));
  if (available_ >= position_) return 0;
  if (info_ != nullptr) info_->flags |= ZR_BUF_OVERRUN;
  return ERR_ZR_BUFFER_CORRUPTED;
}

uint32_t ZrPersClassBuffer::Put(const void* value, char type, int count) {
  if (info_ == nullptr) return 0;
  // One dword with its own image routine, as Get reads it back, without
  // asking the base for its type manager.
  uint32_t done = type == kTypeDWord && count == 1 && value != nullptr
                      ? StoreOneDWord(*info_, position_, value)
                      : info_->StoreValue(position_, value, type, GetTypeMgr(), count);
  position_ += done;
  if (position_ > available_) available_ = position_;
  return done;
}

uint32_t ZrPersClassBuffer::Get(void* value, char type, int count) {
  if (info_ == nullptr || (info_->flags & ZR_BUF_OVERRUN) != 0) return 0;
  // Chars, bytes, longs and dwords (the member table's offsets, the image
  // end and most plain members) are read with their own image routines,
  // which every type table holds for them, without asking the base for its
  // type manager.
  const uint32_t width = value != nullptr && count > 0 ? PlainWidth(type) : 0;
  uint32_t done = width != 0 ? LoadPlain(*info_, position_, value, width, static_cast<uint32_t>(count))
                             : info_->LoadValue(position_, value, type, GetTypeMgr(), count);
  position_ += done;
  return done;
}

uint32_t ZrPersClassBuffer::GetPtr(char type, int count, void*& image) {
  image = nullptr;
  if (info_ == nullptr || (info_->flags & ZR_BUF_OVERRUN) != 0) return 0;
  uint32_t done = info_->GetValuePtr(position_, type, GetTypeMgr(), count, image);
  position_ += done;
  return done;
}

uint32_t ZrPersClassBuffer::AddBlanks(unsigned long n) {
  if (info_ == nullptr || n == 0) return 0;
  if (info_->Extend(position_, static_cast<uint32_t>(n)) == 0) return 0;
  // Blank bytes are zero, also where a reused buffer held older data.
  const uint32_t end = position_ + static_cast<uint32_t>(n);
  unsigned char* image = info_->ImageAt(position_, static_cast<uint32_t>(n));
  if (image != nullptr) std::memset(image, 0, n);
  position_ = end;
  if (position_ > available_) available_ = position_;
  return static_cast<uint32_t>(n);
}

void ZrPersClassBuffer::Resize(unsigned long n) {
  if (info_ == nullptr || (info_->flags & ZR_BUF_OVERRUN) != 0) return;
  // An image already as long (every load's view asks) needs no reserve.
  const auto wanted = static_cast<uint32_t>(n + static_cast<unsigned long>(base_));
  if (info_->dataLength < wanted) info_->Reserve(wanted);
  available_ = info_->dataLength;
}
