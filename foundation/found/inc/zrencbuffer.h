// The buffer in which data travels to and from the encryption modules: the
// data of a given length followed by reserve room, in which a cipher places
// the bytes it needs beyond the data and records how many it used. The
// modules see only ZrEncryptionBufferInterface. The storage is cleared
// before it is freed whenever the buffer owns it.
#ifndef ZRENCBUFFER_H
#define ZRENCBUFFER_H

#include <cstdint>

#include "zrrawbuffer.h"

class ZrEncryptionBufferInterface {
 public:
  virtual ~ZrEncryptionBufferInterface();
  // The address just past the data, where the reserve room begins.
  virtual void* GetReserveBuf() = 0;
  // The reserve bytes in use.
  virtual uint32_t GetReserveLen() = 0;
  virtual int SetReserveLen(uint32_t n) = 0;
  virtual int EnsureReserve(uint32_t n) = 0;
};

class ZrEncryptionBuffer : public ZrEncryptionBufferInterface {
 public:
  // The storage is a raw buffer over `buffer` of length + reserve bytes with
  // the given behaviour; the reserve in use starts at `reserve`.
  ZrEncryptionBuffer(void* buffer, uint32_t length, uint32_t reserve, ZrRawBufferBehavior behaviour);
  ZrEncryptionBuffer(const ZrEncryptionBuffer&) = delete;
  ZrEncryptionBuffer& operator=(const ZrEncryptionBuffer&) = delete;
  ~ZrEncryptionBuffer() override;

  // The start of the storage: the data.
  void* GetBuf() const { return storage_.GetBuf(); }

  // GetBuf() + length.
  void* GetReserveBuf() override;
  uint32_t GetReserveLen() override;
  // 0 and the reserve in use becomes n when the storage holds length + n
  // bytes; otherwise ERR_ZR_SET_RAM_LIMIT (-2016) and nothing changes.
  int SetReserveLen(uint32_t n) override;
  // Asks the storage for length + n bytes: 0 when it already has them
  // (nothing changes), else new storage of exactly that size without the
  // former contents, or ERR_ZR_OUT_OF_MEMORY (-2030). Room beyond the
  // constructor's reserve must therefore be ensured before the data is
  // placed in the buffer.
  int EnsureReserve(uint32_t n) override;

 private:
  ZrRawBuffer storage_;
  uint32_t length_;   // the data length
  uint32_t reserve_;  // the reserve bytes in use
};

#endif
