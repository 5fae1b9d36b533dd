// POSIX forms of the lock file's door.
#include "port/lockfileport.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lockfileport {
namespace {

// The coordination byte: far beyond any text and below the share-mode bytes.
const int64_t kLockByte = INT64_C(0x7FFFFFFE00000000);

}  // namespace

// O_CREAT is added only together with write, so a read-only open of a missing file fails even when
// `create` is set.
int Open(const char* path, bool write, bool create) {
  int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
  if (write && create) flags |= O_CREAT;
  int fd;
  do fd = ::open(path, flags, 0644);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// A negative descriptor counts as closed already, so the result of a failed Open can be passed
// here.
int Close(int fd) { return fd >= 0 ? ::close(fd) : 0; }

int Lock(int fd, bool exclusive) {
  // The zeroed structure matters beyond the fields set below: open-file-description locks require
  // l_pid to be 0.
  struct flock lock = {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockByte;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLKW, &lock) == 0) return 0;
    if (errno == EINTR) continue;
    // A file system without these locks: the file is shared unguarded.
    return (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP) ? 0 : -1;
  }
}

bool StillNamed(int fd, const char* path) {
  struct stat opened, named;
  if (::fstat(fd, &opened) != 0 || ::stat(path, &named) != 0) return false;
  // Device and inode together identify a file. While `fd` is open its inode number cannot be
  // reused, so a file removed and created again under the same path compares unequal.
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool ReadAll(int fd, std::string& text) {
  struct stat status;
  // A size of exactly 1 GiB is still accepted; one byte more is refused before memory is taken.
  if (::fstat(fd, &status) != 0 || status.st_size < 0 || status.st_size > (INT64_C(1) << 30)) return false;
  text.assign(static_cast<size_t>(status.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pread(fd, &text[done], text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes before the expected size means the file shrank after fstat, which counts as a
    // short read.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteFromStart(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  // EINVAL means the descriptor does not support synchronising, so the completed write still
  // counts as success.
  return ::fdatasync(fd) == 0 || errno == EINVAL;
}

bool Exists(const char* path) { return ::access(path, F_OK) == 0; }

int Remove(const char* path) { return ::unlink(path) == 0 ? 0 : -1; }

}  // namespace lockfileport
