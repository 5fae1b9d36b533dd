// The array kind of the basic containers: one zero-filled buffer that
// doubles when it grows, with a safe growth that keeps the elements and the
// caller's own growth sequence over AllocateNewBuffer.
#include "zrbasicarray.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Serves both as the target size of a first buffer and as the threshold at which a computed size
// counts as a request to grow.
const uint64_t kBufferBytes = 4096;

}  // namespace

// ---- Iterator

int ZrBAIterator::Next() {
  // Stepping from the last element to the used end still succeeds; only a further step returns 1.
  // The end is thus a valid position that holds no element.
  if (array_ == nullptr || at_ >= array_->UsedEnd()) return 1;
  at_ += elementSize_;
  return 0;
}

int ZrBAIterator::Prev() {
  if (array_ == nullptr || at_ <= array_->Start()) return 1;
  at_ -= elementSize_;
  return 0;
}

int ZrBAIterator::Reset() {
  if (array_ != nullptr) at_ = array_->Start();
  return 0;
}

int ZrBAIterator::NotDone() { return array_ != nullptr && at_ < array_->UsedEnd(); }

int ZrBAIterator::Advance(long steps) {
  if (array_ == nullptr) return 1;
  // The offset is computed from the start in a wide type and tested before the iterator moves, so
  // a refused step changes nothing. With 8-byte elements, 40 bytes used and the iterator at 16,
  // three steps reach 40 and are accepted; four would give 48 and return 1.
  long long offset = (at_ - array_->Start()) + static_cast<long long>(steps) * elementSize_;
  if (offset < 0 || offset > array_->UsedEnd() - array_->Start()) return 1;
  at_ = array_->Start() + offset;
  return 0;
}

long ZrBAIterator::Difference(ZrBasicIterator* a, ZrBasicIterator* b) {
  if (a == nullptr || b == nullptr || elementSize_ == 0) return 0;
  long bytes = static_cast<long>(static_cast<ZrBAIterator*>(a)->at_ - static_cast<ZrBAIterator*>(b)->at_);
  // The distance has no sign: exchanging a and b gives the same number of elements.
  if (bytes < 0) bytes = -bytes;
  return bytes / static_cast<long>(elementSize_);
}

// Clones, like the iterators from Begin and End, are allocated with new, belong to the caller and
// are null when memory runs out.
ZrBasicIterator* ZrBAIterator::Clone() { return new (std::nothrow) ZrBAIterator(at_, elementSize_, array_); }

ZrBasicContainer* ZrBAIterator::AssociatedContainer() { return array_; }

// ---- Array

ZrBasicArray::ZrBasicArray(unsigned elementSize, unsigned long expected)
    : ZrBasicContainer(3), elementSize_(elementSize) {
  // A failed allocation is not reported; the array is then simply without a buffer, and
  // PrepareInsert returns 2.
  if (expected != 0) AllocateBuffer(expected);
}

ZrBasicArray::~ZrBasicArray() { Cleanup(); }

void ZrBasicArray::Cleanup() {
  // Elements are treated as raw bytes: no destructors run, so the owner of typed elements has to
  // destroy them first.
  std::free(start_);
  start_ = end_ = bufferEnd_ = nullptr;
}

// For 12-byte elements the first buffer is 341 * 12 = 4092 bytes, and the next one doubles to
// 8184. A given count replaces this: without a buffer, 500 elements give 6000 bytes and 10
// elements give 4096. AllocateBuffer takes a result of at most 4096 to mean that an existing
// buffer will do.
uint64_t ZrBasicArray::NextBufferSize(unsigned long n) const {
  uint64_t size;
  if (start_ != nullptr) {
    size = 2 * static_cast<uint64_t>(bufferEnd_ - start_);
  } else if (elementSize_ >= kBufferBytes || elementSize_ == 0) {
    size = elementSize_;
  } else {
    size = kBufferBytes / elementSize_ * elementSize_;
  }
  if (n != 0) {
    uint64_t wanted = static_cast<uint64_t>(n) * elementSize_;
    size = (wanted > size || wanted > kBufferBytes) ? wanted : kBufferBytes;
  }
  return size;
}

// Replaces the three pointers without freeing the old buffer, so a caller that still needs it must
// save start_ beforehand. Nothing is changed on failure.
int ZrBasicArray::InstallBuffer(uint64_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX) return -1;
  auto* buffer = static_cast<char*>(std::calloc(1, static_cast<size_t>(bytes)));
  if (buffer == nullptr) return -1;
  start_ = end_ = buffer;
  bufferEnd_ = buffer + bytes;
  return 0;
}

int ZrBasicArray::AllocateBuffer(unsigned long n) {
  uint64_t bytes = NextBufferSize(n);
  if (start_ != nullptr && bytes <= kBufferBytes) return 0;
  char* oldStart = start_;
  uint64_t used = static_cast<uint64_t>(end_ - start_);
  // A requested size below the bytes in use is raised to them, so the copy below fits.
  if (bytes < used) bytes = used;
  // On failure the old buffer stays in place.
  if (InstallBuffer(bytes) != 0) return -1;
  if (oldStart != nullptr) {
    std::memcpy(start_, oldStart, static_cast<size_t>(used));
    end_ = start_ + used;
    std::free(oldStart);
  }
  return 0;
}

// Always a buffer of its own, at least as large as the used part: the
// caller copies the old buffer's elements into it and frees the old one,
// so handing back the current buffer (as AllocateBuffer keeps a small one)
// would lose every element.
ZrBasicIterator* ZrBasicArray::AllocateNewBuffer(unsigned long n) {
  uint64_t bytes = NextBufferSize(n);
  const uint64_t used = static_cast<uint64_t>(end_ - start_);
  if (bytes < used) bytes = used;
  if (InstallBuffer(bytes) != 0) return nullptr;
  return new (std::nothrow) ZrBAIterator(start_, elementSize_, this);
}

void ZrBasicArray::DeallocateBuffer(ZrBasicIterator* start) {
  if (start == nullptr) return;
  // The iterator must stand at the start of its buffer, since that address goes to free. The
  // array's pointers are cleared only if this is its current buffer; after a growth they already
  // belong to the new one.
  char* buffer = static_cast<ZrBAIterator*>(start)->Position();
  if (buffer == start_) start_ = end_ = bufferEnd_ = nullptr;
  std::free(buffer);
}

int ZrBasicArray::PrepareInsert(void*& data, ZrBasicIterator*& at, ZrBasicIterator* position) {
  ZrBasicNode* node = nullptr;
  ZrBasicNode* where =
      position != nullptr ? reinterpret_cast<ZrBasicNode*>(static_cast<ZrBAIterator*>(position)->Position())
                          : nullptr;
  int result = PrepareInsert(data, node, where);
  at = result == 0 ? new (std::nothrow) ZrBAIterator(end_, elementSize_, this) : nullptr;
  return result;
}

int ZrBasicArray::PrepareInsert(void*& data, ZrBasicNode*& node, ZrBasicNode* position) {
  data = nullptr;
  node = nullptr;
  // A result of 2 asks the caller to grow the array and try again; 1 rejects a position other than
  // the end, as elements can only be appended.
  if (end_ == nullptr || static_cast<uint64_t>(bufferEnd_ - end_) < elementSize_) return 2;
  if (position != nullptr && reinterpret_cast<char*>(position) != end_) return 1;
  // Hands out the next slot without counting it. The element becomes part of the array only when
  // IncrLength moves end_.
  data = end_;
  node = reinterpret_cast<ZrBasicNode*>(end_);
  return 0;
}

int ZrBasicArray::Delete(ZrBasicIterator*) { return 0; }
int ZrBasicArray::Delete(ZrBasicNode*) { return 0; }
void* ZrBasicArray::Get(ZrBasicIterator* at) { return at != nullptr ? at->Current() : nullptr; }
void* ZrBasicArray::Get(ZrBasicNode* node) { return node; }

uint32_t ZrBasicArray::GetNum() {
  return elementSize_ != 0 ? static_cast<uint32_t>((end_ - start_) / elementSize_) : 0;
}

int ZrBasicArray::SetExpectedSize(unsigned long count) { return AllocateBuffer(count); }

// The used part never passes the buffer's end.
void ZrBasicArray::IncrLength(unsigned long count) {
  const uint64_t room = static_cast<uint64_t>(bufferEnd_ - end_);
  const uint64_t bytes = static_cast<uint64_t>(count) * elementSize_;
  end_ += bytes < room ? bytes : room;
}

int ZrBasicArray::Clear() {
  Cleanup();
  return 0;
}

ZrBasicIterator* ZrBasicArray::Begin() { return new (std::nothrow) ZrBAIterator(start_, elementSize_, this); }

ZrBasicIterator* ZrBasicArray::End() { return new (std::nothrow) ZrBAIterator(end_, elementSize_, this); }
