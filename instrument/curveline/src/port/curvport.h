// The platform door of the spline library: memory of the number lists, the
// environment switch of the trace, trace files, the clock and the beep. Tests
// inject allocation failures and watch released memory here.
#ifndef CURVPORT_H
#define CURVPORT_H

#include <cstddef>
#include <cstdio>
#include <ctime>

namespace curvport {

// n zero-filled bytes, or null when the memory cannot be had (or a test
// made this call fail).
void* MemGet(size_t n);
// Releases a block of n bytes that MemGet gave.
void MemFree(void* p, size_t n);

// Tests: after `skip` more calls of MemGet succeed, the next n fail (n = 0
// ends the failures).
void FailNextMemGets(int n, int skip = 0);
// Tests: called with each block and its size just before it is released.
using FreeObserver = void (*)(const void* p, size_t n);
FreeObserver SetFreeObserver(FreeObserver observer);

// The value of an environment variable, or null.
const char* EnvValue(const char* name);

// Opens a text file for appending (creating it); null on failure.
FILE* OpenAppend(const char* path);

// The local time of day.
void LocalNow(std::tm* out);

// The default system beep: there is no beep on this platform.
void Beep();

}  // namespace curvport

#endif
