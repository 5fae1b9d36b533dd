// The service table of winhost: a service's program runs as a daemon in a
// session of its own, its process id kept in the service's file while it
// runs; stop sends SIGTERM and waits for the end. No system service manager
// is involved.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "port/hostport.h"

namespace winhost {
namespace {

const int kStopWaitMs = 10000;
const int kStopPollMs = 10;
const uint32_t kStopWaitHint = 10000;

struct Service : ServiceDefinition {
  std::string file;
};

bool Directory(std::string& directory) { return SettingDirectory("ZRSERVICES", "/.zarn/services", directory); }

bool AcceptableName(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.size() > 200) return false;
  for (char c : name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

// Reads a service's file; it must be the user's own and writable by nobody
// else, since it names a program to run.
bool Load(const std::string& name, Service& service) {
  std::string directory;
  if (!AcceptableName(name) || !Directory(directory)) return false;
  service.file = directory + "/" + name + ".service";
  struct stat info {};
  if (stat(service.file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
      (info.st_mode & 022) != 0)
    return false;
  std::ifstream in(service.file);
  std::stringstream text;
  text << in.rdbuf();
  return ParseServiceDefinition(text.str(), service) && service.name == name;
}

bool Save(const Service& service) {
  std::string temporary = service.file + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  std::string text = FormatServiceDefinition(service);
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  written = fsync(fd) == 0 && written;
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), service.file.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Alive and not a zombie.
bool Alive(pid_t pid) {
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

// Runs the program as a daemon: its own session, standard input from
// /dev/null, output to the service's log. The process id of the daemon, or
// 0 when it could not be started.
pid_t Spawn(const Service& service) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return 0;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(service.program.c_str()));
  for (const std::string& argument : service.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::string log = service.file.substr(0, service.file.size() - 8) + ".log";
  pid_t first = fork();
  if (first < 0) {
    close(report[0]);
    close(report[1]);
    return 0;
  }
  if (first == 0) {
    setsid();
    pid_t daemon = fork();
    if (daemon != 0) {
      int32_t id = daemon;
      ssize_t put = ::write(report[1], &id, sizeof id);
      _exit(put == sizeof id ? 0 : 1);
    }
    int in = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    signal(SIGTERM, SIG_DFL);
    execv(argv[0], argv.data());
    int32_t failed = errno;
    ssize_t put = ::write(report[1], &failed, sizeof failed);
    (void)put;
    _exit(127);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  int32_t words[2] = {0, 0};
  size_t got = 0;
  for (;;) {
    ssize_t n = ::read(report[0], reinterpret_cast<char*>(words) + got, sizeof words - got);
    if (n > 0) got += static_cast<size_t>(n);
    else if (!(n < 0 && errno == EINTR)) break;
  }
  close(report[0]);
  // A second word is the errno of a failed exec.
  return got == sizeof words[0] ? words[0] : 0;
}

}  // namespace

bool ParseServiceDefinition(const std::string& text, ServiceDefinition& service) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "name") service.name = value;
    else if (key == "program") service.program = value;
    else if (key == "argument") service.arguments.push_back(value);
    else if (key == "pid") {
      long pid = std::strtol(value.c_str(), nullptr, 10);
      service.pid = pid > 0 && pid <= INT32_MAX ? static_cast<int32_t>(pid) : 0;
    }
  }
  return !service.name.empty() && !service.program.empty() && service.program[0] == '/';
}

std::string FormatServiceDefinition(const ServiceDefinition& service) {
  std::ostringstream out;
  out << "name=" << service.name << "\nprogram=" << service.program << "\n";
  for (const std::string& argument : service.arguments) out << "argument=" << argument << "\n";
  if (service.pid > 0) out << "pid=" << service.pid << "\n";
  return out.str();
}

bool ServiceStart(const std::string& name) {
  Service service;
  if (!Load(name, service) || Alive(service.pid)) return false;
  service.pid = Spawn(service);
  return service.pid > 0 && Save(service);
}

bool ServiceStop(const std::string& name) {
  Service service;
  if (!Load(name, service) || !Alive(service.pid)) return false;
  if (kill(service.pid, SIGTERM) != 0) return false;
  for (int waited = 0; waited < kStopWaitMs && Alive(service.pid); waited += kStopPollMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
  if (Alive(service.pid)) return true;  // stop pending; the status tells
  service.pid = 0;
  return Save(service);
}

bool ServiceQuery(const std::string& name, ServiceStatus& status) {
  Service service;
  if (!Load(name, service)) return false;
  bool alive = Alive(service.pid);
  status = {alive ? ServiceState::kRunning : ServiceState::kStopped, 0, 0};
  return true;
}

}  // namespace winhost
