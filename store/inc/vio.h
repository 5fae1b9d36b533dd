// Virtual file handles: any number of open files over a bounded budget of
// real handles. A virtual handle stays valid from vioOpen to vioClose; its
// real handle is closed first in, first out when the budget is used up and
// reopened, at its saved position, on the next access.
#ifndef VIO_H
#define VIO_H

#include <cstdint>

class ZrCritSect;

// Settings, each returning the previous value. The critical section guards
// the sharing check and the table of entries; none by default.
int32_t vioSetMaxOpenFiles(int32_t count);
int32_t vioSetInitialFilesDimension(int32_t count);
ZrCritSect* vioSetCritSect(ZrCritSect* section);

// Opens with the modes of bksopen; the virtual handle or a negative code
// (-305 for a sharing conflict with another opener of this process).
int vioOpen(const char* path, int32_t mode);
// Accepts -1; always 0.
int vioClose(int h);

// At the current position: the count or -1.
int vioRead(int h, void* buffer, uint32_t n);
int vioWrite(int h, const void* buffer, uint32_t n);
// All n bytes at the offset high:low, which then advances by n; 0, -326 for
// a read that meets the end, or the mapped system error.
int vioXRead(int h, uint32_t* low, int32_t* high, void* buffer, uint32_t n);
int vioXWrite(int h, uint32_t* low, int32_t* high, const void* buffer, uint32_t n);
// vioXWrite past the page cache where the buffer, count and offset lie on
// 4 KB boundaries (see bksport::WriteAtDirect).
int vioXWriteDirect(int h, uint32_t* low, int32_t* high, const void* buffer, uint32_t n);
// Origins of bksXpos; the new low part, 0xFFFFFFFF on failure.
uint32_t vioXLseek(int h, uint32_t low, int32_t* high, int origin);
// The size (low part; the high part is cleared first); the position is left
// at the end.
uint32_t vioXFilesize(int h, int32_t* high);
int vioXChsize(int h, uint32_t low, int32_t* high);
// The same with `fill` 0: the growth is reserved but not filled, whatever
// the handle's switch, for a caller that writes every new byte itself.
int vioXChsizeFill(int h, uint32_t low, int32_t* high, int fill);
// The low 32 bits of the position; -1 for a handle without an entry.
int32_t vioTell(int h);
const char* vioGetFilename(int h);
int vioFlush(int h);
int vioSyncBuf(int h);
// The data (and size) of the file to disk, not its times.
int vioSyncData(int h);
// Closes the oldest real handle `count` times; 0.
int vioRelease(int count);
// `on`: keeps the open mode and reopens with `mode`; off: back to the kept
// mode. A failed reopen puts the previous mode back.
int vioBackup(int h, int on, int32_t mode);
// Growth of the file is filled (on) or not.
int vioSetFullInit(int h, int on);
// Size 0 answers the cluster shift; else sets the shift from the size and
// answers 1 << shift. 0 for a handle that cannot be resolved.
int vioSetClusterSize(int h, uint32_t size);

// Cluster transfers: count on a complete transfer, else the whole clusters
// transferred; a negative code for a handle that cannot be resolved.
uint32_t vioCRead(int h, uint32_t cluster, void* buffer, uint32_t count);
uint32_t vioCWrite(int h, uint32_t cluster, const void* buffer, uint32_t count);
// Starts writing `count` clusters from `cluster` to disk (a hint).
void vioCStartWriteback(int h, uint32_t cluster, uint32_t count);
// The cluster number, or 0 on failure.
uint32_t vioCPos(int h, uint32_t cluster);
int vioCChSize(int h, uint32_t clusters, int fill = 1);
int vioCTruncate(int h, uint32_t clusters);
// Whole clusters; the position is left at the end; 0 on failure.
uint32_t vioCFilesize(int h);

#endif
