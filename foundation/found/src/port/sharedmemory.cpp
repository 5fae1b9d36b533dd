// Named shared memory and machine-wide locks on POSIX shared memory (the
// objects under /dev/shm). A lock is a file that is never removed, held by
// an open-file-description lock until the process ends, so a crashed holder
// releases it. Blocks are made only by the holder of their lock, exclusively.
#include "zrport.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zrport {
namespace {

std::string namePrefix;

std::string SharedName(const char* name) { return "/" + namePrefix + name; }

}  // namespace

void SetSharedNamePrefix(const char* prefix) { namePrefix = prefix != nullptr ? prefix : ""; }

bool TakeSharedLock(const char* name) {
  int fd = shm_open(SharedName(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  int result;
  do {
    result = fcntl(fd, F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    close(fd);
    return false;
  }
  return true;  // the descriptor stays open: the lock lives with the process
}

bool CreateSharedBlock(const char* name, size_t size, SharedBlock& block) {
  std::string path = SharedName(name);
  shm_unlink(path.c_str());
  int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  int result;
  do {
    result = ftruncate(fd, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  bool made = result == 0 && fchmod(fd, 0644) == 0;
  void* address = made ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);
  if (address == MAP_FAILED) {
    shm_unlink(path.c_str());
    return false;
  }
  block.address = address;
  block.size = size;
  return true;
}

bool OpenSharedBlock(const char* name, SharedBlock& block) {
  int fd = shm_open(SharedName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat facts {};
  void* address = MAP_FAILED;
  if (fstat(fd, &facts) == 0 && facts.st_size > 0) {
    address = mmap(nullptr, static_cast<size_t>(facts.st_size), PROT_READ, MAP_SHARED, fd, 0);
  }
  close(fd);
  if (address == MAP_FAILED) return false;
  block.address = address;
  block.size = static_cast<size_t>(facts.st_size);
  return true;
}

void CloseSharedBlock(SharedBlock& block) {
  if (block.address != nullptr) munmap(block.address, block.size);
  block.address = nullptr;
  block.size = 0;
}

void RemoveSharedObject(const char* name) { shm_unlink(SharedName(name).c_str()); }

}  // namespace zrport
