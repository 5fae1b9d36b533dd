// The door between zr95platform and the parts of the operating system that
// stand in for Windows facilities: the interlocked functions that the design
// looks up at run time, and console control events (SIGINT through a
// self-pipe to a watcher thread). Tests replace the lookup here.
#ifndef PLATFORMPORT_H
#define PLATFORMPORT_H

#include <cstdint>

namespace zrplatform {

// ---- Interlocked functions: the five entries the design looks up by name.
struct InterlockedEntries {
  int32_t (*increment)(int32_t* target);
  int32_t (*decrement)(int32_t* target);
  int32_t (*exchange)(int32_t* target, int32_t value);
  void* (*compareExchange)(void** target, void* exchange, void* comparand);
  int32_t (*exchangeAdd)(int32_t* target, int32_t addend);
};
// Fills the entries; false when one of them cannot be had. The real lookup
// gives the compiler's atomic operations and always succeeds.
using InterlockedLookup = bool (*)(InterlockedEntries& entries);
bool LookupInterlocked(InterlockedEntries& entries);
// Installs another lookup (null restores the real one); returns the old one.
InterlockedLookup SetInterlockedLookup(InterlockedLookup lookup);

}  // namespace zrplatform

#endif
