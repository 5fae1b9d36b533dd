// The memory file: one heap block whose capacity is a number of segments of
// 2^shift bytes. Growth keeps at most seven segments until segments reach
// 32 KiB, so a growing file reallocates rarely; all block changes go through
// mmResize, which calls the memory handler once when the heap refuses.
#include "zrmemfile.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrmemory.h"

namespace {

constexpr unsigned char kLargestGrowingShift = 15;  // segments stop doubling at 32 KiB
constexpr int64_t kMostSegments = 7;                // segments per file below that size
constexpr int64_t kSegmentCountLimit = INT16_MAX;   // the segment count is 16 bits

// The position of the highest set bit: a size that is no power of two takes
// the power below it; a size below 2 gives 0.
unsigned char ShiftOf(int32_t segmentSize) {
  if (segmentSize <= 1) return 0;
  return static_cast<unsigned char>(31 - __builtin_clz(static_cast<uint32_t>(segmentSize)));
}

int64_t SegmentsFor(int64_t size, unsigned char shift) {
  return (size + (int64_t{1} << shift) - 1) >> shift;
}

}  // namespace

MemFile::MemFile(int32_t initialSize, int32_t segmentSize)
    : shift_(ShiftOf(segmentSize)), initialShift_(shift_) {
  if (initialSize != 0) SizeSet(initialSize);
}

MemFile::MemFile(const MemFile& source) : shift_(source.shift_), initialShift_(source.shift_) {
  if (SizeSet(source.size_) == 0 && size_ != 0) std::memcpy(buffer_, source.buffer_, size_);
}

MemFile& MemFile::operator=(const MemFile& source) {
  if (this == &source) {
    position_ = 0;
    return *this;
  }
  position_ = 0;
  // A copy that cannot get its memory leaves an empty file, never a mix.
  if (SizeSet(source.size_) != 0) SizeSet(0);
  if (size_ != 0) std::memcpy(buffer_, source.buffer_, size_);
  return *this;
}

MemFile::~MemFile() { mmResize(reinterpret_cast<void**>(&buffer_), 0); }

// ---- Size

// The growth rule: step numbers follow the rule as the memory file's
// documentation gives it.
int MemFile::SizeSet(int32_t size, uint16_t) {
  // 1. Size 0 releases everything.
  if (size == 0) {
    mmResize(reinterpret_cast<void**>(&buffer_), 0);
    segments_ = 0;
    shift_ = initialShift_;
    size_ = 0;
    return 0;
  }
  if (size < 0) return ERR_ZR_MEMFILE_NO_MEMORY;
  const int64_t oldCapacity = GetCapacity();
  // 2. Segments needed at the current shift.
  unsigned char shift = shift_;
  int64_t segments = SegmentsFor(size, shift);
  // 3. A file shrinking to one segment returns to its initial shift.
  if (size < size_ && segments <= 1 && shift > initialShift_) {
    shift = initialShift_;
    segments = SegmentsFor(size, shift);
  }
  // 4. Bigger segments rather than more than seven, up to 32 KiB segments.
  while (segments > kMostSegments && shift < kLargestGrowingShift) {
    segments = (segments + 1) / 2;
    ++shift;
  }
  // 5. Reallocate unless the capacity stays; a failure changes nothing.
  const int64_t capacity = segments << shift;
  if (segments > kSegmentCountLimit || capacity > INT32_MAX) return ERR_ZR_MEMFILE_NO_MEMORY;
  if (buffer_ == nullptr || capacity != oldCapacity) {
    if (mmResize(reinterpret_cast<void**>(&buffer_), static_cast<int>(capacity)) != 0)
      return ERR_ZR_MEMFILE_NO_MEMORY;
  }
  // 6. Commit.
  size_ = size;
  segments_ = static_cast<int16_t>(segments);
  shift_ = shift;
  return 0;
}

int MemFile::SizeSetDontShrink(int32_t size, uint16_t) {
  if (size > GetCapacity()) return SizeSet(size);
  if (size < 0) return ERR_ZR_MEMFILE_NO_MEMORY;
  size_ = size;
  return 0;
}

int MemFile::SetLogicalSize(int32_t size) {
  if (size > GetCapacity() || size < 0) return ERR_ZR_MEMFILE_SIZE;
  size_ = size;
  return 0;
}

void MemFile::SetSizeZeroAndShrink(uint32_t limit) {
  if (static_cast<uint32_t>(GetCapacity()) > limit) SizeSet(0);
  size_ = 0;
  position_ = 0;
}

void MemFile::InitializeWith(unsigned char fill, int32_t from) {
  if (buffer_ == nullptr || size_ <= 0 || from < 0 || from >= size_) return;
  std::memset(buffer_ + from, fill, size_ - from);
}

// ---- Access by offset

int32_t MemFile::Put(const unsigned char* source, int32_t offset, int32_t length) {
  if (offset < 0 || length < 0) return 0;
  const int64_t end = int64_t{offset} + length;
  if (end > INT32_MAX) return 0;
  if (end > size_ && SizeSet(static_cast<int32_t>(end)) != 0) return 0;
  if (buffer_ == nullptr) return 0;
  if (length != 0) std::memmove(buffer_ + offset, source, length);
  return length;
}

int32_t MemFile::Get(unsigned char* destination, int32_t offset, int32_t length) {
  if (offset < 0 || length < 0 || offset > size_) return 0;
  if (int64_t{offset} + length > size_) length = size_ - offset;
  if (buffer_ == nullptr) return 0;
  if (length != 0) std::memmove(destination, buffer_ + offset, length);
  return length;
}

int32_t MemFile::Copy(int32_t target, int32_t source, int32_t length) {
  // The bytes moved must be valid bytes of the file.
  if (target < 0 || source < 0 || length < 0 || int64_t{source} + length > size_) return 0;
  const int64_t end = int64_t{target} + length;
  if (end > INT32_MAX) return 0;
  if (end > size_ && SizeSet(static_cast<int32_t>(end)) != 0) return 0;
  if (length != 0 && target != source) std::memmove(buffer_ + target, buffer_ + source, length);
  return length;
}

int MemFile::Delete(uint32_t offset, uint32_t length) {
  const uint32_t size = static_cast<uint32_t>(size_);
  if (offset >= size) return 0;
  length = std::min(length, size - offset);
  std::memmove(buffer_ + offset, buffer_ + offset + length, size - offset - length);
  size_ -= static_cast<int32_t>(length);
  return 0;
}

unsigned char* MemFile::GetSegment(uint32_t number) {
  const uint64_t offset = uint64_t{number} << shift_;
  if (buffer_ == nullptr || offset > static_cast<uint64_t>(size_)) return nullptr;
  return buffer_ + offset;
}

// ---- Access through the position

unsigned char* MemFile::Seek(int32_t offset, uint16_t whence, uint32_t* length, uint16_t) {
  int64_t target = offset;
  if (whence == 1) target = int64_t{position_} + offset;
  if (whence == 2) target = int64_t{size_} - offset;
  const uint32_t wanted = length != nullptr ? *length : 0;
  const bool outside = target < 0 || target > size_;
  if (outside || target + wanted > size_) {
    if (outside || target == size_) {
      if (length != nullptr) *length = 0;
      return nullptr;
    }
    *length = static_cast<uint32_t>(size_ - target);
  }
  position_ = static_cast<int32_t>(target);
  return buffer_ == nullptr ? nullptr : buffer_ + target;
}

uint32_t MemFile::Put(const MemFile* source, uint32_t length, uint32_t sourceOffset) {
  const uint32_t held = static_cast<uint32_t>(source->size_);
  if (sourceOffset >= held) return 0;
  const uint32_t available = held - sourceOffset;
  if (length == 0 || length > available) length = available;
  // Within one file the block may move while it grows: copy inside it.
  if (source == this)
    return static_cast<uint32_t>(Copy(position_, static_cast<int32_t>(sourceOffset),
                                      static_cast<int32_t>(length)));
  return static_cast<uint32_t>(
      Put(source->buffer_ + sourceOffset, position_, static_cast<int32_t>(length)));
}

uint32_t MemFile::Get(MemFile* destination, uint32_t length, uint32_t targetOffset) {
  if (position_ < 0 || position_ >= size_ || targetOffset > INT32_MAX) return 0;
  length = std::min(length, static_cast<uint32_t>(size_ - position_));
  if (destination == this)
    return static_cast<uint32_t>(Copy(static_cast<int32_t>(targetOffset), position_,
                                      static_cast<int32_t>(length)));
  return static_cast<uint32_t>(destination->Put(buffer_ + position_,
                                                static_cast<int32_t>(targetOffset),
                                                static_cast<int32_t>(length)));
}

int MemFile::Write(uint32_t value, int& err) {
  // The value always lands inside the logical size, also when the position
  // lies behind the end after a shrink.
  const int64_t end = std::max(int64_t{size_} + 4, int64_t{position_} + 4);
  err = end > INT32_MAX ? ERR_ZR_MEMFILE_NO_MEMORY : SizeSetDontShrink(static_cast<int32_t>(end));
  if (err >= 0) {
    LongStore(buffer_ + position_, &value, kZrFormatNative, 1);
    position_ += 4;
  }
  return 4;
}

void MemFile::Exchange(MemFile* other) {
  std::swap(buffer_, other->buffer_);
  std::swap(size_, other->size_);
  std::swap(position_, other->position_);
  std::swap(segments_, other->segments_);
  std::swap(shift_, other->shift_);
  std::swap(initialShift_, other->initialShift_);
}

uint32_t MemFile::CheckSum(uint32_t offset, uint32_t length, const uint32_t* running) const {
  uint32_t wanted = length == 0xFFFFFFFFu ? static_cast<uint32_t>(size_) : length;
  if (offset > INT32_MAX) return CalcCheckSum(nullptr, 0, running);
  // Seek moves the position only, which the checksum leaves at `offset`.
  const unsigned char* bytes =
      const_cast<MemFile*>(this)->Seek(static_cast<int32_t>(offset), 0, &wanted);
  return CalcCheckSum(bytes, bytes != nullptr ? wanted : 0, running);
}

// ---- MemQueue

MemQueue::MemQueue(uint16_t compact) : MemFile(0, 8), compact_(compact) {}

int MemQueue::Put(const void* source, uint32_t length) {
  const int32_t end = GetSize();
  if (int64_t{end} + length > INT32_MAX) return ERR_ZR_QUEUE_GROW;
  if (SizeSet(end + static_cast<int32_t>(length)) != 0) return ERR_ZR_QUEUE_GROW;
  if (MemFile::Put(static_cast<const unsigned char*>(source), end, static_cast<int32_t>(length)) !=
      static_cast<int32_t>(length))
    return ERR_ZR_QUEUE_WRITE;
  return 0;
}

int MemQueue::Get(void* destination, uint32_t length) {
  const int32_t unread = GetSize() - head_;
  if (unread <= 0) return ERR_ZR_QUEUE_EMPTY;
  if (static_cast<uint32_t>(unread) < length) return ERR_ZR_QUEUE_SHORT;
  const int32_t wanted = static_cast<int32_t>(length);
  if (MemFile::Get(static_cast<unsigned char*>(destination), head_, wanted) != wanted)
    return ERR_ZR_QUEUE_READ;
  if (compact_ == 0) {
    head_ += wanted;
    return 0;
  }
  const int32_t rest = unread - wanted;
  if (Copy(0, head_ + wanted, rest) != rest) return ERR_ZR_QUEUE_READ;
  head_ = 0;
  if (SizeSet(rest) != 0) {
    // The unread bytes are at the start already; only the storage stayed.
    SetLogicalSize(rest);
    return WARN_ZR_QUEUE_NOT_SHRUNK;
  }
  return 0;
}

int MemQueue::Delete(uint32_t keep) {
  if (keep >= static_cast<uint32_t>(head_)) return 0;
  MemFile::Delete(keep, static_cast<uint32_t>(head_) - keep);
  head_ = static_cast<int32_t>(keep);
  return 0;
}
