// Fixed-size blocks for small things made and dropped in large batches (an
// object descriptor's lock entries and versions, canonical objects, string
// buffers), singly or by size class. Blocks come from chunks that are never given back; a freed
// block goes onto a free list for the next one. A flag guards the pool for
// the few instructions of a take or give. Under the address sanitizer
// every block takes the heap, so that a use after free stays visible.
#ifndef ZRBLOCKPOOL_H
#define ZRBLOCKPOOL_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

// A flag held for a few instructions at a time; a waiter yields.
class ZrSpinFlag {
 public:
  void lock() noexcept {
    while (busy_.exchange(true, std::memory_order_acquire))
      while (busy_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void unlock() noexcept { busy_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> busy_{false};
};

// Blocks lie `kAlignment` apart (the alignment of the kind they hold: a
// block of a per-object kind rounded up to the largest alignment would
// leave up to 15 bytes unused in each).
template <size_t kSize, size_t kAlignment = alignof(std::max_align_t)>
class ZrBlockPool {
 public:
  void* Take() noexcept {
#if defined(__SANITIZE_ADDRESS__)
    return std::malloc(kBlock);
#else
    Lock();
    void* block = free_;
    if (block != nullptr) {
      free_ = static_cast<FreeBlock*>(block)->next;
    } else {
      if (left_ == 0 && !AddChunk()) {
        Unlock();
        return nullptr;
      }
      block = next_;
      next_ += kBlock;
      --left_;
    }
    Unlock();
    return block;
#endif
  }

  void Give(void* block) noexcept {
#if defined(__SANITIZE_ADDRESS__)
    std::free(block);
#else
    Lock();
    static_cast<FreeBlock*>(block)->next = free_;
    free_ = static_cast<FreeBlock*>(block);
    Unlock();
#endif
  }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  // The start of a chunk; its blocks follow from kHeader on. The chunks
  // stay linked from the pool, so that a leak check finds them held.
  struct Chunk {
    Chunk* previous;
  };
  static constexpr size_t kAlign = kAlignment;
  static constexpr size_t kBlock = (kSize + kAlign - 1) / kAlign * kAlign;
  static constexpr size_t kHeader = kAlign;
  static constexpr size_t kPerChunk = 512;
  static_assert(sizeof(Chunk) <= kHeader, "the chunk's link fits before its blocks");
  static_assert(sizeof(FreeBlock) <= kBlock, "a free block holds its link");
  static_assert((kAlign & (kAlign - 1)) == 0 && kAlign >= alignof(FreeBlock) && kAlign <= alignof(std::max_align_t),
                "blocks are aligned for their link, within what malloc gives a chunk");

  bool AddChunk() noexcept {
    auto* chunk = static_cast<Chunk*>(std::malloc(kHeader + kPerChunk * kBlock));
    if (chunk == nullptr) return false;
    chunk->previous = chunks_;
    chunks_ = chunk;
    next_ = reinterpret_cast<unsigned char*>(chunk) + kHeader;
    left_ = kPerChunk;
    return true;
  }
  void Lock() noexcept { flag_.lock(); }
  void Unlock() noexcept { flag_.unlock(); }

  ZrSpinFlag flag_;
  FreeBlock* free_ = nullptr;
  Chunk* chunks_ = nullptr;
  unsigned char* next_ = nullptr;
  size_t left_ = 0;
};

// Pools of blocks by size class: class c (from 1) holds blocks of c * kStep
// bytes, up to class kCount; a size of 0 or above kCount * kStep has no
// class and takes the heap. The pools are set up at compile time, so blocks
// may be taken and given before and after any static constructor runs.
// `Tag` keeps the pools of one user apart from another's.
template <size_t kStep, size_t kCount, class Tag>
class ZrSizeClassPools {
 public:
  // The class of a block of `size` bytes; Pooled tells whether it has a pool.
  static constexpr size_t ClassOf(size_t size) { return (size + kStep - 1) / kStep; }
  static constexpr bool Pooled(size_t cls) { return cls != 0 && cls <= kCount; }
  // A block of a pooled class, or null when memory runs short.
  static void* Take(size_t cls) noexcept { return kPools[cls - 1].take(); }
  // Gives back a block that Take gave for the same class.
  static void Give(size_t cls, void* block) noexcept { kPools[cls - 1].give(block); }

 private:
  struct Ops {
    void* (*take)();
    void (*give)(void*);
  };
  template <size_t kSize>
  static inline ZrBlockPool<kSize> pool_;
  template <size_t kSize>
  static void* TakeOf() {
    return pool_<kSize>.Take();
  }
  template <size_t kSize>
  static void GiveOf(void* block) {
    pool_<kSize>.Give(block);
  }
  template <size_t... kIndex>
  static constexpr std::array<Ops, kCount> Table(std::index_sequence<kIndex...>) {
    return {{{&TakeOf<(kIndex + 1) * kStep>, &GiveOf<(kIndex + 1) * kStep>}...}};
  }
  static constexpr std::array<Ops, kCount> kPools = Table(std::make_index_sequence<kCount>());
};

// The bodies of a class's own allocation functions over a pool of blocks of
// the class's size `kOwn`: any other size (a derived class) takes the heap.
template <size_t kOwn, class Pool>
void* ZrPoolNew(Pool& pool, size_t size) noexcept {
  return size == kOwn ? pool.Take() : ::operator new(size, std::nothrow);
}

template <size_t kOwn, class Pool>
void* ZrPoolNewOrThrow(Pool& pool, size_t size) {
  void* block = ZrPoolNew<kOwn>(pool, size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

template <size_t kOwn, class Pool>
void ZrPoolDelete(Pool& pool, void* block, size_t size) noexcept {
  if (block == nullptr) return;
  if (size == kOwn) pool.Give(block);
  else ::operator delete(block);
}

#endif
