// The memory routines that the type table holds for class values: make and
// free arrays in the array form (one object for a count below 2, otherwise a
// block whose header keeps the count ahead of the objects), and construct,
// destruct, assign and copy values in place. Every block comes from the
// allocation door; a failed allocation calls the memory handler once.
#ifndef ZRTYPEARRAY_H
#define ZRTYPEARRAY_H

#include <cstddef>
#include <cstdint>
#include <new>

#include "zrmemory.h"
#include "zrport.h"

template <typename T>
struct ZrTypeArray {
  // The count sits in the first 32 bits of a header that keeps the objects
  // on an eight-byte boundary.
  static constexpr size_t kHeader = 8;
  static_assert(alignof(T) <= kHeader, "array header too small for the alignment");

  static void* Create(uint32_t count) {
    const size_t bytes = count < 2 ? sizeof(T) : kHeader + size_t{count} * sizeof(T);
    void* block = zrport::Allocate(bytes);
    if (block == nullptr) {
      ZrCallMemoryHandler(bytes);
      return nullptr;
    }
    if (count < 2) return new (block) T();
    *static_cast<uint32_t*>(block) = count;
    T* values = reinterpret_cast<T*>(static_cast<char*>(block) + kHeader);
    for (uint32_t i = 0; i < count; ++i) new (values + i) T();
    return values;
  }

  // Destroys the objects (an array in reverse order) and frees the block;
  // `count` tells the two forms apart. A null pointer is ignored.
  static int Delete(void* values, uint32_t count) {
    if (values == nullptr) return 0;
    T* objects = static_cast<T*>(values);
    if (count < 2) {
      objects->~T();
      zrport::Free(objects);
      return 0;
    }
    char* block = static_cast<char*>(values) - kHeader;
    for (uint32_t i = *reinterpret_cast<uint32_t*>(block); i-- > 0;) objects[i].~T();
    zrport::Free(block);
    return 0;
  }

  static void Construct(void* values, uint32_t count, int) {
    for (uint32_t i = 0; i < count; ++i) new (static_cast<T*>(values) + i) T();
  }

  static void Destruct(void* values, uint32_t count, int) {
    for (uint32_t i = 0; i < count; ++i) static_cast<T*>(values)[i].~T();
  }

  // With `fill` every destination takes the first source value.
  static void Assign(void* destination, const void* source, uint32_t count, int fill) {
    const T* from = static_cast<const T*>(source);
    for (uint32_t i = 0; i < count; ++i) static_cast<T*>(destination)[i] = from[fill ? 0 : i];
  }

  static void Copy(void* destination, const void* source, uint32_t count, int fill) {
    const T* from = static_cast<const T*>(source);
    for (uint32_t i = 0; i < count; ++i) new (static_cast<T*>(destination) + i) T(from[fill ? 0 : i]);
  }
};

#endif
