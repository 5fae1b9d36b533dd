// Named mutexes as lock files in the user's own 0700 directory, each held
// under an open-file-description lock while its handle is open, so that the
// mutex ends with its last holder, also one that was killed. Handles come
// from a table of their own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "port/hostport.h"

namespace winhost {
namespace {

std::mutex g_lock;
std::map<int32_t, int> g_handles;  // handle to the descriptor holding the lock
int32_t g_next = 1;

bool Directory(std::string& directory) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* home = std::getenv("HOME");
  if (runtime != nullptr && runtime[0] == '/') {
    directory = std::string(runtime) + "/zarn-mutex";
  } else if (home != nullptr && home[0] == '/') {
    directory = std::string(home) + "/.zarn";
    mkdir(directory.c_str(), 0700);
    directory += "/mutex";
  } else {
    return false;
  }
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  return lstat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

int32_t MutexCreate(const std::string& name) {
  std::string directory;
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
      !Directory(directory))
    return 0;
  int fd = open((directory + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 0;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    close(fd);
    return 0;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  while (g_next == 0 || g_handles.count(g_next) != 0) ++g_next;
  int32_t handle = g_next++;
  g_handles[handle] = fd;
  return handle;
}

bool MutexRelease(int32_t handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto found = g_handles.find(handle);
  if (handle == 0 || found == g_handles.end()) return false;
  close(found->second);
  g_handles.erase(found);
  return true;
}

}  // namespace winhost
