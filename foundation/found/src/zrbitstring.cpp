// The bit string: single bits, ranges tested and changed as a whole, and the
// search for the next set or clear bit, which skips whole bytes that cannot
// hold it.
#include "zrbitstring.h"

#include <cstring>

#include "zrerrcodes.h"
#include "zrmemory.h"

namespace {

// Bits are numbered from the low end of each byte: bit 10 lies in byte 1 under mask 0x04.
inline unsigned char Mask(uint32_t i) { return static_cast<unsigned char>(1u << (i % 8)); }

}  // namespace

_ZrBitString::_ZrBitString(uint32_t length) {
  void* bytes = nullptr;
  // One byte is added whatever the remainder, so length 0 still gets a block and length 16 gets 3
  // bytes.
  uint64_t size = static_cast<uint64_t>(length) / 8 + 1;
  if (mmResize(&bytes, static_cast<int>(size)) != 0) return;
  std::memset(bytes, 0, size);
  bytes_ = static_cast<unsigned char*>(bytes);
  length_ = length;
}

_ZrBitString::~_ZrBitString() {
  void* bytes = bytes_;
  mmResize(&bytes, 0);
  bytes_ = nullptr;
  length_ = 0;
}

int _ZrBitString::Set(uint32_t i) {
  if (i >= length_) return ERR_ZR_NOT_ALLOWED;
  // The count moves only when the bit really changes, so setting a set bit again leaves count_
  // equal to the number of set bits.
  if ((bytes_[i / 8] & Mask(i)) == 0) {
    bytes_[i / 8] |= Mask(i);
    ++count_;
  }
  return 0;
}

int _ZrBitString::Reset(uint32_t i) {
  if (i >= length_) return ERR_ZR_NOT_ALLOWED;
  if ((bytes_[i / 8] & Mask(i)) != 0) {
    bytes_[i / 8] &= static_cast<unsigned char>(~Mask(i));
    --count_;
  }
  return 0;
}

int _ZrBitString::Get(uint32_t i, int& value) const {
  if (i >= length_) return ERR_ZR_NOT_ALLOWED;
  // The value is the masked bit, not 1: a set bit 3 gives 8. Callers must test it against zero.
  value = bytes_[i / 8] & Mask(i);
  return 0;
}

int _ZrBitString::Flip(uint32_t i, int& old) {
  if (i >= length_) return ERR_ZR_NOT_ALLOWED;
  old = (bytes_[i / 8] & Mask(i)) != 0 ? 1 : 0;
  bytes_[i / 8] ^= Mask(i);
  if (old != 0) {
    --count_;
  } else {
    ++count_;
  }
  return 0;
}

uint32_t _ZrBitString::FirstInRange(uint32_t start, uint32_t n, bool set) const {
  const unsigned char skip = set ? 0x00 : 0xff;  // a byte that cannot hold the bit
  uint32_t i = start;
  // The sum is taken in 64 bits so that a range near the top of uint32_t does not wrap.
  const uint64_t end = static_cast<uint64_t>(start) + n;
  while (i < end) {
    // A byte is skipped only when it starts on a boundary and lies wholly in the range. With start
    // 5 and n 20, bits 5 to 7 are tested singly, bytes 1 and 2 can be skipped, and bit 24 is
    // tested singly.
    if (i % 8 == 0 && end - i >= 8 && bytes_[i / 8] == skip) {
      i += 8;
      continue;
    }
    if (((bytes_[i / 8] & Mask(i)) != 0) == set) return i - start;
    ++i;
  }
  return n;
}

void _ZrBitString::WriteRange(uint32_t start, uint32_t n, bool set) {
  for (uint32_t i = start; i - start < n; ++i) {
    if (set) {
      bytes_[i / 8] |= Mask(i);
    } else {
      bytes_[i / 8] &= static_cast<unsigned char>(~Mask(i));
    }
  }
}

int _ZrBitString::TestAndWriteArea(uint32_t start, uint32_t n, uint32_t& offending, bool set) {
  if (static_cast<uint64_t>(start) + n > length_) return ERR_ZR_NOT_ALLOWED;
  // The search looks for a bit already in the wanted state. Finding one leaves the whole range
  // unchanged, and offending receives its distance from start, not its absolute position.
  uint32_t found = FirstInRange(start, n, set);
  if (found < n) {
    offending = found;
    return -1;
  }
  WriteRange(start, n, set);
  // The search proved that the n bits were all in the opposite state, so the count shifts by
  // exactly n.
  if (set) {
    count_ += n;
  } else {
    count_ -= n;
  }
  return 0;
}

int _ZrBitString::TestAndSetArea(uint32_t start, uint32_t n, uint32_t& offending) {
  return TestAndWriteArea(start, n, offending, true);
}

int _ZrBitString::TestAndResetArea(uint32_t start, uint32_t n, uint32_t& offending) {
  return TestAndWriteArea(start, n, offending, false);
}

int _ZrBitString::SetAll() {
  // The spare bits past length_ are set too; the count is therefore taken from length_, and
  // searches stop there.
  if (bytes_ != nullptr) std::memset(bytes_, 0xff, ByteCount());
  count_ = length_;
  return 0;
}

int _ZrBitString::ResetAll() {
  if (bytes_ != nullptr) std::memset(bytes_, 0, ByteCount());
  count_ = 0;
  return 0;
}

int _ZrBitString::Find(uint32_t start, int value, uint32_t& position) const {
  if (start < length_) {
    // FirstInRange answers relative to start, and a result equal to the range's length means
    // nothing was found; position then becomes length_.
    uint32_t found = FirstInRange(start, length_ - start, value != 0);
    if (found < length_ - start) {
      position = start + found;
      return 0;
    }
  }
  position = length_;
  return ERR_ZR_NOT_ALLOWED;
}
