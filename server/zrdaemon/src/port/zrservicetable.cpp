// The file-backed service table: records written through a temporary file
// and a rename, the daemon start with a double fork, stop by SIGTERM.
#include "zrservicetable.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <chrono>
#include <unistd.h>

namespace zrservices {

// Keeps one small text file per service and turns calls on a service into changes of that file,
// signals and forks. A call checks the name, builds the path, reads the record, acts, and writes
// the whole record back. The pid is the state the calls share: Start stores it, Query hides it
// when the process is gone, Stop and ClearProcess take it out.
const char kServiceNameVariable[] = "ZRSERVICENAME";

namespace {

bool MakeDirectory(const std::string& path) {
  // An existing directory is accepted with the mode it has. Only the last part of the path is
  // made, so a missing parent gives false.
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  struct stat info;
  return errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A name that can be a file name of the table, and values on one line.
bool ValidName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 256) return false;
  for (char c : name) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and so as
    // control characters.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// A line break inside a value would come back as a line of its own: the argument "a\npid=5" would
// be read as argument "a" and pid 5.
bool OneLine(const std::string& value) { return value.find_first_of("\r\n", 0) == std::string::npos; }

bool RecordPath(const std::string& name, std::string& out) {
  std::string dir;
  // False has two causes here, so Create and Query test ValidName themselves first and can tell
  // kInvalidName from kNoTable.
  if (!ValidName(name) || !TableDirectory(dir)) return false;
  out = dir + "/" + name + ".service";
  return true;
}

int Write(const std::string& path, const ServiceRecord& record) {
  std::string data;
  if (!FormatRecord(record, data)) return kInvalidName;
  const std::string temporary = path + ".tmp";
  // A leftover temporary file is overwritten, a symbolic link in its place is refused. Mode 0600
  // is what Read demands of a record.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) return kNoTable;
  const bool written = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  // The data must be on disk before the rename, else a crash could leave the record's name on an
  // incomplete file.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  // A short write counts as a failure too. In each of these cases the old record stays as it was.
  if (!written || !synced || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return kNoTable;
  }
  return 0;
}

// A record names a program to run: only a file of the user's own that
// nobody else may change is taken.
bool Read(const std::string& path, ServiceRecord& record) {
  struct stat info;
  // lstat does not follow a link, so a link fails the test for a regular file. Of the modes, 0600
  // & 077 is 0 and passes, 0644 & 077 is 044 and is refused.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    return false;
  }
  std::ifstream file(path);
  if (!file) return false;
  std::stringstream text;
  text << file.rdbuf();
  ParseRecord(text.str(), record);
  return true;
}

}  // namespace

bool FormatRecord(const ServiceRecord& record, std::string& out) {
  if (!OneLine(record.name) || !OneLine(record.program)) return false;
  std::ostringstream text;
  text << "name=" << record.name << "\nprogram=" << record.program << "\n";
  for (const std::string& argument : record.arguments) {
    if (!OneLine(argument)) return false;
    text << "argument=" << argument << "\n";
  }
  text << "type=" << record.type << "\n";
  if (record.pid > 0) text << "pid=" << record.pid << "\n";
  if (record.pid > 0 && record.started > 0) text << "started=" << record.started << "\n";
  out = text.str();
  return true;
}

void ParseRecord(const std::string& text, ServiceRecord& record) {
  record = ServiceRecord();
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "name") record.name = value;
    else if (key == "program") record.program = value;
    else if (key == "argument") record.arguments.push_back(value);
    else if (key == "type") record.type = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    else if (key == "pid") {
      const long pid = std::strtol(value.c_str(), nullptr, 10);
      record.pid = pid > 0 && pid <= 0x3FFFFFFF ? static_cast<pid_t>(pid) : 0;
    } else if (key == "started") {
      record.started = std::strtoull(value.c_str(), nullptr, 10);
    }
  }
}

namespace {

// The fields of /proc/<pid>/stat after the command name: the state first.
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  std::vector<std::string> fields;
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The start time in clock ticks since boot (field 22), 0 when unknown.
unsigned long long StartOf(const std::vector<std::string>& fields) {
  return fields.size() > 19 ? std::strtoull(fields[19].c_str(), nullptr, 10) : 0;
}

unsigned long long StartTime(pid_t pid) { return StartOf(StatFields(pid)); }

// The recorded process lives, is no zombie and, when its start time was
// recorded, is the process of that start.
bool Alive(pid_t pid, unsigned long long started) {
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) return false;
  const std::vector<std::string> fields = StatFields(pid);
  if (fields.empty()) return true;
  if (fields[0] == "Z") return false;
  return started == 0 || StartOf(fields) == started;
}

}  // namespace

bool TableDirectory(std::string& out) {
  const char* named = std::getenv("ZRSERVICES");
  if (named != nullptr && *named != '\0') {
    out = named;
    return MakeDirectory(out);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return false;
  const std::string zarn = std::string(home) + "/.zarn";
  if (!MakeDirectory(zarn)) return false;
  out = zarn + "/services";
  return MakeDirectory(out);
}

int Create(const ServiceRecord& record) {
  std::string path;
  if (!ValidName(record.name)) return kInvalidName;
  if (!RecordPath(record.name, path)) return kNoTable;
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0) return kAlreadyExists;
  ServiceRecord stored = record;
  stored.pid = 0;
  return Write(path, stored);
}

int Query(const std::string& name, ServiceRecord& record) {
  std::string path;
  if (!ValidName(name)) return kInvalidName;
  if (!RecordPath(name, path)) return kNoTable;
  if (!Read(path, record)) return kNotInstalled;
  if (record.pid > 0 && !Alive(record.pid, record.started)) {
    record.pid = 0;
    record.started = 0;
  }
  return 0;
}

int Remove(const std::string& name) {
  ServiceRecord record;
  const int found = Query(name, record);
  if (found != 0) return found;
  if (record.pid > 0) return kMarkedForDelete;
  std::string path;
  RecordPath(name, path);
  return ::unlink(path.c_str()) == 0 ? 0 : kNoTable;
}

int ChangeType(const std::string& name, unsigned type) {
  ServiceRecord record;
  const int found = Query(name, record);
  if (found != 0) return found;
  record.type = type;
  std::string path;
  RecordPath(name, path);
  return Write(path, record);
}

namespace {

// The service's code for a program that could not be run.
int ExecFailure(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return 2;  // file not found
    case EACCES:
    case EPERM: return 5;  // access denied
    case ENOEXEC: return 193;  // not a valid program
    default: return kNoTable;
  }
}

// Reads all of `size` bytes unless the pipe ends first.
bool ReadAll(int fd, void* data, size_t size) {
  char* to = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, to, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The daemon sends its process id and, when the program cannot be run, the
// error of the exec; the channel closes on a successful exec, so a start is
// reported only for a program that runs.
int Start(const std::string& name) {
  ServiceRecord record;
  const int found = Query(name, record);
  if (found != 0) return found;
  if (record.pid > 0) return 1056;  // already running
  std::string dir;
  TableDirectory(dir);
  const std::string log = dir + "/" + name + ".log";
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return kNoTable;
  const pid_t first = ::fork();
  if (first < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return kNoTable;
  }
  if (first == 0) {
    ::close(channel[0]);
    ::setsid();
    if (::fork() != 0) _exit(0);
    const pid_t self = ::getpid();
    (void)!::write(channel[1], &self, sizeof self);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::setenv(kServiceNameVariable, name.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(record.program.c_str()));
    for (std::string& argument : record.arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(record.program.c_str(), argv.data());
    const int error = errno;
    (void)!::write(channel[1], &error, sizeof error);
    _exit(127);
  }
  ::close(channel[1]);
  pid_t daemon = 0;
  int error = 0;
  const bool got = ReadAll(channel[0], &daemon, sizeof daemon);
  const bool failed = got && ReadAll(channel[0], &error, sizeof error);
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  if (!got || daemon <= 0) return kNoTable;
  if (failed) return ExecFailure(error);
  record.pid = daemon;
  record.started = StartTime(daemon);
  std::string path;
  RecordPath(name, path);
  return Write(path, record);
}

int Stop(const std::string& name) {
  ServiceRecord record;
  const int found = Query(name, record);
  if (found != 0) return found;
  if (record.pid <= 0) return kNotRunning;
  ::kill(record.pid, SIGTERM);
  // The service's wait hint: 30 seconds.
  for (int i = 0; i < 3000 && Alive(record.pid, record.started); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (Alive(record.pid, record.started)) return 1053;  // did not respond in time
  return ClearProcess(name);
}

int ClearProcess(const std::string& name) {
  std::string path;
  ServiceRecord record;
  if (!RecordPath(name, path)) return kNoTable;
  if (!Read(path, record)) return kNotInstalled;
  record.pid = 0;
  record.started = 0;
  return Write(path, record);
}

}  // namespace zrservices
