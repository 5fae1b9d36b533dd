// The file-backed registry: keys are directories, values small files, found
// by a scan of the key's directory that compares names without case. Values
// are replaced through a temporary file and a rename, and the directory is
// synced after each change, so a crash leaves the old or the new value.
#include "zrreglayer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zrimage.h"

namespace zrport {
namespace registry {
namespace {

// Accepted key and value names never contain "..", so a key directory, a value file and a leftover
// temporary file cannot be mistaken for one another. Value "Path" lives in "Path..value", and the
// value with the empty name in plain "..value".
const char kValueSuffix[] = "..value";
const size_t kValueSuffixLength = sizeof kValueSuffix - 1;
const char kTemporaryPattern[] = "..tmp.XXXXXX";
const size_t kMaxFileName = 255;  // also the Windows limit of a key name

const char* HiveDirectory(Hive hive) {
  switch (hive) {
    case Hive::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
  }
  return "";
}

// Folds ASCII letters only and ignores the locale; bytes of multibyte characters stay as they are,
// so names differing in the case of such letters are different names.
std::string Folded(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Name order without case; names equal but for case in byte order, so the
// order is total.
bool NameBefore(const std::string& a, const std::string& b) {
  std::string fa = Folded(a), fb = Folded(b);
  return fa != fb ? fa < fb : a < b;
}

// The length 3 puts the NUL byte into the searched set. A NUL inside a name would cut the path
// short at c_str(), a slash would lead into another directory, and a backslash is the key
// separator.
bool AcceptableName(const std::string& name) {
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
         name.find("..") == std::string::npos;
}

// "." must be refused here because it would name the key's own directory; ".." already fails in
// AcceptableName.
bool AcceptableKeyName(const std::string& name) {
  return !name.empty() && name != "." && name.size() <= kMaxFileName && AcceptableName(name);
}

// The suffix counts towards the file name limit, which leaves 255 - 7 = 248 bytes for the value's
// name.
bool AcceptableValueName(const std::string& name) {
  return name.size() + kValueSuffixLength <= kMaxFileName && AcceptableName(name);
}

bool RegistryRoot(std::string& root) {
  const char* configured = std::getenv("ZRREGISTRY");
  if (configured != nullptr && configured[0] != 0) {
    root = configured;
    return true;
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != 0) {
    root = std::string(home) + "/.zarn/registry";
    return true;
  }
  return false;
}

// An empty path yields no names and so stands for the hive itself. "A\B" gives "A" and "B", while
// "A\", "\A" and "A\\B" contain an empty name and are refused. On false, `names` holds the parts
// up to and including the bad one.
bool SplitKeyPath(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  if (path.empty()) return true;
  size_t begin = 0;
  for (;;) {
    size_t end = path.find('\\', begin);
    names.push_back(path.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (!AcceptableKeyName(names.back())) return false;
    if (end == std::string::npos) return true;
    begin = end + 1;
  }
}

// Makes new, renamed or removed entries of the directory durable. This is best effort: a failure
// is not reported, since the change itself has already happened.
void SyncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

enum class EntryKind { kKey, kValue };

bool IsKind(const std::string& directory, const char* name, EntryKind kind) {
  std::string entry = name;
  bool valueName = entry.size() >= kValueSuffixLength &&
                   entry.compare(entry.size() - kValueSuffixLength, kValueSuffixLength,
                                 kValueSuffix) == 0;
  if (kind == EntryKind::kKey
          ? !AcceptableKeyName(entry)
          : !valueName || !AcceptableName(entry.substr(0, entry.size() - kValueSuffixLength)))
    return false;
  // An entry that vanished after readdir saw it fails here and is simply left out. stat follows
  // symbolic links, so a link to a directory counts as a key.
  struct stat info {};
  if (stat((directory + "/" + entry).c_str(), &info) != 0) return false;
  return kind == EntryKind::kKey ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
}

// The file names of one kind in `directory`, in name order without case.
Status Scan(const std::string& directory, EntryKind kind, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return errno == ENOENT || errno == ENOTDIR ? Status::kNotFound : Status::kFailed;
  while (dirent* entry = readdir(dir)) {
    if (IsKind(directory, entry->d_name, kind)) names.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end(), NameBefore);
  return Status::kOk;
}

// The entry of `directory` of the given kind whose file name equals
// `fileName` without case; the first in name order if there are several.
Status Find(const std::string& directory, EntryKind kind, const std::string& fileName,
            std::string& found) {
  // Each lookup reads and sorts the whole directory, because the file system itself tells case
  // apart. `found` receives the spelling on disk, which callers must use in paths instead of the
  // name they asked for.
  std::vector<std::string> names;
  Status status = Scan(directory, kind, names);
  if (status != Status::kOk) return status;
  std::string wanted = Folded(fileName);
  for (const std::string& name : names) {
    if (Folded(name) == wanted) {
      found = name;
      return Status::kOk;
    }
  }
  return Status::kNotFound;
}

// Makes `directory` and its missing parents, each 0700.
bool MakeDirectories(const std::string& directory) {
  struct stat info {};
  if (stat(directory.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  size_t slash = directory.find_last_of('/');
  // Parents come first, since mkdir makes one level only. The recursion ends at a directory that
  // exists, at a slash in position 0 or at a relative name without a slash.
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(directory.substr(0, slash)))
    return false;
  // EEXIST is accepted because another process may have made the directory since the stat above.
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (slash != std::string::npos) SyncDirectory(slash == 0 ? "/" : directory.substr(0, slash));
  return true;
}

// Resolves a key path to its directory, one level at a time, and sets `key` only on success. With
// `create`, missing levels are made on the way, and those already made remain if a later level
// fails.
Status Walk(Hive hive, const std::string& path, bool create, Key& key) {
  std::vector<std::string> names;
  if (!SplitKeyPath(path, names)) return Status::kRefused;
  std::string directory;
  if (!RegistryRoot(directory)) return Status::kNotFound;
  directory += "/";
  directory += HiveDirectory(hive);
  if (create) {
    if (!MakeDirectories(directory)) return Status::kFailed;
  } else {
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return Status::kNotFound;
  }
  for (const std::string& name : names) {
    std::string found;
    Status status = Find(directory, EntryKind::kKey, name, found);
    if (status == Status::kNotFound && create) {
      if (mkdir((directory + "/" + name).c_str(), 0700) == 0) SyncDirectory(directory);
      else if (errno != EEXIST) return Status::kFailed;
      // Found again, also when another process made it meanwhile, in its spelling.
      status = Find(directory, EntryKind::kKey, name, found);
    }
    if (status != Status::kOk) return status;
    // The next level is searched below the spelling found, so the path "software\FOO" reaches an
    // existing "Software/Foo".
    directory += "/" + found;
  }
  key.directory = directory;
  return Status::kOk;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool ReadAll(int fd, std::string& contents) {
  contents.clear();
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    contents.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

Status OpenKey(Hive hive, const std::string& path, Key& key) {
  return Walk(hive, path, false, key);
}

Status CreateKey(Hive hive, const std::string& path, Key& key) {
  return Walk(hive, path, true, key);
}

Status QueryValue(const Key& key, const std::string& name, uint32_t& type, std::string& data) {
  if (!AcceptableValueName(name)) return Status::kRefused;
  std::string file;
  Status status = Find(key.directory, EntryKind::kValue, name + kValueSuffix, file);
  if (status != Status::kOk) return status;
  int fd = open((key.directory + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Status::kNotFound : Status::kFailed;
  std::string contents;
  bool read = ReadAll(fd, contents);
  close(fd);
  // A value file is a 4-byte type followed by the data. Exactly 4 bytes are a valid value with
  // empty data; fewer cannot hold the type. `type` and `data` are untouched on failure.
  if (!read || contents.size() < 4) return Status::kFailed;
  UnsignedLoad(&type, contents.data(), kZrFormatNative, 1);
  data = contents.substr(4);
  return Status::kOk;
}

Status SetValue(const Key& key, const std::string& name, uint32_t type, const std::string& data) {
  if (!AcceptableValueName(name)) return Status::kRefused;
  std::string file;
  Status found = Find(key.directory, EntryKind::kValue, name + kValueSuffix, file);
  // An existing value keeps its file's spelling: setting "path" while "Path..value" exists
  // replaces that file rather than adding a second one that differs only in case.
  if (found == Status::kNotFound) file = name + kValueSuffix;
  else if (found != Status::kOk) return found;

  // The temporary file lies in the key's own directory so that the rename stays within one file
  // system. mkstemp writes the final name into this string, which the rename and unlink below rely
  // on.
  std::string temporary = key.directory + "/" + kTemporaryPattern;
  int fd = mkstemp(temporary.data());  // made 0600
  if (fd < 0) return Status::kFailed;
  std::string contents(4, '\0');
  UnsignedStore(contents.data(), &type, kZrFormatNative, 1);
  contents += data;
  // The data must be on disk before the rename; otherwise a crash could leave the value's name on
  // an incomplete file.
  bool written = WriteAll(fd, contents.data(), contents.size()) && fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is released even after a failed
  // write.
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), (key.directory + "/" + file).c_str()) != 0) {
    unlink(temporary.c_str());
    return Status::kFailed;
  }
  SyncDirectory(key.directory);
  return Status::kOk;
}

Status DeleteValue(const Key& key, const std::string& name) {
  if (!AcceptableValueName(name)) return Status::kRefused;
  std::string file;
  Status status = Find(key.directory, EntryKind::kValue, name + kValueSuffix, file);
  if (status != Status::kOk) return status;
  if (unlink((key.directory + "/" + file).c_str()) != 0)
    return errno == ENOENT ? Status::kNotFound : Status::kFailed;
  SyncDirectory(key.directory);
  return Status::kOk;
}

// Removes one key with its values, but not a hive (the empty path) and not a key that still has
// subkeys.
Status DeleteKey(Hive hive, const std::string& path) {
  if (path.empty()) return Status::kRefused;
  Key key;
  Status status = OpenKey(hive, path, key);
  if (status != Status::kOk) return status;
  std::vector<std::string> subkeys;
  status = ListSubkeys(key, subkeys);
  if (status != Status::kOk) return status;
  if (!subkeys.empty()) return Status::kFailed;
  // Value files, and temporary files a crash may have left behind.
  DIR* dir = opendir(key.directory.c_str());
  if (dir == nullptr) return Status::kFailed;
  // Names are collected first and unlinked after closedir, so the directory does not change while
  // it is being read.
  std::vector<std::string> files;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (IsKind(key.directory, entry->d_name, EntryKind::kValue) ||
        name.compare(0, 6, "..tmp.") == 0) {
      files.push_back(name);
    }
  }
  closedir(dir);
  for (const std::string& file : files) unlink((key.directory + "/" + file).c_str());
  // Unlink results are not checked above because rmdir fails if anything is left, such as a
  // foreign file. The values already unlinked are gone even then.
  if (rmdir(key.directory.c_str()) != 0) return Status::kFailed;
  SyncDirectory(key.directory.substr(0, key.directory.find_last_of('/')));
  return Status::kOk;
}

Status ListSubkeys(const Key& key, std::vector<std::string>& names) {
  return Scan(key.directory, EntryKind::kKey, names);
}

Status ListValues(const Key& key, std::vector<std::string>& names) {
  Status status = Scan(key.directory, EntryKind::kValue, names);
  // Scan returns only names that end in the suffix, so the cut is always in range; after a failure
  // the list is empty. The order is that of the file names with suffix: "a b" comes before "a",
  // because a space sorts before the suffix's dot.
  for (std::string& name : names) name.erase(name.size() - kValueSuffixLength);
  return status;
}

}  // namespace registry
}  // namespace zrport
