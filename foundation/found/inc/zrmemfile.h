// MemFile, the growable block of bytes with a logical size and a position
// that carries object images, keys and requests between the layers; the
// CRC-32 over memory (CalcCheckSum); and MemQueue, a byte queue on a memory
// file. Buffers grow by segments and go through the allocation door.
#ifndef ZRMEMFILE_H
#define ZRMEMFILE_H

#include <cstdint>

// The standard CRC-32 (ISO 3309, ITU-T V.42, IEEE 802.3; reflected
// polynomial 0xEDB88320, preset all ones, result complemented) of `length`
// bytes. With `previous` it continues the CRC of the bytes before; *previous
// is not written. A null `bytes` or length 0 gives *previous (0 without).
uint32_t CalcCheckSum(const unsigned char* bytes, uint32_t length, const uint32_t* previous);
// The sums of `count` runs, sums[k] = CalcCheckSum(bytes[k], lengths[k],
// nullptr): several runs taken at once, which costs less time than a call
// for each where the runs are short.
void CalcCheckSums(const unsigned char* const* bytes, const uint32_t* lengths, uint32_t count, uint32_t* sums);

class MemFile {
 public:
  // The segment shift is log2(segmentSize) rounded down (0 for 0 and 1).
  explicit MemFile(int32_t initialSize = 0, int32_t segmentSize = 8);
  MemFile(const MemFile& source);
  MemFile& operator=(const MemFile& source);
  virtual ~MemFile();

  // ---- Size. 0 or ERR_ZR_MEMFILE_NO_MEMORY; a failed growth calls the
  // memory handler once with the new capacity and changes nothing.
  int SizeSet(int32_t size, uint16_t unused = 0);
  int SizeSetDontShrink(int32_t size, uint16_t unused = 0);
  // Only the logical size; ERR_ZR_MEMFILE_SIZE beyond the capacity.
  int SetLogicalSize(int32_t size);
  // Releases the buffer when the capacity exceeds `limit`; size and
  // position become 0 in every case.
  void SetSizeZeroAndShrink(uint32_t limit);
  // Fills the bytes from `from` to the end of the logical size.
  void InitializeWith(unsigned char fill, int32_t from);

  // ---- Access by offset; the position does not move. Results are bytes.
  int32_t Put(const unsigned char* source, int32_t offset, int32_t length);
  int32_t Get(unsigned char* destination, int32_t offset, int32_t length);
  // Overlapping move inside the file, growing it for the target.
  int32_t Copy(int32_t target, int32_t source, int32_t length);
  int Delete(uint32_t offset, uint32_t length);
  // Address of `offset`; null when *length bytes are not there. Valid until
  // the next change of capacity. Inline: the object layer asks for it on
  // every value it reads or writes.
  unsigned char* GetPtr(int32_t offset, uint32_t* length) {
    if (buffer_ == nullptr || offset < 0 || offset > size_) return nullptr;
    if (length != nullptr && int64_t{offset} + *length > size_) return nullptr;
    return buffer_ + offset;
  }
  unsigned char* GetSegment(uint32_t number);

  // ---- Access through the position.
  // whence 0 from the start, 1 from the position, 2 back from the end.
  // *length (0 when null) is what the caller wants there; it is cut to what
  // the file holds. Null, *length 0 and the position unchanged when the
  // target holds nothing of a non-empty want or lies outside the file.
  unsigned char* Seek(int32_t offset, uint16_t whence, uint32_t* length, uint16_t unused = 0);
  // Copies from `source` at `sourceOffset` (length 0: all up to its end) to
  // this file's position; neither position moves.
  uint32_t Put(const MemFile* source, uint32_t length, uint32_t sourceOffset);
  // Copies from this file's position into `destination` at `targetOffset`.
  uint32_t Get(MemFile* destination, uint32_t length, uint32_t targetOffset);
  // Appends the 4 bytes of `value` (format 1) at the position and advances
  // it; err receives the growth's result. Returns 4.
  int Write(uint32_t value, int& err);
  void Exchange(MemFile* other);

  // CRC-32 of `length` bytes from `offset` (0xFFFFFFFF: to the end), cut to
  // the logical size, continuing from *running; the position ends at offset.
  uint32_t CheckSum(uint32_t offset, uint32_t length, const uint32_t* running) const;

  int32_t GetSize() const { return size_; }
  int32_t GetPosition() const { return position_; }
  int32_t GetCapacity() const { return segments_ << shift_; }
  unsigned char GetSegmentShift() const { return shift_; }

 private:
  unsigned char* buffer_ = nullptr;  // one heap block, null at capacity 0
  int32_t size_ = 0;                 // valid bytes
  mutable int32_t position_ = 0;     // offset of Seek, Write and the file copies
  int16_t segments_ = 0;             // capacity = segments << shift
  unsigned char shift_ = 0;
  unsigned char initialShift_ = 0;   // the shift a shrunken file returns to
};

class MemQueue : public MemFile {
 public:
  // With `compact` set, every read moves the unread bytes to offset 0.
  explicit MemQueue(uint16_t compact = 0);
  MemQueue(const MemQueue& source) = default;
  MemQueue& operator=(const MemQueue& source) = default;
  ~MemQueue() override = default;

  // 0, ERR_ZR_QUEUE_GROW or ERR_ZR_QUEUE_WRITE.
  int Put(const void* source, uint32_t length);
  // 0, ERR_ZR_QUEUE_EMPTY, ERR_ZR_QUEUE_SHORT, ERR_ZR_QUEUE_READ or, for a
  // compacting queue whose storage could not shrink, WARN_ZR_QUEUE_NOT_SHRUNK.
  int Get(void* destination, uint32_t length);
  // Removes the read bytes from offset `keep` up to the head; Delete(0)
  // discards everything already read.
  int Delete(uint32_t keep);

  int32_t GetHead() const { return head_; }

 private:
  int32_t head_ = 0;       // offset of the first unread byte
  uint16_t compact_ = 0;
};

#endif
