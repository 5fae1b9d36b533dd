// Names, paths and directories of the basic file services. Both '/' and '\'
// separate on input and '/' is written; there are no drives, so a path is
// absolute when it starts with a separator. A result longer than its buffer
// is refused, never cut.
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bks.h"
#include "port/bksport.h"
#include "zrerrcodes.h"
#include "zrport.h"

namespace {

// Builds and takes apart path text, and carries out operations on files and directories through
// the bksport layer. The text functions run through Split and MakePath, and those that fill a
// caller's BKS_MAX_PATH buffer finish in Put, which enforces the length limit. In the operations a
// failed port call leaves its cause in the last error, which BsErr turns into a return code, so
// that error must be read before another call can change it. Copy and rename go on to sync the
// directories whose entries changed.
const size_t kCopyChunk = 1048576;
const int kNewDirectoryPermissions = 0777;
const int kNewFilePermissions = 0666;
const int kAccessBits = 6;  // write 2 and read 4; existence is 0

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Copies `text` into `out` of BKS_MAX_PATH bytes (null: nothing); false when
// it does not fit.
bool Put(char* out, const std::string& text) {
  // The terminating zero needs a byte too, so the longest accepted text is BKS_MAX_PATH - 1. The
  // length is tested before the pointer: text that is too long gives false even when `out` is
  // null.
  if (text.size() >= static_cast<size_t>(BKS_MAX_PATH)) return false;
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

std::string Slashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

struct SplitPath {
  std::string dir;   // with its trailing separator
  std::string name;  // without extension
  std::string ext;   // with its dot
};

// "a\b/c.tar.gz" gives dir "a/b/", name "c.tar" and ext ".gz". The last dot is sought after the
// last separator only, so "a.b/c" has no extension, while ".profile" has an empty name and is all
// extension.
SplitPath Split(const std::string& path) {
  SplitPath parts;
  size_t cut = path.find_last_of("/\\");
  size_t nameStart = cut == std::string::npos ? 0 : cut + 1;
  parts.dir = Slashes(path.substr(0, nameStart));
  std::string file = path.substr(nameStart);
  size_t dot = file.find_last_of('.');
  parts.name = dot == std::string::npos ? file : file.substr(0, dot);
  parts.ext = dot == std::string::npos ? std::string() : file.substr(dot);
  return parts;
}

// Null parts count as empty, and a separator or dot is added only where it is missing: "a\b", "c",
// "txt" gives "a/b/c.txt". An empty `ext` adds no dot.
std::string MakePath(const char* dir, const char* name, const char* ext) {
  std::string path = Slashes(dir != nullptr ? dir : "");
  if (!path.empty() && path.back() != '/') path += '/';
  path += Slashes(name != nullptr ? name : "");
  if (ext != nullptr && *ext != 0) {
    if (*ext != '.') path += '.';
    path += ext;
  }
  return path;
}

// Removes ".", ".." and repeated separators from an absolute path.
std::string Normalize(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  // Runs one step past the last character, so that the final component is handled as if a
  // separator followed it.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (part == "..") {
        // At the root there is nothing to take away, so a surplus ".." is dropped.
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      part.clear();
    } else {
      part += path[i];
    }
  }
  std::string result;
  for (const std::string& p : parts) result += "/" + p;
  // A trailing separator survives: "/a/./b//../c/" becomes "/a/c/". When no component is left the
  // result is "/", added once.
  if (result.empty() || (!path.empty() && IsSeparator(path.back()))) result += "/";
  return result;
}

// Maps the last error and prints it with the path through `format`.
int Failed(const char* format, const char* path) {
  // `format` must take a string and then two integers, the system error and the mapped code. Both
  // are fetched before printing, which could disturb the last error.
  uint32_t osError = 0;
  int code = BsErr(&osError);
  RunTimeDebug(format, path, static_cast<int>(osError), code);
  return code;
}

// The directory that holds `path`, as a name that the system can open.
std::string DirectoryOf(const char* path) {
  // "file.txt" gives ".", and "/file" gives "/".
  std::string dir = Split(path).dir;
  return dir.empty() ? std::string(".") : dir;
}

// Works on names already changed, so an error here does not mean that the rename was undone. The
// directories are compared as text: "a/x" and "a/y" need one sync, "a/x" and "./a/y" get two.
int SyncDirectories(const char* from, const char* to) {
  if (bksport::SyncDirectoryOf(Slashes(to).c_str()) != 0) return BsErr(nullptr);
  if (DirectoryOf(from) != DirectoryOf(to) && bksport::SyncDirectoryOf(Slashes(from).c_str()) != 0)
    return BsErr(nullptr);
  return 0;
}

// Sends a refusal decided here through the same mapping as a system failure, and leaves `error` as
// the last error.
int Refuse(int error) {
  bksport::SetLastError(error);
  return BsErr(nullptr);
}

}  // namespace

// Bits outside the mask are dropped, so mode 1 becomes 0 and tests existence only. Failure is a
// plain -1, not a mapped code.
int bksaccess(const char* path, int mode) {
  if (bksport::Access(path, mode & kAccessBits) == 0) return 0;
  uint32_t osError = static_cast<uint32_t>(bksport::LastError());
  RunTimeDebug("bksaccess '%s' with mode %d failed (%d --> %d)", path, mode,
               static_cast<int>(osError), -1);
  return -1;
}

int bksdelet(const char* path) {
  if (path == nullptr) return BKS_NOT_FOUND;
  if (bksport::HeldByOthers(path)) return Refuse(EACCES);
  return bksport::Remove(path) == 0 ? 0 : BsErr(nullptr);
}

int bkscopy(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return BKS_NOT_FOUND;
  int error = 0;
  int source = bksopen(from, BKS_READ | BKS_DENY_NONE, error);
  if (source < 0) return error;
  // Has to come before the open below, whose O_TRUNC would already have emptied a file in use.
  if (bksport::HeldByOthers(to)) {
    bksclose(source);
    return Refuse(EACCES);
  }
  int target = bksport::Open(to, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, kNewFilePermissions);
  if (target < 0) {
    error = BsErr(nullptr);
    bksclose(source);
    return error;
  }
  void* buffer = zrport::Allocate(kCopyChunk);
  // From here a failure is only recorded in `error`, which makes the later steps skip themselves,
  // so that one exit path releases the buffer and both handles.
  if (buffer == nullptr) error = BKS_NO_MEMORY;
  if (error == 0 && bksport::TakeShare(target, bksport::Share{false, true, true, true}) != 0)
    error = BsErr(nullptr);
  for (int64_t offset = 0; error == 0;) {
    // The offset travels in two halves: 5368709120 is passed as high 1 and low 1073741824.
    int32_t high = static_cast<int32_t>(offset >> 32);
    uint32_t got = bksXread(source, static_cast<uint32_t>(offset), &high, buffer, kCopyChunk);
    // All bits set marks a failed read and cannot be a count, as a chunk is at most 1048576 bytes.
    // A count of 0 is the end of the source.
    if (got == 0xFFFFFFFFu) error = BsErr(nullptr);
    if (error != 0 || got == 0) break;
    if (bksXwrite(target, static_cast<uint32_t>(offset), &high, buffer, got) != got) error = BsErr(nullptr);
    offset += got;
  }
  zrport::Free(buffer);
  // The data is synced while the target is still open, and its directory entry afterwards, so
  // success is reported only once both are done.
  if (error == 0 && bksport::Sync(target) != 0) error = BsErr(nullptr);
  bksclose(target);
  bksclose(source);
  if (error == 0 && bksport::SyncDirectoryOf(Slashes(to).c_str()) != 0) error = BsErr(nullptr);
  return error;
}

int bksrename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return BKS_NOT_FOUND;
  if (bksport::HeldByOthers(from)) return Refuse(EACCES);
  if (bksport::RenameNoReplace(Slashes(from).c_str(), Slashes(to).c_str()) != 0) return BsErr(nullptr);
  return SyncDirectories(from, to);
}

int bksmkdir(const char* path) {
  return bksport::MakeDirectory(path, kNewDirectoryPermissions) == 0 ? 0 : BsErr(nullptr);
}

int bksrmdir(const char* path) {
  if (bksport::RemoveDirectory(path) == 0) return 0;
  return Failed("bksrmdir '%s' failed (%d --> %d)", path);
}

int bkschdir(const char* path) {
  if (bksport::ChangeDirectory(path) == 0) {
    RunTimeDebug("bkschdir '%s' %s (%d --> %d)", path, "ok", 0, 0);
    return 0;
  }
  uint32_t osError = 0;
  int code = BsErr(&osError);
  RunTimeDebug("bkschdir '%s' %s (%d --> %d)", path, "failed", static_cast<int>(osError), code);
  return code;
}

char* bksgetcwd(char* buffer, int size) {
  // A negative size must be stopped here, since the cast below would turn it into a huge one.
  if (buffer == nullptr || size <= 0) return nullptr;
  return bksport::CurrentDirectory(buffer, static_cast<size_t>(size));
}

int bksisdir(const char* path) { return bksPathKind(path) == 1 ? 1 : 0; }

// Gives 1 for a directory, 0 for anything else that exists, and -1 for null or a failed status
// call.
int bksPathKind(const char* path) {
  struct stat status;
  if (path == nullptr || bksport::PathStatus(path, &status) != 0) return -1;
  return S_ISDIR(status.st_mode) ? 1 : 0;
}

int bksIsAbsolutePath(const char* path) { return path != nullptr && IsSeparator(path[0]) ? 1 : 0; }

// With "/srv/data" as current directory, "..\log" becomes "/srv/log". The work is on text alone,
// so symbolic links are not resolved. On failure `out` is left untouched.
char* bksabspath(const char* relative, char* out, int size) {
  if (relative == nullptr || out == nullptr || size <= 0) return nullptr;
  std::string path = relative;
  if (!bksIsAbsolutePath(relative)) {
    char cwd[BKS_MAX_PATH];
    if (bksport::CurrentDirectory(cwd, sizeof cwd) == nullptr) return nullptr;
    path = std::string(cwd) + "/" + path;
  }
  path = Normalize(path);
  if (path.size() >= static_cast<size_t>(size)) return nullptr;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return out;
}

// Each output that is not null is written even on failure, then as an empty string. The results of
// Put can be ignored, because no piece is longer than the path, whose length was checked.
int bkssplitpath(const char* path, char* drive, char* dir, char* name, char* ext) {
  SplitPath parts;
  bool fits = path != nullptr && std::strlen(path) < static_cast<size_t>(BKS_MAX_PATH);
  if (fits) parts = Split(path);
  Put(drive, "");
  Put(dir, parts.dir);
  Put(name, parts.name);
  Put(ext, parts.ext);
  return fits ? 0 : BKS_NOT_FOUND;
}

// The unnamed parameter stands in the drive's place and is ignored. When the path does not fit,
// `out` becomes an empty string.
int bksmkpath(char* out, const char*, const char* dir, const char* name, const char* ext) {
  if (out == nullptr) return BKS_NOT_FOUND;
  if (!Put(out, MakePath(dir, name, ext))) {
    out[0] = 0;
    return BKS_NOT_FOUND;
  }
  return 0;
}

// Replaces the six trailing X characters in the caller's own buffer and returns that buffer. It
// only picks a name and creates no file.
char* bkstmpname(char* nameTemplate) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  if (nameTemplate == nullptr) return nullptr;
  size_t length = std::strlen(nameTemplate);
  if (length < 6 || std::strcmp(nameTemplate + length - 6, "XXXXXX") != 0) return nullptr;
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = length - 6; i < length; ++i) nameTemplate[i] = kLetters[random() % (sizeof kLetters - 1)];
    struct stat status;
    // Only ENOENT shows that the name is free; a status call failing for another reason uses up an
    // attempt.
    if (bksport::PathStatus(nameTemplate, &status) != 0 && bksport::LastError() == ENOENT)
      return nameTemplate;
  }
  // Restores the template, so the caller can pass it in again.
  std::memcpy(nameTemplate + length - 6, "XXXXXX", 6);
  return nullptr;
}

// Joins the directory of `place` to the file name of `file`: "x/a.dat" and "/d/b.log" give
// "/d/a.dat". A directory passed as `place` needs its trailing separator, since "/d" would give
// "/a.dat".
char* bksCalculatePhysicalFileName(const char* file, const char* place, char* out) {
  if (file == nullptr || place == nullptr || out == nullptr) return nullptr;
  if (std::strlen(file) >= static_cast<size_t>(BKS_MAX_PATH) ||
      std::strlen(place) >= static_cast<size_t>(BKS_MAX_PATH))
    return nullptr;
  SplitPath where = Split(place);
  SplitPath what = Split(file);
  return Put(out, MakePath(where.dir.c_str(), what.name.c_str(), what.ext.c_str())) ? out : nullptr;
}

char* bksCalculateBaseFileName(const char* path, char* out) {
  if (path == nullptr || out == nullptr || std::strlen(path) >= static_cast<size_t>(BKS_MAX_PATH))
    return nullptr;
  SplitPath parts = Split(path);
  return Put(out, parts.name + parts.ext) ? out : nullptr;
}

int bksGetFreeDiskSpace(const char* path, bksFreeDiskSpaceInfo* info) {
  if (path == nullptr || info == nullptr) return BKS_NOT_FOUND;
  // Asks about the containing directory, so the file itself need not exist.
  std::string place = DirectoryOf(path);
  struct statvfs disk;
  if (bksport::DiskSpace(place.c_str(), &disk) != 0)
    return Failed("bksGetFreeDiskSpace '%s' failed (%d --> %d)", place.c_str());
  // Block counts are in units of f_frsize, and widening before the multiplication keeps large
  // disks from overflowing. f_bavail leaves out blocks reserved for privileged users, which
  // f_bfree includes.
  info->freeBytesAvailable = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
  info->totalBytes = static_cast<uint64_t>(disk.f_blocks) * disk.f_frsize;
  info->totalFreeBytes = static_cast<uint64_t>(disk.f_bfree) * disk.f_frsize;
  return 0;
}

ZrFileEnumerator::~ZrFileEnumerator() = default;

// Hands each name to HandleEntry without filtering. A negative answer ends the walk and becomes
// the result, and the listing is closed on that way out too; other answers are dropped.
int ZrFileEnumerator::Enumerate(const char* directory) {
  if (directory == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (!bksisdir(directory)) return BKS_NOT_DIRECTORY;
  DIR* listing = bksport::OpenDirectory(directory);
  if (listing == nullptr) return 0;
  int result = 0;
  while (struct dirent* entry = bksport::ReadDirectory(listing)) {
    int answer = HandleEntry(entry->d_name);
    if (answer < 0) {
      result = answer;
      break;
    }
  }
  bksport::CloseDirectory(listing);
  return result;
}
