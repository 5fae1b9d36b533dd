// Share modes with open-file-description locks (F_OFD_SETLK), which belong
// to one opening of a file and end with it. Each opener holds read locks on
// the bytes that say what it does (read, write) and what it denies others;
// an opener conflicts when a byte opposite to its own is held by another.
#include <cerrno>
#include <cstdint>
#include <unistd.h>

#include "port/bksport.h"

namespace bksport {
namespace {

// Reserved bytes far beyond the end of any file.
const int64_t kShareBase = INT64_C(0x7FFFFFFF00000000);
enum ShareByte : int { kReading = 0, kWriting = 1, kDenyingRead = 2, kDenyingWrite = 3, kBytes = 4 };

struct flock Range(short type, int first, int count) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareBase + first;
  lock.l_len = count;
  return lock;
}

bool NoLockSupport(int error) { return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP; }

// 1 when another opening holds `byte`, 0 when none, -1 when locks are not
// supported here, -2 when the probe failed otherwise (the last error says
// why).
int HeldByAnother(int fd, int byte) {
  struct flock probe = Range(F_WRLCK, byte, 1);
  if (Lock(fd, F_OFD_GETLK, &probe) != 0) return NoLockSupport(LastError()) ? -1 : -2;
  return probe.l_type != F_UNLCK ? 1 : 0;
}

// Lets go of the opener's share bytes and fails with `error`.
int Refuse(int fd, int error) {
  struct flock release = Range(F_UNLCK, 0, kBytes);
  Lock(fd, F_OFD_SETLK, &release);
  SetLastError(error);
  errno = error;
  return -1;
}

}  // namespace

int TakeShare(int fd, const Share& share) {
  // Hold first, then test: of two openers that race, at least one sees the
  // other, so both may fail but never both get in against each other.
  const bool holds[kBytes] = {share.read, share.write, share.denyRead, share.denyWrite};
  for (int byte = 0; byte < kBytes; ++byte) {
    if (!holds[byte]) continue;
    struct flock lock = Range(F_RDLCK, byte, 1);
    if (Lock(fd, F_OFD_SETLK, &lock) != 0) {
      if (NoLockSupport(LastError())) return 0;
      // A byte not held would let a conflicting opener in unseen.
      return Refuse(fd, LastError());
    }
  }
  const int opposite[kBytes] = {kDenyingRead, kDenyingWrite, kReading, kWriting};
  for (int byte = 0; byte < kBytes; ++byte) {
    if (!holds[byte]) continue;
    int held = HeldByAnother(fd, opposite[byte]);
    if (held == -1) return 0;
    if (held == -2) return Refuse(fd, LastError());
    if (held > 0) return Refuse(fd, EACCES);
  }
  return 0;
}

bool HeldByOthers(const char* path) {
  int fd = Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat status;
  bool held = false;
  if (FileStatus(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    struct flock probe = Range(F_WRLCK, 0, kBytes);
    held = Lock(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  }
  Close(fd);
  return held;
}

}  // namespace bksport
