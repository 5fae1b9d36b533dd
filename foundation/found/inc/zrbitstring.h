// _ZrBitString: a bit set of fixed length that keeps the number of its set
// bits, as the free-space maps of the storage layer and the utilities use it.
// Bit i is the bit of value 1 << (i % 8) in byte i / 8; the set owns its
// length / 8 + 1 bytes.
#ifndef ZRBITSTRING_H
#define ZRBITSTRING_H

#include <cstdint>

class _ZrBitString {
 public:
  // All bits clear. When the bytes cannot be had (the memory handler has
  // been called), the set has length 0.
  explicit _ZrBitString(uint32_t length);
  _ZrBitString(const _ZrBitString&) = delete;
  _ZrBitString& operator=(const _ZrBitString&) = delete;
  // Frees the bytes; the length becomes 0.
  ~_ZrBitString();

  // Each gives ERR_ZR_NOT_ALLOWED (-2005) for an index at or beyond the
  // length, else 0; the count follows every change of a bit.
  int Set(uint32_t i);
  int Reset(uint32_t i);
  // value: the bit's mask value when set, 0 when clear.
  int Get(uint32_t i, int& value) const;
  // Inverts the bit; old: 1 when it was set, 0 when it was clear.
  int Flip(uint32_t i, int& old);

  // Sets the n bits from start when all are clear (0); when one is set,
  // offending receives the offset from start of the first such bit and the
  // result is -1 with nothing changed. -2005 when the range passes the end.
  int TestAndSetArea(uint32_t start, uint32_t n, uint32_t& offending);
  // The mirror image: clears the range when all its bits are set.
  int TestAndResetArea(uint32_t start, uint32_t n, uint32_t& offending);

  // Every byte 0xff (the spare bits of the last byte too); count = length.
  int SetAll();
  // Every byte 0; count 0.
  int ResetAll();

  // The first index from start on whose bit is set (value non-zero) or clear
  // (value 0): 0 with position there; none: -2005 with position = length.
  int Find(uint32_t start, int value, uint32_t& position) const;

  uint32_t Length() const { return length_; }
  uint32_t GetNum() const { return count_; }

 private:
  // Offset of the first bit of [start, start + n) that equals `set`, or n.
  uint32_t FirstInRange(uint32_t start, uint32_t n, bool set) const;
  void WriteRange(uint32_t start, uint32_t n, bool set);
  // Writes the range when none of its bits has the value `set` already.
  int TestAndWriteArea(uint32_t start, uint32_t n, uint32_t& offending, bool set);
  uint32_t ByteCount() const { return length_ / 8 + 1; }

  uint32_t length_ = 0;
  uint32_t count_ = 0;
  unsigned char* bytes_ = nullptr;
};

#endif
