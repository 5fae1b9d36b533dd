// Stack traces for the deadlock report. The calling thread's frames come
// from backtrace; another thread is sent a real-time signal whose handler
// only copies its raw return addresses into its own record and posts a
// semaphore. Names are resolved by the tracing thread (dladdr, demangling).
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "zrconsole.h"
#include "zrport.h"
#include "zrtextformat.h"
#include "zrtls.h"
#include "zrtlsintern.h"

namespace {

// SIGRTMIN + 3: clear of the signals a JVM or the C library use.
const int kTraceSignalOffset = 3;
const int kAnswerWaitMilliseconds = 1000;
const size_t kSymbolSize = 512;

std::atomic<bool> walkerReady{false};

std::once_flag installing;
int installError = 0;  // errno of a failed installation, 0 when installed
sem_t answered;

std::mutex tracingOther;  // one trace of another thread at a time
int lastRequest = 0;      // under tracingOther

int TraceSignal() { return SIGRTMIN + kTraceSignalOffset; }

// Runs in the traced thread: answers only the request its record still
// wants, so a late signal of a request given up changes nothing.
void OnTraceSignal(int, siginfo_t* info, void*) {
  int saved = errno;
  if (ZrTLS* me = ZrTLSCurrent()) {
    int request = info->si_value.sival_int;
    if (request != 0 && ZrTLSAccess::TraceWanted(me).load() == request) {
      ZrTLSAccess::TraceFrameCount(me) = backtrace(ZrTLSAccess::TraceFrames(me), ZrTLSAccess::TraceFrameCapacity());
      ZrTLSAccess::TraceAnswered(me).store(request);
      sem_post(&answered);
    }
  }
  errno = saved;
}

void Install() {
  if (sem_init(&answered, 0, 0) != 0) {
    installError = errno;
    return;
  }
  struct sigaction action {};
  action.sa_sigaction = OnTraceSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(TraceSignal(), &action, nullptr) != 0) installError = errno;
}

void WritePointer(smp_io& out, uintptr_t word) {
  char text[kNumberTextSize];
  FormatPointer(text, sizeof text, reinterpret_cast<const void*>(word));
  out << text;
}

// The error line of a failed call: the call, the system's text and the
// number in pointer form, or the call and the number when the system has
// no text for it; the thread's error is reset afterwards.
void ErrorLine(smp_io& out, const char* call, int error) {
  int code = error & 0x3FFFFFFF;
  if (strerrorname_np(code) != nullptr) {
    char buffer[kSymbolSize];
    const char* message = strerror_r(code, buffer, sizeof buffer);
    out << call << ": " << message << "(";
    WritePointer(out, static_cast<uint32_t>(error));
    out << ")";
  } else {
    out << call << " Error:" << error;
  }
  out << endl;
  errno = 0;
}

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

struct LoadedModule {
  std::string image;
  uintptr_t base;
};

int CollectModule(dl_phdr_info* info, size_t, void* modules) {
  auto* list = static_cast<std::vector<LoadedModule>*>(modules);
  std::string image = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (image.empty() && list->empty()) image = zrport::ProgramPath();
  list->push_back({image, static_cast<uintptr_t>(info->dlpi_addr)});
  return 0;
}

void WriteModuleList(smp_io& out) {
  std::vector<LoadedModule> modules;
  dl_iterate_phdr(CollectModule, &modules);
  out << "List of Loaded Modules" << endl;
  for (const LoadedModule& module : modules) {
    out << "Module: " << BaseName(module.image.c_str()) << " (" << module.image.c_str() << ") ";
    WritePointer(out, module.base);
    out << endl;
  }
  out << "End of Module List" << endl;
}

// The frames of another thread, by its signal; false with errno set when the
// signal cannot be sent or no answer comes within the wait.
bool FramesOfOther(ZrTLS* thread, std::vector<void*>& frames) {
  std::lock_guard<std::mutex> guard(tracingOther);
  if (installError != 0) {
    errno = installError;
    return false;
  }
  int request = ++lastRequest;
  if (request <= 0) request = lastRequest = 1;
  ZrTLSAccess::TraceWanted(thread).store(request);

  siginfo_t info{};
  info.si_signo = TraceSignal();
  info.si_code = SI_QUEUE;
  info.si_pid = getpid();
  info.si_uid = getuid();
  info.si_value.sival_int = request;
  bool gotAnswer = false;
  int error = 0;
  if (syscall(SYS_rt_tgsigqueueinfo, getpid(), static_cast<pid_t>(thread->threadId), TraceSignal(), &info) != 0) {
    error = errno;
  } else {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kAnswerWaitMilliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(kAnswerWaitMilliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    while (!gotAnswer) {
      if (sem_clockwait(&answered, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      gotAnswer = ZrTLSAccess::TraceAnswered(thread).load() == request;
    }
  }
  if (gotAnswer) {
    void** recorded = ZrTLSAccess::TraceFrames(thread);
    frames.assign(recorded, recorded + ZrTLSAccess::TraceFrameCount(thread));
  }
  ZrTLSAccess::TraceWanted(thread).store(0);
  if (!gotAnswer) errno = error;
  return gotAnswer;
}

std::string SymbolName(const char* mangled) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  if (name.size() > kSymbolSize) name.resize(kSymbolSize);
  return name;
}

// One frame: symbol, the four parameters (passed in registers here, so 0),
// module and return address.
void WriteFrame(smp_io& out, void* address) {
  Dl_info info{};
  // The return address may lie just past its function: look up the call.
  bool found = dladdr(static_cast<char*>(address) - 1, &info) != 0;
  std::string symbol = found && info.dli_sname != nullptr ? SymbolName(info.dli_sname) : "<unknown>";
  out << symbol.c_str() << " (";
  for (int parameter = 0; parameter < 4; ++parameter) {
    if (parameter > 0) out << ", ";
    WritePointer(out, 0);
  }
  out << ") ";
  if (found && info.dli_fname != nullptr) {
    std::string module = info.dli_fname[0] != 0 ? info.dli_fname : zrport::ProgramPath();
    out << BaseName(module.c_str()) << ": ";
  } else {
    ErrorLine(out, "SymGetModuleInfo", ENXIO);
  }
  WritePointer(out, reinterpret_cast<uintptr_t>(address));
  out << endl;
}

}  // namespace

void ZrTLSPrepareStackTrace(smp_io* out) {
  if (out == nullptr) return;
  std::call_once(installing, Install);
  walkerReady.store(true);
  *out << "can stackwalk!" << endl;
  // The first backtrace loads the unwinder; later ones, in the signal
  // handler among them, then allocate nothing.
  void* first[1];
  backtrace(first, 1);
  WriteModuleList(*out);
}

void ZrTLSStackTrace(ZrTLS* thread, smp_io* out) {
  if (!walkerReady.load() || thread == nullptr || out == nullptr) return;
  std::vector<void*> frames;
  if (thread == ZrTLSCurrent()) {
    frames.resize(static_cast<size_t>(ZrTLSAccess::TraceFrameCapacity()));
    frames.resize(static_cast<size_t>(backtrace(frames.data(), static_cast<int>(frames.size()))));
  } else if (!FramesOfOther(thread, frames)) {
    ErrorLine(*out, "GetThreadContext", errno);
    return;
  }
  *out << endl << "Begin of stack trace for thread ";
  WritePointer(*out, thread->threadId);
  *out << endl;
  for (void* address : frames) {
    if (address == nullptr) break;
    WriteFrame(*out, address);
  }
  *out << "End of stack trace for thread ";
  WritePointer(*out, thread->threadId);
  *out << endl;
}

void ZrTLSTerminateStackTrace() { walkerReady.store(false); }
