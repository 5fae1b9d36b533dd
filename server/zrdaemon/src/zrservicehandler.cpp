// The service handler over the file-backed service layer: registration
// with its events, the state query, the control table, the service entry
// that runs the application, the suspension of its thread while paused,
// and the console events of a service (SIGTERM and SIGHUP through a
// self-pipe to a watcher thread).
#include "zrservicehandler.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "port/zrservicetable.h"
#include "zrsyslog.h"

namespace {

// An event to the system log and, for the service's own log, to standard
// error.
void Event(int id, const std::string& text) {
  ZrSystemLog()->Log(id, "%s", text.c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

std::string Format(const char* format, const std::string& name) {
  char text[1024];
  std::snprintf(text, sizeof text, format, name.c_str());
  return text;
}

// ---- Suspending the service's thread while it is paused. A signal to
// the thread parks it in its handler, which waits on a pipe (read is safe
// in a signal handler) until the resume writes to it; a resume written
// before the handler reads is never lost, since the handler tests the
// wish first and a byte left over only makes it test again. The signal is
// clear of SIGRTMIN + 3 (the stack tracer) and of the signals a JVM or the
// C library use.
std::atomic<bool> suspendWanted{false};
std::atomic<bool> parked{false};
int wakePipe[2] = {-1, -1};

int SuspendSignal() { return SIGRTMIN + 4; }

void OnSuspend(int) {
  const int saved = errno;
  parked.store(true);
  while (suspendWanted.load()) {
    char byte = 0;
    if (read(wakePipe[0], &byte, 1) < 0 && errno != EINTR) break;
  }
  parked.store(false);
  errno = saved;
}

bool InstallSuspension() {
  static const bool installed = [] {
    if (pipe2(wakePipe, O_CLOEXEC) != 0) return false;
    // A full pipe already wakes the handler: the resume never blocks.
    fcntl(wakePipe[1], F_SETFL, fcntl(wakePipe[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = OnSuspend;
    sigemptyset(&action.sa_mask);
    return sigaction(SuspendSignal(), &action, nullptr) == 0;
  }();
  return installed;
}

// Waits (bounded) until the thread is parked or (`value` false) has left
// its handler.
bool AwaitParked(bool value) {
  for (int i = 0; i < 5000; ++i) {
    if (parked.load() == value) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return parked.load() == value;
}

void ResumeThread(pthread_t) {
  suspendWanted.store(false);
  const char byte = 1;
  while (write(wakePipe[1], &byte, 1) < 0 && errno == EINTR) {
  }
  AwaitParked(false);
}

// Suspends the thread and waits (bounded) until it is parked. A thread
// that does not park in that time is let go again, and the suspension
// counts as failed: it is never reported for a thread that still runs.
bool SuspendThread(pthread_t thread) {
  if (!InstallSuspension()) return false;
  suspendWanted.store(true);
  if (pthread_kill(thread, SuspendSignal()) != 0) {
    suspendWanted.store(false);
    return false;
  }
  if (AwaitParked(true)) return true;
  ResumeThread(thread);
  return false;
}

// ---- Console events of the service: SIGTERM (shut-down) and SIGHUP
// (close) through a self-pipe to a watcher thread.
int eventPipe[2] = {-1, -1};
ZrServiceHandler* eventTarget = nullptr;
struct sigaction previousTerm {}, previousHup {};

void OnSignal(int signal) {
  const int saved = errno;
  const char event = static_cast<char>(signal == SIGTERM ? ZrServiceHandler::kShutdownEvent : ZrServiceHandler::kClose);
  (void)!::write(eventPipe[1], &event, 1);
  errno = saved;
}

void* WatchEvents(void*) {
  char event = 0;
  while (::read(eventPipe[0], &event, 1) == 1) {
    if (event == 0) break;
    if (eventTarget != nullptr) eventTarget->OnConsoleControl(event);
  }
  return nullptr;
}

pthread_t watcher;

bool InstallEvents(ZrServiceHandler* target) {
  if (::pipe2(eventPipe, O_CLOEXEC) != 0) return false;
  eventTarget = target;
  if (pthread_create(&watcher, nullptr, WatchEvents, nullptr) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, &previousTerm);
  sigaction(SIGHUP, &action, &previousHup);
  return true;
}

void RemoveEvents() {
  sigaction(SIGTERM, &previousTerm, nullptr);
  sigaction(SIGHUP, &previousHup, nullptr);
  const char end = 0;
  (void)!::write(eventPipe[1], &end, 1);
  pthread_join(watcher, nullptr);
  ::close(eventPipe[0]);
  ::close(eventPipe[1]);
  eventPipe[0] = eventPipe[1] = -1;
  eventTarget = nullptr;
}

}  // namespace

ZrServiceHandler::~ZrServiceHandler() = default;

ZrServiceHandler& ZrGetServiceHandler() {
  static ZrServiceHandler handler;
  return handler;
}

void ZrServiceHandler::SetServiceName(const char* name) { name_ = name != nullptr ? name : ""; }

int ZrServiceHandler::QueryState() {
  std::string dir;
  if (!zrservices::TableDirectory(dir)) return zrservices::kNoTable;
  zrservices::ServiceRecord record;
  if (zrservices::Query(name_, record) != 0) return 1;
  return (record.type & 0x100) != 0 ? 6 : 2;
}

int ZrServiceHandler::Register(const std::vector<std::string>& commandLine, unsigned typeFlags) {
  zrservices::ServiceRecord record;
  record.name = name_;
  if (!commandLine.empty()) record.program = commandLine.front();
  record.arguments.assign(commandLine.begin() + (commandLine.empty() ? 0 : 1), commandLine.end());
  record.type = typeFlags | 0x10;
  const int result = commandLine.empty() ? zrservices::kInvalidName : zrservices::Create(record);
  if (result == 0) {
    Event(5, Format("Service '%s' registered.", name_));
  } else {
    char text[1024];
    std::snprintf(text, sizeof text, "Registering service '%s' failed.\n%s (%lu).", name_.c_str(),
                  ErrorText(name_.c_str(), result).c_str(), static_cast<unsigned long>(static_cast<uint32_t>(result)));
    Event(4, text);
  }
  return result;
}

int ZrServiceHandler::Deregister() {
  const int result = zrservices::Remove(name_);
  if (result == 0) {
    Event(6, Format("Service '%s' deregistered.", name_));
  } else {
    char text[1024];
    std::snprintf(text, sizeof text, "Deregistering service '%s' failed.\n%s (%lu).", name_.c_str(),
                  ErrorText(name_.c_str(), result).c_str(), static_cast<unsigned long>(static_cast<uint32_t>(result)));
    Event(4, text);
  }
  return result;
}

int ZrServiceHandler::ToggleInteractive() {
  zrservices::ServiceRecord record;
  const int found = zrservices::Query(name_, record);
  if (found != 0) return found;
  return zrservices::ChangeType(name_, 0x10 | (~record.type & 0x100));
}

int ZrServiceHandler::SetStatus(int state, int exitCode, int checkPoint, int waitHint) {
  status_.state = state;
  status_.accepted = state == kStartPending ? 0 : 7;
  status_.exitCode = exitCode;
  status_.checkPoint = checkPoint;
  status_.waitHint = waitHint;
  return 0;
}

std::string ZrServiceHandler::ErrorText(const char* service, int result) {
  const std::string name = service != nullptr ? service : "";
  switch (result) {
    case 2: return Format("Allow Service '%s' to interact with desktop.\r\n", name);
    case 6: return Format("Disallow Service '%s' to interact with desktop.\r\n", name);
    case 52:
    case 1073: return Format("Service '%s' already installed.\r\n", name);
    case 123:
    case 1060: return Format("Service '%s' was not installed.\r\n", name);
    case 1072: return "The service entry was marked for deletion;\r\n you have to shut down the server first.\r\n";
    case -3: return "Access to the services database denied. \r\n";
    case -1: return "Services only available on Windows NT\r\n";
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "Servicemethod failed with %d.\r\n", result);
      return text;
    }
  }
}

int ZrServiceHandler::StartDispatcher(Application application) {
  const char* started = std::getenv(zrservices::kServiceNameVariable);
  if (started == nullptr || name_ != started) return zrservices::kNotStartedByManager;
  ::unsetenv(zrservices::kServiceNameVariable);
  ServiceMain(application);
  return 0;
}

bool ZrServiceHandler::WatchConsoleEvents() { return InstallEvents(this); }

void ZrServiceHandler::StopConsoleEvents() { RemoveEvents(); }

int ZrServiceHandler::ServiceMain(Application application) {
  const bool events = WatchConsoleEvents();
  status_.type = 0x110;
  SetStatus(kStartPending, 0, 1, 3000);
  SetStatus(kRunning, 0, 0, 0);
  Event(2, "Service started");
  if ((QueryState() & 4) == 0) ZrMessage()->Enable(0);
  kept_ = pthread_self();
  hasKept_ = true;
  const int result = application(true);
  hasKept_ = false;
  SetStatus(kStopped, result, 0, 0);
  zrservices::ClearProcess(name_);
  if (events) StopConsoleEvents();
  return result;
}

// The controls of the layer, as the manager would send them.
void ZrServiceHandler::OnControl(int control) {
  switch (control) {
    case kStop:
      // A paused service's thread runs again to end.
      if (suspended_) ResumeThread(kept_);
      suspended_ = false;
      SetStatus(kStopPending, 0, 1, 30000);
      Tell(&ZrServiceEvents::OnStop);
      Event(2, "Service stopped.");
      return;
    case kPause:
      // A pause while paused keeps the service paused: reporting it running
      // again would leave its thread suspended with no continue to resume it.
      if (status_.state == kPaused) {
        SetStatus(kPaused, 0, 0, 0);
        return;
      }
      if (status_.state != kRunning) {
        SetStatus(kRunning, 0, 0, 0);
        return;
      }
      if (hasKept_ && !pthread_equal(kept_, pthread_self())) suspended_ = SuspendThread(kept_);
      Event(2, "Service paused.");
      SetStatus(kPaused, 0, 0, 0);
      return;
    case kContinue:
      if (status_.state == kPaused) {
        if (suspended_) ResumeThread(kept_);
        suspended_ = false;
        Event(2, "Service continued.");
      }
      SetStatus(kRunning, 0, 0, 0);
      return;
    case kInterrogate:
      SetStatus(kRunning, 0, 0, 0);
      return;
    case kShutdown:
      if (suspended_) ResumeThread(kept_);
      suspended_ = false;
      SetStatus(kStopPending, 0, 1, 20000);
      Tell(&ZrServiceEvents::OnShutdown);
      Event(2, "Service shut down.");
      return;
    default:
      Event(2, "Service: unknown control code.");
      SetStatus(kRunning, 0, 0, 0);
      return;
  }
}

int ZrServiceHandler::OnConsoleControl(int event) {
  if (event == kClose) Tell(&ZrServiceEvents::OnStop);
  else if (event == kLogoff) Tell(&ZrServiceEvents::OnLogoff);
  else if (event == kShutdownEvent) Tell(&ZrServiceEvents::OnShutdown);
  return 1;
}

void ZrServiceHandler::SetEventsReceiver(ZrServiceEvents* receiver) {
  std::lock_guard<std::mutex> held(receiverLock_);
  receiver_ = receiver;
  if (receiver_ == nullptr || pending_ == nullptr) return;
  void (ZrServiceEvents::*event)() = pending_;
  pending_ = nullptr;
  (receiver_->*event)();
}

// Without a receiver a stop or shut-down is kept, the first one only: the
// service would otherwise run on after it.
void ZrServiceHandler::Tell(void (ZrServiceEvents::*event)()) {
  std::lock_guard<std::mutex> held(receiverLock_);
  if (receiver_ != nullptr) (receiver_->*event)();
  else if (pending_ == nullptr && event != &ZrServiceEvents::OnLogoff) pending_ = event;
}
