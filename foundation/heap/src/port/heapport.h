// The door between zr95heap and the platform: the allocator's statistics,
// the stack position, the small-block switch, the library's own debugger
// output (silent unless a writer is installed) and the loading of the outside
// debugging library.
#ifndef HEAPPORT_H
#define HEAPPORT_H

#include <cstdint>

namespace zrheapport {

// Bytes and blocks in use by the run-time heap; false (and 0, 0) when the
// allocator gives no figures.
bool MeasureHeap(uint32_t* bytes, uint32_t* blocks);

// An address within the caller's stack frame, as a number.
uintptr_t StackPosition();

// Switches the allocator's small-block optimisation off. glibc has no such
// allocator to switch: every request is already a block of the heap.
void DisableSmallBlocks();

// The debugger output of zr95heap. A writer gets each text; none is
// installed at load, so the output is silent.
using DebugWriter = void (*)(const char* text, void* context);
DebugWriter SetDebugWriter(DebugWriter writer, void* context);
void DebugOutput(const char* text);

// Whether the environment variable `name` is set (to anything).
bool EnvironmentSet(const char* name);

// The directory (without trailing separator) holding libzr95heap.so, empty
// when unknown.
const char* OwnDirectory();

// Loads "libZARNMDBG.so" from `directory` (absolute) and keeps it loaded;
// null when it cannot be loaded.
void* LoadDebugLibrary(const char* directory);

// What the library does when it is loaded; run once from a static
// initialiser, callable by tests.
void LibraryLoaded();

}  // namespace zrheapport

#endif
