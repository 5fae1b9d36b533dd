// The process-wide out-of-memory handler, the resize helpers built on it and
// the optional memory-check hook named in the configuration.
#ifndef ZRMEMORY_H
#define ZRMEMORY_H

using ZrMemoryHandler = int (*)(unsigned long size);

// Installs `handler` and returns the previous one (the default at first).
ZrMemoryHandler mmZrSetHandler(ZrMemoryHandler handler);
// Calls the current handler; non-zero means memory may have been freed.
int ZrCallMemoryHandler(unsigned long size);

// Size 0 frees *block; otherwise allocates or reallocates it. 0 on success;
// -1 on failure, after calling the handler once with `size`, with *block
// unchanged.
int mmResize(void** block, int size);
int mmFarResize(void** block, int size);

// The configured memory-check function applied to `argument`, -1 when none.
int ZarnCheckMemory(int argument);

#endif
