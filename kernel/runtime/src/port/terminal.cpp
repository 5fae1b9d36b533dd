// Terminal questions on POSIX: isatty for the test, termios to switch the
// echo off for one line (restored on every way out), unbuffered reads so
// that nothing beyond the line is taken from standard input.
#include "port/terminal.h"

#include <cerrno>
#include <termios.h>
#include <unistd.h>

namespace zrterm {

bool IsInteractive() { return isatty(STDIN_FILENO) == 1; }

void Write(const std::string& text) {
  int fd = isatty(STDOUT_FILENO) == 1 ? STDOUT_FILENO : STDERR_FILENO;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

namespace {

// Switches the echo of standard input off for its lifetime.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }

 private:
  termios saved_{};
  bool active_ = false;
};

bool ReadRawLine(std::string& line, size_t keep) {
  line.clear();
  bool any = false;
  for (;;) {
    char c;
    ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return any;
    any = true;
    if (c == '\n') break;
    if (line.size() < keep) line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

bool ReadLine(const std::string& prompt, std::string& line, size_t keep, bool echo) {
  if (echo) {
    Write(prompt);
    return ReadRawLine(line, keep);
  }
  bool read;
  {
    EchoOff quiet;
    Write(prompt);
    read = ReadRawLine(line, keep);
  }
  Write("\n");  // the line end the terminal did not show
  return read;
}

}  // namespace zrterm
