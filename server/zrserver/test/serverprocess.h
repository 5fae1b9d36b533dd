// zrserver in a child process on a test's directory and free ports, for
// the tests of the server programs.
#ifndef ZR_SERVERPROCESS_H
#define ZR_SERVERPROCESS_H

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tempdir.h"
#include "freeport.h"


// zrserver in a child process with its standard streams in files.
class ServerProcess {
 public:
  ServerProcess(const TempDir& dir, std::vector<std::string> args, const char* iniFile = nullptr) : dir_(dir) {
    // The texts of an earlier start must not be taken for this one's.
    std::remove((dir / "out.txt").c_str());
    std::remove((dir / "err.txt").c_str());
    pid_ = fork();
    if (pid_ == 0) {
      unsetenv("ZRPATH");
      unsetenv("ZARNDEBUG");
      if (iniFile != nullptr) setenv("ZRINIFILE", iniFile, 1); else unsetenv("ZRINIFILE");
      const int out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      if (::chdir(dir.path().c_str()) != 0) _exit(97);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(ZRSERVER_PROGRAM));
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(ZRSERVER_PROGRAM, argv.data());
      _exit(98);
    }
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  // Waits (bounded) until the server serves or has ended.
  bool WaitReady() {
    for (int i = 0; i < 1000; ++i) {
      if (Err().find("Concurrency level is") != std::string::npos) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  int Stop(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
    return Wait();
  }
  int Wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  pid_t Pid() const { return pid_; }
  std::string Out() const { return ReadText(dir_ / "out.txt"); }
  std::string Err() const { return ReadText(dir_ / "err.txt"); }

 private:
  static std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  const TempDir& dir_;
  pid_t pid_ = -1;
  int status_ = -1;
};

#endif
