// The door between zr95store and the operating system's file interface.
// Every file, directory and disk call of the library goes through these
// functions, so the rest of the library stays free of system calls, and tests use the same door
// to inject faults: fail the Nth call, drop writes never synced, tear a write.
#ifndef BKSPORT_H
#define BKSPORT_H

#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <functional>
#include <string>

namespace bksport {

// Kinds of calls, for counting and for injected failures.
enum class Call : int {
  kAny,        // every call below
  kOpen,       // Open
  kClose,      // Close
  kRead,       // Read, ReadAt
  kWrite,      // Write, WriteAt
  kSeek,       // Seek
  kSync,       // Sync, SyncDirectoryOf
  kSize,       // Truncate
  kReserve,    // Reserve (posix_fallocate)
  kLock,       // Lock
  kName,       // Rename, RenameNoReplace, Remove
  kDirectory,  // MakeDirectory, RemoveDirectory, ChangeDirectory, CurrentDirectory, listings
  kQuery,      // status, access and disk-space queries
  kCount
};

// The error of the last failed call of this thread (errno is set too). Only
// failed calls set it, as the platform's last error is read only after one.
int LastError();
void SetLastError(int error);

// Each call is one system call (EINTR is retried); -1 on failure.
int Open(const char* path, int flags, int permissions);
int Close(int fd);
long Read(int fd, void* buffer, size_t count);
long Write(int fd, const void* buffer, size_t count);
long ReadAt(int fd, void* buffer, size_t count, int64_t offset);
long WriteAt(int fd, const void* buffer, size_t count, int64_t offset);
// WriteAt past the page cache, for large writes that are read back only
// after a crash: no page of the cache is taken for them, and none is
// copied into. The buffer, count and offset must lie on 4 KB boundaries
// for that, else (or where the file system refuses it) the write goes as
// WriteAt's. It is durable only after a sync, as any write.
long WriteAtDirect(int fd, const void* buffer, size_t count, int64_t offset);
int64_t Seek(int fd, int64_t offset, int whence);
int Sync(int fd);
// fdatasync: the data and what reading it back needs (the size), not the
// times; a kSync call for faults and the write recorder.
int DataSync(int fd);
int Truncate(int fd, int64_t size);
// Reserves [offset, offset + length) with posix_fallocate.
int Reserve(int fd, int64_t offset, int64_t length);
void Advise(int fd, int advice);
// Starts the writeback of [offset, offset + length) without waiting for
// it, so that a later sync of the file finds less left to write. A hint
// only: it makes nothing durable.
void StartWriteback(int fd, int64_t offset, int64_t length);
// Memory of `bytes` at `address` (aligned to 2 MB) that is read at random:
// backed by huge pages where the system offers them. A hint only.
void AdviseHugePages(void* address, size_t bytes);
// Memory of `bytes` at `address` (page aligned) about to be written whole:
// its pages are made present in one call instead of at a fault each. A
// hint only.
void PopulatePages(void* address, size_t bytes);
// fcntl with the F_OFD_* lock commands.
int Lock(int fd, int command, struct flock* lock);
int FileStatus(int fd, struct stat* status);
int PathStatus(const char* path, struct stat* status);
int Access(const char* path, int mode);
// Renames, replacing the target when it exists (as rename(2)).
int Rename(const char* from, const char* to);
// Renames; fails with EEXIST when the target exists.
int RenameNoReplace(const char* from, const char* to);
int Remove(const char* path);
int MakeDirectory(const char* path, int permissions);
int RemoveDirectory(const char* path);
int ChangeDirectory(const char* path);
char* CurrentDirectory(char* buffer, size_t size);
DIR* OpenDirectory(const char* path);
// Null at the end of the listing.
struct dirent* ReadDirectory(DIR* directory);
int CloseDirectory(DIR* directory);
int DiskSpace(const char* path, struct statvfs* info);
// Syncs the directory that holds `path` (the current one for a bare name).
int SyncDirectoryOf(const char* path);

// Runs a program without a shell: the command line is split on blanks, the
// first word is looked up on PATH, and the call waits for the program to
// end. 0 with its exit status (128 + the signal for a program killed by
// one), or -1 when it could not be started (the last error then says why).
int RunCommand(const char* commandLine, int& status);

// ---- Share modes between openers (also of other processes), kept with
// open-file-description locks on reserved bytes far beyond any file's end.

struct Share {
  bool read;        // the opener reads
  bool write;       // the opener writes
  bool denyRead;    // others may not read
  bool denyWrite;   // others may not write
};
// Tests the opener of `fd` both ways against the holders of the file and,
// when no conflict shows, holds its locks until `fd` is closed. 0, or -1 with
// the last error EACCES on a conflict. A file system without these locks
// shares everything.
int TakeShare(int fd, const Share& share);
// True when some opener holds share locks on the file at `path`.
bool HeldByOthers(const char* path);

// ---- Fault injection, for tests.

// What an injected fault does to the call it meets.
enum class Fault : int {
  kFail,       // the call fails with the error `value` and changes nothing
               // (a close still closes the descriptor, as close(2) does)
  kShort,      // a transfer of more than one byte moves at most `value` bytes
               // (always fewer than asked) and answers that count
  kInterrupt,  // the system call is interrupted `value` times (EINTR) and the
               // door retries it, as it does for a real interruption
  kPowerLoss,  // the power fails during the call: a write moves only its first
               // `value` bytes, also through an O_DSYNC descriptor (a torn
               // write), and the call and every later one fail with EIO until
               // ClearFaults; DropUnsyncedWrites then plays back the loss
  kStall,      // a sync waits, before it runs, until ReleaseStalled or
               // ClearFaults (or `value` milliseconds at most), as on a slow
               // disk: tests see who waits for whom; a power lost meanwhile
               // fails it with EIO
};

// Each kind of call (kAny aside) with the name the tests that fail every
// kind in turn print for it.
struct NamedCall {
  Call call;
  const char* name;
};
inline constexpr NamedCall kNamedCalls[] = {
    {Call::kOpen, "open"}, {Call::kClose, "close"}, {Call::kRead, "read"},      {Call::kWrite, "write"},
    {Call::kSeek, "seek"}, {Call::kSync, "sync"},   {Call::kSize, "size"},      {Call::kReserve, "reserve"},
    {Call::kLock, "lock"}, {Call::kName, "name"},   {Call::kDirectory, "dir"}, {Call::kQuery, "query"}};

// The `nth` next call of `kind` (1: the very next) meets `fault`. One
// pending fault per kind; nth 0 disarms it.
void InjectFault(Call kind, int nth, Fault fault, long value);
// InjectFault with Fault::kFail: the call fails with `error`.
void FailCall(Call kind, int nth, int error);
// InjectFault counting only the calls of `kind` on a descriptor of the file
// named `name` (the last component of its path): the nth of them meets the
// fault. Calls on other files, and calls not on a descriptor, pass.
void InjectFaultOnFile(Call kind, int nth, Fault fault, long value, const char* name);
void ClearFaults();
// Syncs waiting in a kStall fault now, and their release.
int Stalled();
void ReleaseStalled();
// Calls of a kind made so far (failed ones included).
long CallCount(Call kind);
// Injected interruptions the door has retried so far.
long InterruptionsRetried();
// True once an injected power loss has happened (until ClearFaults).
bool PowerLost();
// The kind of the last call that met an injected fault (kAny for none yet).
Call LastFaultMet();
// True while an injected fault waits for its call or writes are recorded:
// a test counts the calls. Code that would make calls on several threads at
// once makes them one after another meanwhile, so that the nth call of a
// kind meets the same file in every run.
bool CountingCalls();

// While recording, every write and size change keeps what it replaced until
// its file is next synced, so that a crash can be played back. A sync that
// fails does not make them durable: the pages written since the file's last
// good sync count as lost, and a later good sync no longer saves them. A
// created, renamed or removed file is recorded too, until the directory
// that holds its name is synced (SyncDirectoryOf): a power loss before that
// takes the name back (a removed file returns with the bytes it had when
// removed, less its writes not yet durable).
void RecordWrites(bool on);
// Undoes, newest first, every recorded change not yet made durable: the
// files and names look as after a power loss. Returns the changes undone.
int DropUnsyncedWrites();
// The power fails now, whichever threads of the process still make calls:
// every later call fails with EIO, as after a kPowerLoss fault, until
// ClearFaults; a call under way that changes a file or a name ends first
// (a sync held in a kStall fault fails); then the changes not yet durable
// are undone, as DropUnsyncedWrites does. So no change is undone while a
// call still makes or syncs it, and nothing the process does after the
// loss reaches the files. Writes must be recorded. Returns the changes
// undone.
int LosePower();
// As DropUnsyncedWrites, for a power loss that keeps some of the pages it
// had not made durable: each `page`-byte page that a recorded write touched
// holds afterwards either its bytes at its file's last good sync or its
// newest bytes, as `keep(path, index)` answers for the index-th such page
// (in the order first written) of the file at `path`. Returns the pages
// kept.
int DropUnsyncedWritesKeeping(size_t page, const std::function<bool(const std::string& path, size_t index)>& keep);
// LosePower for a power loss that keeps some of the pages not yet durable:
// the calls stop and those under way end as there, then the pages go or
// stay as DropUnsyncedWritesKeeping decides. Returns the pages kept.
int LosePowerKeeping(size_t page, const std::function<bool(const std::string& path, size_t index)>& keep);
// Undoes the last recorded write beyond its first `keep` bytes, as a write
// torn by a power loss; 0 when done, -1 when no unsynced write is recorded.
int TearLastWrite(size_t keep = 512);

}  // namespace bksport

#endif
