// ZrBasicArray: the array kind of the basic containers, elements of one
// size in one contiguous buffer. A node of this container is the element's
// own address; an element counts once IncrLength has moved the used end
// over it.
#ifndef ZRBASICARRAY_H
#define ZRBASICARRAY_H

#include <cstdint>

#include "zrbasiccont.h"

class ZrBasicArray;

class ZrBAIterator : public ZrBasicIterator {
 public:
  ZrBAIterator(char* at, uint32_t elementSize, ZrBasicArray* array)
      : at_(at), elementSize_(elementSize), array_(array) {}
  int Next() override;
  int Prev() override;
  int Reset() override;
  // The element itself.
  void* Current() override { return at_; }
  int NotDone() override;
  // Keeps the new position only between start and used end; else 1.
  int Advance(long steps) override;
  // The distance in elements, absolute.
  long Difference(ZrBasicIterator* a, ZrBasicIterator* b) override;
  ZrBasicIterator* Clone() override;

  char* Position() const { return at_; }

 protected:
  ZrBasicNode* CurrentNode() override { return reinterpret_cast<ZrBasicNode*>(at_); }
  ZrBasicContainer* AssociatedContainer() override;

 private:
  char* at_;
  uint32_t elementSize_;
  ZrBasicArray* array_;
};

class ZrBasicArray : public ZrBasicContainer {
 public:
  // Without buffer; expected not 0 allocates one for that many elements.
  ZrBasicArray(unsigned elementSize, unsigned long expected);
  ~ZrBasicArray() override;
  ZrBasicArray(const ZrBasicArray&) = delete;
  ZrBasicArray& operator=(const ZrBasicArray&) = delete;

  // Frees the buffer; no buffer afterwards.
  void Cleanup();

  // The next buffer: twice the current one, else the largest multiple of the
  // element size not above 4096 (one element from 4096 bytes on); for n
  // given, n elements when they need more than that or more than 4096
  // bytes, else 4096. An existing buffer of at most 4096 bytes stays (0).
  // The elements held move into the new buffer and the old one is freed.
  // -1 when memory runs out.
  int AllocateBuffer(unsigned long n);
  // Sized as AllocateBuffer, installs an empty new buffer and leaves the old
  // one to the caller (see DeallocateBuffer); an iterator on its start, null
  // on failure. Growth: Begin() of the old buffer, AllocateNewBuffer, copy
  // the elements with IncrLength, DeallocateBuffer(old iterator).
  ZrBasicIterator* AllocateNewBuffer(unsigned long n);
  // Frees the buffer that starts at the iterator's position.
  void DeallocateBuffer(ZrBasicIterator* start);

  int PrepareInsert(void*& data, ZrBasicIterator*& at, ZrBasicIterator* position) override;
  // At the end only: 2 when full, 1 for another position; data and node are
  // the end address.
  int PrepareInsert(void*& data, ZrBasicNode*& node, ZrBasicNode* position) override;
  int Delete(ZrBasicIterator* at) override;
  int Delete(ZrBasicNode* node) override;
  void* Get(ZrBasicIterator* at) override;
  void* Get(ZrBasicNode* node) override;
  uint32_t GetNum() override;
  int SetExpectedSize(unsigned long count) override;
  void IncrLength(unsigned long count) override;
  int Clear() override;
  ZrBasicIterator* Begin() override;
  ZrBasicIterator* End() override;

  char* Start() const { return start_; }
  char* UsedEnd() const { return end_; }
  // Buffer size in bytes.
  uint32_t Capacity() const { return static_cast<uint32_t>(bufferEnd_ - start_); }
  uint32_t ElementSize() const { return elementSize_; }

 private:
  // The size in bytes of the next buffer (the sizing rule above).
  uint64_t NextBufferSize(unsigned long n) const;
  // A zero-filled buffer of that size, empty; the old pointers are lost.
  int InstallBuffer(uint64_t bytes);

  char* start_ = nullptr;
  char* end_ = nullptr;
  char* bufferEnd_ = nullptr;
  uint32_t elementSize_;
};

#endif
