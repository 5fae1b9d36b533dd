// The lock and watch requests: the lock-mode helpers, the set words
// (one byte per depth: FLAT in bits 0 to 7, SHALLOW 8 to 15, NO_ONDEMAND
// 16 to 23, DEEP 24 to 31) and the order of the watch registry's entries.
#include "zrwatch.h"

#include <cstdint>
#include <functional>

#include "zrerrcodes.h"
#include "zrlockdesc.h"
#include "zrobjcodes.h"

namespace {

// The modes by rank 0 to 7.
const unsigned short kModesByRank[8] = {READvDELETE, READvWRITE,   WRITEvWRITE,    DELETEvWRITE,
                                        DELETEvREAD, EXCLUSIVE,    TRANSACT_WRITE, TRANSACT_DELETE};
// The decoded mode of the lowest set bit 0x1 to 0x20 of a depth's byte.
const unsigned short kModesByLevelBit[6] = {READvDELETE, READvWRITE,  WRITEvWRITE,
                                            DELETEvWRITE, DELETEvREAD, EXCLUSIVE};

// The shift of a depth's byte; the depth is taken modulo 4 as the word has
// four bytes.
uint32_t ByteShift(ZrDepthMode depth) { return (static_cast<uint32_t>(depth) * 8u) % 32u; }

// The index of the lowest non-zero byte of a non-zero word.
int LowestByte(uint32_t word) {
  int index = 0;
  while ((word & 0xFFu) == 0) {
    word >>= 8;
    ++index;
  }
  return index;
}

int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

}  // namespace

int ZrBitIndex(unsigned short value) {
  int index = -1;
  for (unsigned v = value; v != 0; v >>= 1) ++index;
  return index;
}

int ZrLockModeRank(unsigned short mode) {
  int rank = mode < 1024 ? -1 : ZrBitIndex(static_cast<unsigned short>(mode >> 10));
  if ((mode & 0x8) != 0) rank += 4;
  return rank;
}

unsigned short ZrLockModeFromIndex(int index) {
  return index >= 0 && index < 8 ? kModesByRank[index] : static_cast<unsigned short>(NONE);
}

unsigned short ZrWatchModeFromIndex(int index) {
  static const unsigned short kModes[6] = {0x1, 0x3, 0x4, 0x8, 0x10, 0x20};
  return index >= 0 && index < 6 ? kModes[index] : 0;
}

// ---- ZrLockSpec

ZrLockSpec::ZrLockSpec(const ZrLockDesc* desc) {
  if (desc == nullptr) return;
  depth_ = desc->depth;
  mode_ = desc->mode;
  userLock_ = static_cast<char>(desc->userLock);
}

int ZrLockSpec::Encode(uint32_t& word) const {
  if (mode_ == NONE) return ERR_ZR_ILLEGAL_CALL;
  const uint32_t bits = static_cast<uint32_t>(mode_ >> 10) << ByteShift(depth_);
  if ((word & bits) != 0) return ERR_ZR_SET_ALREADY_LOCKED;
  word |= bits;
  return 0;
}

void ZrLockSpec::Decode(uint32_t word) {
  mode_ = NONE;
  depth_ = FLAT;
  if (word == 0) return;
  const int byte = LowestByte(word);
  depth_ = static_cast<ZrDepthMode>(byte);
  const uint32_t levels = (word >> (byte * 8)) & 0xFFu;
  for (int bit = 0; bit < 6; ++bit) {
    if ((levels & (1u << bit)) != 0) {
      mode_ = kModesByLevelBit[bit];
      return;
    }
  }
}

// ---- ZrWatchSpec

ZrWatchSpec::ZrWatchSpec(const ZrWatchDesc* desc) {
  if (desc == nullptr) return;
  depthMode = desc->depth;
  watched = desc->watched;
  watchMode = desc->mode;
}

int ZrWatchSpec::CompareSpec(const ZrWatchSpec& other) const {
  const int byObject = Sign(watched != other.watched);
  if (byObject != 0) return byObject;
  if (watchMode != other.watchMode) return watchMode < other.watchMode ? -1 : 1;
  if (depthMode != other.depthMode) return depthMode < other.depthMode ? -1 : 1;
  return 0;
}

int ZrWatchSpec::operator!=(const ZrWatchSpec& other) const {
  const int bySpec = CompareSpec(other);
  if (bySpec != 0) return bySpec;
  ZrCallbackBase* mine = methodRef.GetObject();
  ZrCallbackBase* theirs = other.methodRef.GetObject();
  if (mine == nullptr || theirs == nullptr) return 0;
  ZrRef a, b;
  mine->GetID(a);
  theirs->GetID(b);
  return a != b;
}

int ZrWatchSpec::Encode(uint32_t& word) const {
  const uint32_t mode = watchMode == 3 ? 2u : watchMode;
  const uint32_t bits = mode << ByteShift(depthMode);
  if ((word & bits) != 0) return ERR_ZR_SET_ALREADY_WATCHED;
  word |= bits;
  return 0;
}

void ZrWatchSpec::Decode(uint32_t word) {
  watchMode = 0;
  depthMode = FLAT;
  if (word == 0) return;
  const int byte = LowestByte(word);
  depthMode = static_cast<ZrDepthMode>(byte);
  watchMode = static_cast<uint16_t>((word >> (byte * 8)) & 0xFFu);
  if ((watchMode & 0x2) != 0) watchMode |= 0x1;
}

// ---- ZrCallbackEntry

ZrCallbackEntry::ZrCallbackEntry(const ZrWatchSpec& watch, ZrTransactionResource* owner) : spec(watch) {
  if (ZrCallbackBase* callback = watch.methodRef.GetObject()) callback->GetID(identity);
  if (watch.watched.IsValid()) resource = owner;
}

int ZrCallbackEntry::Compare(const ZrCallbackEntry& other) const {
  const int bySpec = spec.CompareSpec(other.spec);
  if (bySpec != 0) return bySpec;
  // Without a resource of its own the key still tells callbacks apart by
  // their keys: two callbacks that watch the same thing are two entries.
  if (resource != nullptr && resource != other.resource)
    return std::less<const ZrTransactionResource*>()(resource, other.resource) ? -1 : 1;
  if (identity.IsValidOriginId() && other.identity.IsValidOriginId()) return Sign(identity != other.identity);
  return 0;
}

int ZrCallbackEntry::CompareEntries(const void* key, const void* element) {
  return static_cast<const ZrCallbackEntry*>(key)->Compare(*static_cast<const ZrCallbackEntry*>(element));
}
