// The door between the database lock file and the operating system: the
// file opened, read whole, rewritten from its start and removed, and the
// coordination lock that one opener holds across a read, check and rewrite.
// The lock is an open-file-description lock on a byte of its own, apart
// from the bytes of the share modes.
#ifndef LOCKFILEPORT_H
#define LOCKFILEPORT_H

#include <string>

namespace lockfileport {

// Opens for reading and writing (created when `create` and missing) or, with
// `write` false, for reading; the descriptor or -1.
int Open(const char* path, bool write, bool create);
int Close(int fd);
// Waits for the lock: exclusive, or shared for readers. 0 or -1.
int Lock(int fd, bool exclusive);
// True while `path` still names the file open on `fd` (a releaser may have
// removed it before the lock was had).
bool StillNamed(int fd, const char* path);
// The whole file; false on a failed or short read.
bool ReadAll(int fd, std::string& text);
// Writes `text` from the start of the file without truncating it.
bool WriteFromStart(int fd, const std::string& text);
bool Exists(const char* path);
// 0 or -1.
int Remove(const char* path);

}  // namespace lockfileport

#endif
