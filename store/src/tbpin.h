// TbPinBlocks's steps as an inline routine, for a reader that pins page
// after page and takes them in its own loop.
#ifndef TBPIN_H
#define TBPIN_H

#include <atomic>
#include <cstdint>

#include "tbcache.h"
#include "tbfile.h"

// TbPinBlocks: the page of the blocks first .. first + count - 1, pinned.
// With kHeldOnly only a page the cache holds already, nothing read and
// `read` and `ahead` not looked at; else a missing page is read in through
// `read` with the `ahead` pages after it.
template <bool kHeldOnly>
inline const unsigned char* TbPinPage(tbh_t* tbh, uint32_t first, uint32_t count, uint32_t& frame, uint32_t ahead,
                                      std::atomic<uint64_t>** marks, tb::BlockCache::Transfer read) {
  if (tbh == nullptr || tbh->cache == nullptr || count == 0) return nullptr;
  if ((tbh->lowMode & (BKS_READ | BKS_WRITE)) == 0) return nullptr;
  FileTransaction* transaction = tbh->transaction;
  if (transaction != nullptr && !transaction->ReadsFile()) return nullptr;
  tb::BlockCache& cache = *tbh->cache;
  const uint32_t pageBlocks = cache.PageBlocks();
  const uint64_t pageFirst = (uint64_t{first} - 1) / pageBlocks * pageBlocks + 1;
  if (first == 0 || uint64_t{first} + count > pageFirst + pageBlocks) return nullptr;
  // TbCheckRange answers 0 at once for a page inside the blocks known.
  if (pageFirst + pageBlocks - 1 > tbh->totalBlocks &&
      TbCheckRange(tbh, static_cast<uint32_t>(pageFirst), pageBlocks) != 0)
    return nullptr;
  const unsigned char* page =
      kHeldOnly ? cache.PinHeld(static_cast<uint32_t>(pageFirst), tbh->totalBlocks, frame, marks)
                : cache.Pin(tbh, static_cast<uint32_t>(pageFirst), tbh->totalBlocks, read, frame, ahead, marks);
  if (page == nullptr) return nullptr;
  // Positioned as a read of the blocks leaves the file.
  if (transaction != nullptr) transaction->SetPosition(first + count);
  else tbh->position = first + count;
  return page + (first - pageFirst) * tbh->blockSize;
}

#endif
