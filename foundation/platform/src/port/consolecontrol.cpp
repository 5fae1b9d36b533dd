// Console control events on Linux: the SIGINT handler only writes a byte to
// a self-pipe; a watcher thread reads it and runs the system's handler
// outside signal context, then applies the disposition found at
// installation when the handler did not take the event.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "platformport.h"

namespace zrplatform {

namespace {

std::once_flag installing;
bool installed = false;
int pipeEnds[2] = {-1, -1};
ConsoleHandler consoleHandler = nullptr;
struct sigaction previous {};  // the disposition found at installation

void OnInterrupt(int) {
  int saved = errno;
  char byte = 0;
  // A full pipe already holds a wake-up: the byte may be dropped.
  (void)!write(pipeEnds[1], &byte, 1);
  errno = saved;
}

// Reads what is waiting without blocking.
void Drain() {
  char bytes[64];
  int flags = fcntl(pipeEnds[0], F_GETFL);
  fcntl(pipeEnds[0], F_SETFL, flags | O_NONBLOCK);
  while (read(pipeEnds[0], bytes, sizeof bytes) > 0) {
  }
  fcntl(pipeEnds[0], F_SETFL, flags);
}

// Nobody took the event: what the process would have done without us.
void ApplyPrevious() {
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) {
      siginfo_t info{};
      info.si_signo = SIGINT;
      info.si_code = SI_USER;
      info.si_pid = getpid();
      previous.sa_sigaction(SIGINT, &info, nullptr);
    }
    return;
  }
  if (previous.sa_handler == SIG_IGN) return;
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != nullptr) {
    previous.sa_handler(SIGINT);
    return;
  }
  // The default: the process ends by SIGINT.
  signal(SIGINT, SIG_DFL);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
  raise(SIGINT);
}

void* Watch(void*) {
  for (;;) {
    char byte = 0;
    ssize_t got = read(pipeEnds[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return nullptr;
    Drain();  // interrupts that came together make one round
    int handled = consoleHandler(kCtrlC);
    Drain();  // interrupts during the round count as handled
    if (handled == 0) ApplyPrevious();
  }
}

void Install() {
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return;
  fcntl(pipeEnds[1], F_SETFL, fcntl(pipeEnds[1], F_GETFL) | O_NONBLOCK);
  pthread_attr_t attributes;
  pthread_t watcher;
  bool started = pthread_attr_init(&attributes) == 0;
  if (started) {
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    started = pthread_create(&watcher, &attributes, Watch, nullptr) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
    return;
  }
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  installed = sigaction(SIGINT, &action, &previous) == 0;
}

}  // namespace

bool InstallConsoleHandler(ConsoleHandler handler) {
  std::call_once(installing, [handler] {
    consoleHandler = handler;
    Install();
  });
  return installed;
}

}  // namespace zrplatform
