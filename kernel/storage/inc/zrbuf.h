// Object buffers: the stored image of one object (a 12-byte record header
// followed by the class images of its classes) and the objects that hold
// and address it. ZrRecordHeader is the header and its in-memory form;
// ZrBufInfo holds one object's image at one transaction level, shared by
// links, with a held mark and a buffer lock; ZrBuffer, ZrClassBuffer and
// ZrPersClassBuffer are the positioned views through which object data is
// stored and loaded.
//
// Record header, stored form (format 1: least significant byte first):
//
// | offset | size | field                              |
// |--------|------|------------------------------------|
// | 0      | 4    | object number, low word            |
// | 4      | 2    | object number, high word           |
// | 6      | 2    | class number                       |
// | 8      | 2    | class version                      |
// | 10     | 2    | property flags                     |
//
// Class image (V variable-length and F bytes of fixed-length members):
//
// | offset        | size  | content                                        |
// |---------------|-------|------------------------------------------------|
// | 0             | 4 x V | start of each variable member's data           |
// | 4 x V         | 4     | end offset: the length of the class image      |
// | 4 x (V+1)     | F     | the fixed-length members at their positions    |
// | 4 x (V+1) + F | rest  | the variable members' data, in writing order   |
#ifndef ZRBUF_H
#define ZRBUF_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "zrmemfile.h"
#include "zrobject.h"
#include "zrobjid.h"

class ZrBase;
class ZrOnDemand;
class ZrPersClassBuffer;
class ZrTLS;
class ZrTransactionResource;
class ZrTypeMgr;

// The object's 16-bit property flag word, stored with its record header:
// bit 0 (0x1) a persistent lock exists for the object, bit 1 (0x2) a
// check-out property. The operations leave the other bits as they are.
struct ZrProperties {
  uint16_t flags = 0;

  operator unsigned short() const { return flags; }
  void SetPersistentLock() { flags |= 0x1; }
  void UnsetPersistentLock() { flags &= static_cast<uint16_t>(~0x1); }
  unsigned short GetPersistentLock() const { return (flags & 0x1) != 0 ? 1 : 0; }
  void SetCheckOutProperty() { flags |= 0x2; }
  void UnsetCheckOutProperty() { flags &= static_cast<uint16_t>(~0x2); }
  unsigned short GetCheckOutProperty() const { return (flags & 0x2) != 0 ? 1 : 0; }
  // Deletes the object's one check-out property (deeply, with its lock) and
  // clears bits 0 and 1: 2703 with neither bit set, -2054 when the object
  // has no or several check-out properties (the bits stay). In zrsysclass.cpp.
  int DeleteProperties(ZrOnDemand& object);
  // DeleteProperties when bit 1 is set, else 0.
  int DeleteIfCheckedOut(ZrOnDemand& object);

 protected:
  ZrProperties& operator=(unsigned short word) {
    flags = word;
    return *this;
  }
};

class ZrRecordHeader {
 public:
  static const uint32_t kSize = 12;

  // Inline, like the destructor: every read and check of a record makes
  // one on the stack.
  ZrRecordHeader() = default;
  explicit ZrRecordHeader(const ZrRef& ref);
  ZrRecordHeader(const ZrRef& ref, ZrProperties properties);
  ZrRecordHeader(const ZrRecordHeader&) = default;
  ZrRecordHeader& operator=(const ZrRecordHeader&) = default;
  ~ZrRecordHeader() {
    low = baseWord = 0;
    high = classNumber = classVersion = properties = database = 0;
  }

  // All fields from the reference, property flags 0; a copy of the header.
  ZrRecordHeader operator=(const ZrRef& ref);
  // 12, whatever the arguments.
  static uint32_t SizeGet(const void* image, unsigned char format, unsigned char where, unsigned long count);
  // One header from the image in the format (bytes swapped when its low
  // four bits are 2); base word and database number 0; 12.
  static uint32_t Load(ZrRecordHeader* header, const void* image, unsigned char format, unsigned long count);
  // The five stored fields in format 1 into `image` (12 bytes); 12.
  uint32_t Store(void* image) const;

  ZrRef GetRef() const;
  ZrProperties GetProperties() const;
  void CopyWithProperties(ZrRecordHeader& target, ZrProperties properties);
  void CopyTo(ZrRecordHeader& target, uint32_t baseWord);

  uint32_t low = 0;
  uint16_t high = 0;
  uint16_t classNumber = 0;
  uint16_t classVersion = 0;
  uint16_t properties = 0;
  uint32_t baseWord = 0;    // not stored
  uint16_t database = 0;    // not stored
};

// The five stored fields of a 12-byte header image (format 1); 12.
uint32_t ZrReadRecordHeader(ZrRecordHeader* header, const unsigned char* image);

// The buffer lock: the owning thread's record, taken by compare-exchange.
class ZrBufInfoLock {
 public:
  ZrBufInfoLock() = default;
  // Does not clear the owner.
  ~ZrBufInfoLock() = default;

  // 0 when taken (or held already by the thread); -2057 when the timeout
  // (milliseconds; below 0: the configured one) passed, -2000 after the
  // service stopped.
  int TryEnter(ZrTLS* thread, int timeout);
  int Enter();
  unsigned short IsOwnedBy(ZrTLS* thread) const { return owner_.load() == thread; }
  unsigned short IsOwnedByThisThread() const;
  void Clear() { owner_.store(nullptr); }
  // One compare-exchange from none to the thread: the previous owner.
  ZrTLS* TryOwn(ZrTLS* thread);
  ZrTLS* GetOwner() const { return owner_.load(); }
  // "criticalSectionTimeout" of the process configuration, read once.
  static int ConfiguredTimeout();

 private:
  std::atomic<ZrTLS*> owner_{nullptr};
};

// Flags of a buffer info.
const uint16_t ZR_BUF_DELETED = 0x1;
const uint16_t ZR_BUF_CACHED = 0x2;
const uint16_t ZR_BUF_MODIFIED = 0x4;  // the image was rewritten in place
const uint16_t ZR_BUF_OVERRUN = 0x8;

class ZrBufInfo {
 public:
  ZrBufInfo() = default;
  ~ZrBufInfo();

  // A transaction makes one buffer info per object it loads or stores and
  // keeps them all until it ends: the infos come from blocks of a pool
  // (the heap under the address sanitizer), not one heap block each.
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block, size_t size) noexcept;
  static void operator delete(void* block, const std::nothrow_t&) noexcept;

  // `roomDataLength`, when larger than the initial data length, is the
  // data length the memory file takes room for at once (the image stays
  // at its initial length), so that an image growing to it needs no
  // second allocation.
  void Init(int32_t segmentSize, uint16_t prefixLength, uint32_t initialDataLength, uint32_t roomDataLength = 0);
  void Reset();
  void FreeData();
  void SetDataLength(uint32_t total) { dataLength = total - prefixLength; }
  // 0, or the memory file's error when it cannot grow.
  int Reserve(uint32_t n);
  uint32_t Extend(uint32_t position, uint32_t n);
  uint32_t StoreValue(uint32_t position, const void* value, char type, ZrTypeMgr* types, int count);
  uint32_t LoadValue(uint32_t position, void* value, char type, ZrTypeMgr* types, int count);
  uint32_t GetValuePtr(uint32_t position, char type, ZrTypeMgr* types, int count, void*& image);
  uint32_t WriteHeader(const ZrRecordHeader& header);
  uint32_t ReadHeader(ZrRecordHeader& header);

  // Link counting under critical section 8 keyed by the buffer info.
  int IncrementLinkCount();
  int DecrementLinkCount();
  void Hold();

  ZrTLS* TryOwn(ZrTLS* thread = nullptr);
  int Own(ZrTLS* thread);
  int WaitUntilFree(ZrTLS* thread);
  void ClrWaitForOtherThreads(ZrTLS* thread = nullptr);
  int IsWaitForOtherThreads(ZrTLS* thread = nullptr);

  // The byte at image position p, null unless `length` bytes from it lie
  // inside the data length (inline: every value read or written asks).
  unsigned char* ImageAt(uint32_t p, uint32_t length) {
    if (data == nullptr || uint64_t{p} + length > dataLength) return nullptr;
    uint32_t want = length;
    return data->GetPtr(static_cast<int32_t>(prefixLength + p), &want);
  }

  // A transaction keeps one per object it stores until it ends: the words
  // are ordered so that no padding lies between them.
  ZrBufInfo* next = nullptr;
  void* objectDesc = nullptr;       // not owned
  void* collectionFirst = nullptr;  // cleared by the collection on reuse
  void* collectionSecond = nullptr;
  MemFile* data = nullptr;          // owned: prefix, then the record image (Init makes it in ownData_)
  ZrBufInfoLock owner;
  ZrObjId dependsOn;                // the object whose change makes the data stale (cleared likewise)
  ZrObjId objectId;
  uint32_t dataLength = 0;
  uint16_t collectionWord = 0;
  uint16_t linkCount = 0;           // bit 15: held
  int16_t level = 0;
  uint16_t prefixLength = 0;
  uint16_t flags = 0;

 private:
  ZrBufInfo(const ZrBufInfo&) = delete;
  ZrBufInfo& operator=(const ZrBufInfo&) = delete;
  // Room for the memory file that Init makes, so that a buffer's image
  // costs no allocation of its own; one handed over in `data` is deleted.
  alignas(MemFile) unsigned char ownData_[sizeof(MemFile)];
  // The stored length of the values at image position p, 0 when they do
  // not fit inside the data length.
  uint32_t ImageLength(uint32_t p, char type, ZrTypeMgr* types, int count);
};

class ZrBuffer {
 public:
  ZrBuffer(ZrTransactionResource* resource, ZrDepthMode depth);
  // A view over another buffer: the other's Hello.
  explicit ZrBuffer(ZrBuffer* inner);

  virtual void Hello() { base_ = static_cast<int32_t>(position_); }
  virtual void GoodBye() { base_ = 0; }
  virtual void Resize(unsigned long n);
  virtual ~ZrBuffer();
  virtual ZrPersClassBuffer* GetPCBuf() = 0;
  // The repair buffer behind a view; none here.
  virtual void* GetRepairBuffer() { return nullptr; }
  virtual int SetPos(unsigned long p);
  virtual uint32_t Put(const void* value, char type, int count);
  virtual uint32_t Get(void* value, char type, int count);
  virtual uint32_t AddBlanks(unsigned long n);
  virtual uint32_t GetPtr(char type, int count, void*& image);

  // The database of the transaction resource.
  ZrBase* GetBase() const;
  ZrTypeMgr* GetTypeMgr() const;
  ZrTransactionResource* GetResource() const { return resource_; }
  ZrDepthMode GetDepthMode() const { return depth_; }
  void SetDepthMode(ZrDepthMode depth) { depth_ = depth; }
  uint32_t GetPosition() const { return position_; }
  int32_t GetBaseOffset() const { return base_; }

 protected:
  ZrTransactionResource* resource_;
  ZrBuffer* inner_ = nullptr;  // not owned
  uint32_t position_ = 0;
  int32_t base_ = 0;
  ZrDepthMode depth_;

 private:
  ZrBuffer(const ZrBuffer&) = delete;
  ZrBuffer& operator=(const ZrBuffer&) = delete;
};

// Walks `count` elements of a set whose count was read from a stored
// image. Every stored element takes room, so an element that leaves the
// buffer where it began, or before, marks the count as corrupted (-2025):
// a cut or crafted count must not keep a walk going in place.
template <class Each>
int ZrWalkStoredElements(ZrBuffer* buffer, uint32_t count, Each each) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t before = buffer->GetPosition();
    const int result = each(i);
    if (result < 0) return result;
    if (buffer->GetPosition() <= before) return -2025;
  }
  return 0;
}

class ZrClassBuffer : public ZrBuffer {
 public:
  ZrClassBuffer(ZrBuffer* inner, unsigned long variableCount, unsigned long fixedSize, unsigned char passive);
  ~ZrClassBuffer() override;

  ZrPersClassBuffer* GetPCBuf() override { return inner_->GetPCBuf(); }
  uint32_t Put(const void* value, char type, int count) override;
  uint32_t Get(void* value, char type, int count) override;
  uint32_t AddBlanks(unsigned long n) override;
  uint32_t GetPtr(char type, int count, void*& image) override;
  virtual int ReadMemberStart(unsigned long storedPosition);
  virtual int WriteMemberStart(unsigned long storedPosition);

  // Writes the end offset and moves behind the class image.
  int WriteEnd();
  // WriteEnd as the view's last call before it goes, nothing moving its
  // record buffer in between: where the end offset just written is what
  // its destruction would read back and move behind (a record buffer
  // under it, no overrun marked), it is not read again.
  int WriteLastEnd();
  // Reads the end offset and moves behind the class image.
  int SeekEnd();
  int32_t GetDataCursor() const { return dataCursor_; }

 private:
  int MemberStart(unsigned long storedPosition, bool writing);
  // The inner buffer's moves and reads, called straight on a record buffer.
  int InnerSetPos(unsigned long p);
  uint32_t InnerGet(void* value, char type, int count);
  uint32_t InnerGetDWord(uint32_t& value);

  // The inner buffer when it is a record buffer itself, else none.
  ZrPersClassBuffer* record_ = nullptr;
  int32_t dataCursor_;
  // WriteEnd, with the bytes the offset's write put.
  int PutEnd(uint32_t& written);
  uint16_t tableSize_;
  unsigned char memberState_ = 0;  // 1 writing, 2 reading a variable member
  unsigned char passive_;
  bool behindEnd_ = false;  // WriteLastEnd left the view where SeekEnd would
};

class ZrPersClassBuffer : public ZrBuffer {
 public:
  ZrPersClassBuffer(ZrTransactionResource* resource, ZrDepthMode depth);
  ZrPersClassBuffer(unsigned short& found, ZrTransactionResource* resource, ZrObjId& id, unsigned short& exists,
                    unsigned short mode, ZrDepthMode depth);
  // The buffer of the object at or below the resource's level, as the
  // constructor above finds it with mode 0; where there is none, a new one
  // at the level, as Register with mode 2 makes it: one pass of the
  // collection instead of a failed lookup and a second one.
  struct FoundOrNew {};
  ZrPersClassBuffer(unsigned short& found, ZrTransactionResource* resource, ZrObjId& id, unsigned short& exists,
                    ZrDepthMode depth, FoundOrNew);
  // For writing a new image of a class with V variable-length and F bytes
  // of fixed-length members; positioned behind the header.
  ZrPersClassBuffer(ZrTransactionResource* resource, ZrObjId& id, unsigned short variableCount,
                    unsigned long fixedSize, unsigned short& exists, ZrDepthMode depth);
  ZrPersClassBuffer(const ZrPersClassBuffer& other);
  ~ZrPersClassBuffer() override;

  void Hello() override { base_ = static_cast<int32_t>(position_); }
  void GoodBye() override { base_ = 0; }
  // The moves and reads a class view over a record buffer calls straight.
  void Resize(unsigned long n) final;
  ZrPersClassBuffer* GetPCBuf() final { return this; }
  int SetPos(unsigned long p) final;
  uint32_t Put(const void* value, char type, int count) override;
  uint32_t Get(void* value, char type, int count) final;
  uint32_t AddBlanks(unsigned long n) override;
  uint32_t GetPtr(char type, int count, void*& image) final;

  // Get of one dword: the member table's offsets and the image end.
  uint32_t GetOneDWord(uint32_t& value);

  int Register(unsigned short& found, ZrObjId& id, unsigned short& exists, short level, unsigned short mode,
               unsigned short unused);
  // Releases the buffer info; none and 0 from then on.
  void Detach();
  // Takes over one link of a buffer info (the buffer info held before is
  // released): the available length is the info's data length and the
  // buffer stands at it.
  void Adopt(ZrBufInfo* info);
  // Forgets the buffer info without giving its link back; the info.
  ZrBufInfo* Abandon();
  uint32_t WriteHeader(ZrRecordHeader& header);
  uint32_t ReadHeader(ZrRecordHeader& header);
  void SetHeaderSize() { position_ = ZrRecordHeader::kSize; }
  void SetDataLen(unsigned long total);
  // Room for n image bytes; lengths unchanged.
  int ReserveData(unsigned long n);
  MemFile* GetBIData() const { return info_ != nullptr ? info_->data : nullptr; }
  ZrBufInfo* GetBufInfo() const { return info_; }
  uint32_t GetAvailableLength() const { return available_; }

 private:
  void Release();

  // The length first: it takes the room the base leaves at its end, so
  // that a buffer (one in every queued store) is a word smaller.
  uint32_t available_ = 0;
  ZrBufInfo* info_ = nullptr;  // one link owned
};

#endif
