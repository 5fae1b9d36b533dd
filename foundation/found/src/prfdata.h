// Inside the performance counters: the size of the shared block, where a
// counter's value lies in it, and the names of the block and its lock.
#ifndef PRFDATA_H
#define PRFDATA_H

#include <cstdint>
#include <string>

namespace prf {

// Bytes of the shared block: every object of the map with its header,
// definitions and counter block.
uint32_t BlockSize();
// Byte offset of a counter's value in the block; -1 when the object has no
// such counter. An object that is not in the map is a programming error,
// reported by an assertion box.
int32_t CounterValueOffset(int32_t objectId, int32_t counterId);
// Name of the block (the first object's name) and of its publisher lock.
std::string BlockName();
std::string LockName();

}  // namespace prf

#endif
