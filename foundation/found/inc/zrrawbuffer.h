// ZrRawBuffer: a byte buffer that holds its own copy of the memory it is
// given, borrows the caller's memory, or adopts the caller's heap block
// (allocated with malloc or the foundation's allocation door). A buffer that
// holds secrets can be told to clear every block it owns before freeing it.
#ifndef ZRRAWBUFFER_H
#define ZRRAWBUFFER_H

#include <cstdint>

enum ZrRawBufferBehavior {
  ZrRawBufferCopy = 0,    // holds its own heap copy of the memory given
  ZrRawBufferBorrow = 1,  // uses the caller's memory and never frees it
  ZrRawBufferAdopt = 2    // takes over the caller's heap block and frees it
};

class ZrRawBuffer {
 public:
  // The buffer is `memory` when size is not 0 (else null), the length size
  // when memory is not null (else 0); behaviour 0 copies the bytes into a
  // block of its own. A copy that cannot be had (the memory handler has
  // been called) leaves the buffer null with length 0.
  ZrRawBuffer(void* memory, uint32_t size, ZrRawBufferBehavior behaviour);
  // Same address, length and behaviour; an owned buffer (behaviour 0 or 2)
  // is copied into a block of the new object's own.
  ZrRawBuffer(const ZrRawBuffer& other);
  ZrRawBuffer& operator=(const ZrRawBuffer&) = delete;
  // Frees an owned buffer.
  ~ZrRawBuffer();

  // 0 when the length is already at least size. Otherwise an owned buffer is
  // freed and a new block of size bytes, without the former contents, takes
  // its place with behaviour 0; ERR_ZR_OUT_OF_MEMORY (-2030) when it cannot
  // be had (the buffer is then null with length 0).
  int EnsureCapacity(uint32_t size);

  // With the wipe switched on, every owned block is cleared before it is
  // freed; borrowed memory is never touched. Off by default.
  void SetWipe(bool wipe) { wipe_ = wipe; }
  bool GetWipe() const { return wipe_; }

  void* GetBuf() const { return buffer_; }
  uint32_t GetBufLen() const { return length_; }
  ZrRawBufferBehavior GetBehavior() const { return behaviour_; }

 private:
  bool Owns() const { return behaviour_ != ZrRawBufferBorrow; }
  // A block of its own holding length_ bytes from `source`; on failure the
  // buffer becomes null with length 0.
  void CopyFrom(const void* source);
  void ReleaseOwned();

  void* buffer_ = nullptr;
  uint32_t length_ = 0;
  ZrRawBufferBehavior behaviour_;
  bool wipe_ = false;
};

#endif
