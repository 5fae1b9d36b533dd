// winhost's copy of the file-backed registry: keys are directories, values
// small files found by a scan that compares names without case. It serves
// the registry natives only; the format is the database system's.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "port/hostport.h"

namespace winhost {
namespace {

// Maps registry keys to directories and values to small files, and reads or replaces one value at
// a time. RegistryKey turns a hive and a backslash path into a directory, which the caller then
// passes to RegistryQuery or RegistrySet as the key. All three look names up through Find, so a
// name matches whatever its case while the spelling on disk is kept. A value file holds a
// four-byte little-endian type followed by the raw data.
const char kValueSuffix[] = "..value";
const size_t kMaxName = 255;

// Folds ASCII letters only, so bytes of accented UTF-8 letters must match exactly and the result
// does not depend on the locale.
std::string Folded(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Refusing ".." keeps names inside their key and apart from the value suffix and the temporary
// files, which both contain it. The suffix counts 8 with its terminator, so a name may have at
// most 247 bytes. An empty name passes and is stored as "..value".
bool Acceptable(const std::string& name) {
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
         name.find("..") == std::string::npos && name.size() + sizeof kValueSuffix <= kMaxName;
}

bool Root(std::string& root) { return SettingDirectory("ZRREGISTRY", "/.zarn/registry", root); }

// The entry of `directory` equal to `name` without case.
bool Find(const std::string& directory, const std::string& name, bool wantDirectory, std::string& found) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return false;
  std::string wanted = Folded(name);
  bool hit = false;
  while (dirent* entry = readdir(dir)) {
    if (Folded(entry->d_name) != wanted) continue;
    struct stat info {};
    if (stat((directory + "/" + entry->d_name).c_str(), &info) != 0) continue;
    if (wantDirectory ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode)) {
      // When several entries differ only in case, the smallest by byte order wins, so the choice
      // does not depend on the order readdir gives.
      if (!hit || entry->d_name < found) found = entry->d_name;
      hit = true;
    }
  }
  closedir(dir);
  return hit;
}

bool MakeDirectories(const std::string& directory) {
  struct stat info {};
  if (stat(directory.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  size_t slash = directory.find_last_of('/');
  // Parents are made first by recursion; slash > 0 ends it below the root directory.
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(directory.substr(0, slash))) return false;
  // EEXIST counts as success because another process may create the directory after the stat
  // above.
  return mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

bool SettingDirectory(const char* variable, const char* homeSuffix, std::string& directory) {
  const char* configured = std::getenv(variable);
  if (configured != nullptr && configured[0] != 0) {
    directory = configured;
    return true;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == 0) return false;
  directory = std::string(home) + homeSuffix;
  return true;
}

const char* HiveName(int hive) {
  switch (hive) {
    case 1: return "HKEY_CURRENT_USER";
    case 2: return "HKEY_CLASSES_ROOT";
    case 3: return "HKEY_USERS";
    case 4: return "HKEY_PERFORMANCE_DATA";
    case 5: return "HKEY_CURRENT_CONFIG";
    case 6: return "HKEY_DYN_DATA";
  }
  // Hive 0 and unknown numbers end here.
  return "HKEY_LOCAL_MACHINE";
}

bool RegistryKey(int hive, const std::string& path, bool create, std::string& directory) {
  if (!Root(directory)) return false;
  directory += std::string("/") + HiveName(hive);
  if (create ? !MakeDirectories(directory) : access(directory.c_str(), X_OK) != 0) return false;
  size_t begin = 0;
  // An empty path skips the loop and names the hive itself. A leading, doubled or trailing
  // backslash yields an empty component and fails.
  while (begin <= path.size() && !path.empty()) {
    size_t end = path.find('\\', begin);
    std::string name = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (name.empty() || name == "." || !Acceptable(name)) return false;
    std::string found;
    if (!Find(directory, name, true, found)) {
      if (!create || (mkdir((directory + "/" + name).c_str(), 0700) != 0 && errno != EEXIST)) return false;
      // Searching again picks up the spelling on disk, and fails if EEXIST came from something
      // that is not a directory.
      if (!Find(directory, name, true, found)) return false;
    }
    directory += "/" + found;
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return true;
}

bool RegistryQuery(const std::string& key, const std::string& name, uint32_t& type, std::string& data) {
  std::string file;
  if (!Acceptable(name) || !Find(key, name + kValueSuffix, false, file)) return false;
  int fd = open((key + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string contents;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
    if (got > 0) contents.append(buffer, static_cast<size_t>(got));
  close(fd);
  if (got < 0 || contents.size() < 4) return false;
  // The top byte is widened before the shift, since shifting it as an int could reach the sign
  // bit.
  type = static_cast<uint32_t>(static_cast<uint8_t>(contents[0]) | static_cast<uint8_t>(contents[1]) << 8 |
                               static_cast<uint8_t>(contents[2]) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(contents[3])) << 24);
  data = contents.substr(4);
  return true;
}

bool RegistrySet(const std::string& key, const std::string& name, uint32_t type, const std::string& data) {
  if (!Acceptable(name)) return false;
  std::string file;
  // An existing file keeps its spelling: writing "PATH" over "Path..value" replaces that file
  // instead of adding a second match.
  if (!Find(key, name + kValueSuffix, false, file)) file = name + kValueSuffix;
  // The temporary file lies in the key's own directory so that rename stays on one file system and
  // replaces the old value in one step.
  std::string temporary = key + "/..tmp.XXXXXX";
  int fd = mkstemp(temporary.data());  // made 0600
  if (fd < 0) return false;
  std::string contents = {static_cast<char>(type), static_cast<char>(type >> 8), static_cast<char>(type >> 16),
                          static_cast<char>(type >> 24)};
  contents += data;
  bool written = true;
  for (size_t at = 0; written && at < contents.size();) {
    ssize_t put = ::write(fd, contents.data() + at, contents.size() - at);
    if (put > 0) at += static_cast<size_t>(put);
    else written = put < 0 && errno == EINTR;
  }
  // fsync and close stand left of && so that they run even after a failed write; otherwise the
  // descriptor would leak.
  written = fsync(fd) == 0 && written;
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), (key + "/" + file).c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace winhost
