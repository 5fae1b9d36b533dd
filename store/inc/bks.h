// Basic file services of the storage library: files opened by name and mode
// into int handles, 64-bit positioned transfers, growth and truncation,
// names, paths and directories, the errno table BsErr, the mapping of
// storage codes to system codes, and the run-time debug printer.
#ifndef BKS_H
#define BKS_H

#include <cstdint>
#include <cstdio>

#include "bkserrcodes.h"

// Open modes of bksopen.
const int32_t BKS_READ = 0x00001;            // read access
const int32_t BKS_WRITE = 0x00002;           // write access
const int32_t BKS_APPEND = 0x00004;          // write only, open or create, start at the end
const int32_t BKS_CREATE_NEW = 0x00008;      // fail when the file exists
const int32_t BKS_SHARE_MASK = 0x00070;      // share field
const int32_t BKS_DENY_ALL = 0x00010;        // share: others may neither read nor write
const int32_t BKS_DENY_WRITE = 0x00020;      // share: others may read
const int32_t BKS_DENY_READ = 0x00030;       // share: others may write
const int32_t BKS_DENY_NONE = 0x00040;       // share: others may read and write
const int32_t BKS_WRITE_THROUGH = 0x10000;   // every write reaches the disk
const int32_t BKS_SEQUENTIAL = 0x20000;      // sequential-scan hint
const int32_t BKS_RANDOM = 0x40000;          // random-access hint

// Room for every path and path part that these services build or split
// (terminator included); longer results are refused, never cut.
const int BKS_MAX_PATH = 1024;

struct bksFreeDiskSpaceInfo {
  uint64_t freeBytesAvailable;  // bytes free for the caller
  uint64_t totalBytes;          // total bytes of the disk
  uint64_t totalFreeBytes;      // total free bytes
};

// ---- File handles. A handle is a file descriptor; -1 is no handle. High
// parts of 64-bit offsets travel behind a pointer (null: 0, not returned).
int bksopen(const char* path, int32_t mode, int& error);
int bksclose(int h);
int bksXclose(int h, const char* name);
// At the current position; the count transferred or -1.
int bksread(int h, void* buffer, uint32_t n);
int bkswrite(int h, const void* buffer, uint32_t n);
// At an absolute offset, leaving the position behind the bytes; the count
// or 0xFFFFFFFF.
uint32_t bksXread(int h, uint32_t low, int32_t* high, void* buffer, uint32_t n);
uint32_t bksXwrite(int h, uint32_t low, int32_t* high, const void* buffer, uint32_t n);
// bksXwrite past the page cache where the buffer, count and offset lie on
// 4 KB boundaries (see bksport::WriteAtDirect).
uint32_t bksXwriteDirect(int h, uint32_t low, int32_t* high, const void* buffer, uint32_t n);
// Origin 0 from the start, 1 from the current position, else from the end;
// the new low part, the high part through `high`. A failure answers
// 0xFFFFFFFF with the high part -1.
uint32_t bksXpos(int h, uint32_t low, int32_t* high, int origin);
// The size, in the same form.
uint32_t bksXlen(int h, int32_t* high);
// Grows to the size; -2 for a smaller one. With `fill` and the growth-fill
// switch positive the new bytes are written with 0x58.
int bksXchsize(int h, uint32_t low, int32_t* high, int fill);
int bksTruncate(int h, uint32_t low, int32_t high);
int bksSyncBufOfFile(int& h, const char* name, int flags);
// The file's data (and size) to disk, its times left: 0 or the error.
int bksSyncDataOfFile(int h);
// Starts writing `length` bytes from `offset` to disk, not waiting (a hint).
void bksStartWriteback(int h, int64_t offset, int64_t length);
int bksNeedsFlush();
int bksBeginSystemTransaction();
int bksCommitSystemTransaction();
int bksAbortSystemTransaction();
int bksModificationTime(int fd, int32_t& time);
int bksFileHandle(FILE* stream);

// The growth-fill switch (starts at -1; fills only when positive); the
// setter returns the previous value.
int32_t bksSetGrowthFill(int32_t value);
int32_t bksGetGrowthFill();

// ---- Names and directories.
int bksaccess(const char* path, int mode);
int bksdelet(const char* path);
int bkscopy(const char* from, const char* to);
int bksrename(const char* from, const char* to);
int bksmkdir(const char* path);
int bksrmdir(const char* path);
int bkschdir(const char* path);
char* bksgetcwd(char* buffer, int size);
int bksisdir(const char* path);
// 1 for a directory, 0 for a name of another kind, -1 when the name's
// status cannot be had (a missing name, or a failed query, which bksisdir
// answers as 0 too).
int bksPathKind(const char* path);
int bksIsAbsolutePath(const char* path);
char* bksabspath(const char* relative, char* out, int size);
// Every output holds BKS_MAX_PATH bytes and may be null; the drive is always
// empty. 0, or -302 for a path too long (outputs then empty).
int bkssplitpath(const char* path, char* drive, char* dir, char* name, char* ext);
int bksmkpath(char* out, const char* drive, const char* dir, const char* name, const char* ext);
char* bkstmpname(char* nameTemplate);
// Directory of `place` with base name and extension of `file` into `out`
// (BKS_MAX_PATH bytes); null when too long.
char* bksCalculatePhysicalFileName(const char* file, const char* place, char* out);
char* bksCalculateBaseFileName(const char* path, char* out);
int bksGetFreeDiskSpace(const char* path, bksFreeDiskSpaceInfo* info);

class ZrFileEnumerator {
 public:
  // Called with each entry's name; a negative answer stops the walk.
  virtual int HandleEntry(const char* name) = 0;
  virtual ~ZrFileEnumerator();
  int Enumerate(const char* directory);
};

// ---- Error mapping.
int BsErr(uint32_t* osError);
int ZrSecMapErrorCodes(int code);

// ---- Debugging: printed when the key "access" of section "debug" is set.
void RunTimeDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The outside debug module "zrideb": loaded at library start when ZRIDEB is
// set. Load answers 0 or -2032; unload 1 when the module was freed.
int bksLoadDebugModule();
int bksUnloadDebugModule();

#endif
