// ZrThread on pthreads: Start creates a detached thread and waits until it
// has begun; the thread attaches itself, joins its resource watcher, runs
// Init, Work and Cleanup and may delete its own object. Creator and thread
// share a start block on the heap, so neither depends on the other's frame.
// Also priorities as nice values, the processor counts and ZrSleep.
#include "zrthread.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <sched.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

#include "zrassert.h"
#include "zrcond.h"
#include "zrcrits.h"
#include "zrerrcodes.h"
#include "zrevent.h"
#include "zrport.h"
#include "zrsyslog.h"
#include "zrtextformat.h"
#include "zrtls.h"

// What creator and thread share: the owner, the started flag, and whether
// the thread has left its owner's steps (from then on it never touches the
// owner, which its creator may destroy).
struct ZrThreadStart {
  explicit ZrThreadStart(ZrThread* thread) : owner(thread) {}
  ZrThread* owner;
  std::mutex mutex;
  std::condition_variable changed;
  pthread_t thread{};  // set by the thread itself
  bool started = false;
  bool left = false;
};

namespace {

const uint32_t kObjectTraceBit = 0x800000;
const uint32_t kTrampolineTraceBit = 0x100;
// The creator tests the started flag and sleeps 0, 1, 2, ... 2684 ms in turn:
// it gives up after their sum, about an hour.
const long kStartWaitMilliseconds = 2684L * 2685L / 2;
const int kPageSize = 4096;
const int kSmallStack = 69632;
const int kMegabyte = 1048576;

bool Tracing(uint32_t bit) {
  smp_debug* debugger = GetDebugger();
  return debugger != nullptr && (static_cast<uint32_t>(debugger->flags) & bit) != 0;
}

void Send(ZrDebugEvent& event) {
  if (ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::GetDispatcher()) dispatcher->Dispatch(&event);
}

// "ZrThread::Work " and the address, for flag bit 0x800000.
void TraceObject(const char* text, const void* thread, bool lineEnd) {
  if (!Tracing(kObjectTraceBit)) return;
  ZrDebugEvent event(kObjectTraceBit);
  event << text << const_cast<void*>(thread);
  if (lineEnd) event << endl;
  Send(event);
}

// The thread entry's stages, for flag bit 0x100: "ZrThread", the address,
// ",", the name and the stage.
void TraceStage(const char* head, const void* thread, const char* name, const char* stage) {
  if (!Tracing(kTrampolineTraceBit)) return;
  ZrDebugEvent event(kTrampolineTraceBit);
  event << head << const_cast<void*>(thread) << "," << (name != nullptr ? name : "") << stage;
  Send(event);
}

void TraceResult(const void* thread, const char* name, void* result) {
  if (!Tracing(kTrampolineTraceBit)) return;
  ZrDebugEvent event(kTrampolineTraceBit);
  event << "ZrThread " << const_cast<void*>(thread) << "," << (name != nullptr ? name : "")
        << " : Trampoline, Result = " << result;
  Send(event);
}

void TraceDeleted(const void* thread) {
  if (!Tracing(kTrampolineTraceBit)) return;
  ZrDebugEvent event(kTrampolineTraceBit);
  event << "ZrThread " << const_cast<void*>(thread) << " : Trampoline, delete done";
  Send(event);
}

void ReportCreation(const char* text) {
  zrport::DebugOutput(text);
  ZrSystemLog()->Log(4, "Win32Thread: %s", text);
}

// Runs in the new thread.
void* ThreadEntry(void* handed) {
  auto* handle = static_cast<std::shared_ptr<ZrThreadStart>*>(handed);
  std::shared_ptr<ZrThreadStart> start = std::move(*handle);
  delete handle;
  ZrThread* thread = start->owner;

  ZrThreadAttach(nullptr);
  ZrResourceWatcher* watcher = thread->resourceWatcher;
  // A closed watcher refuses the count: then the end counts nothing down.
  bool counted = watcher != nullptr && watcher->IncrementCounter() >= 0;
  thread->SetThreadPriority();
  thread->SetThreadPriorityBoost();
  {
    // Running before the creator's Start returns, so that another Start
    // finds the thread running and creates nothing.
    std::lock_guard<std::mutex> guard(start->mutex);
    start->thread = pthread_self();
    thread->state = ZrThread::kRunning;
    start->started = true;
  }
  start->changed.notify_all();

  void* argument = thread->argument;
  const char* name = thread->name;
  TraceStage("ZrThread ", thread, name, " : Trampoline, Work started ...");
  thread->Init(argument);
  void* result = thread->Work(argument);
  thread->result = static_cast<int>(reinterpret_cast<intptr_t>(result));
  TraceStage("ZrThread ", thread, name, " : Trampoline, Work done");
  TraceResult(thread, name, result);
  thread->Cleanup(argument);
  TraceStage("ZrThread ", thread, name, " : Trampoline, Cleanup done");

  // The last reads of the object. Its destructor, in the creator, returns
  // only once the thread has left: after its last trace and its detach, so
  // a creator that destroys the object and then stops the runtime never
  // meets a thread still using the dispatcher or its thread record. Only
  // the resource watcher is counted down after that, as its waiters expect.
  bool deleteOnExit = thread->deleteOnExit != 0;
  thread->state = ZrThread::kFinished;
  TraceStage("ZrThread ", thread, name, " : Trampoline, Status set");
  if (deleteOnExit) {
    TraceStage("ZrThread ", thread, name, " : Trampoline, delete before...");
    delete thread;
    TraceDeleted(thread);
  }

  ZrThreadDetach(nullptr);
  TraceStage("ZrThread", thread, name, " : Trampoline, ZrThreadDetach done");
  ZrThreadPriority(ZrThreadPriorityHighest);
  {
    std::lock_guard<std::mutex> guard(start->mutex);
    start->left = true;
  }
  start->changed.notify_all();
  if (counted) watcher->DecrementCounter();
  return result;
}

}  // namespace

// ---- _Thread

_Thread::_Thread(ZrThread* thread) : owner(thread) {}
_Thread::~_Thread() = default;

int _Thread::Terminate() {
  owner->state = ZrThread::kTerminated;
  return 0;
}

int _Thread::Create(int) { return 0; }

int _Thread::Suspend() {
  owner->state = ZrThread::kSuspended;
  return 0;
}

int _Thread::Resume() {
  owner->state = ZrThread::kRunning;
  return 0;
}

int _Thread::Yield() { return 0; }
int _Thread::GetOSThreadInfo(void*, void*, void*) { return ERR_ZR_NOT_IMPLEMENTED; }

// ---- Win32Thread

Win32Thread::Win32Thread(ZrThread* thread) : _Thread(thread) {}

// Waits for a thread that still runs its owner's steps, unless it is the
// thread itself that destroys its object.
Win32Thread::~Win32Thread() {
  if (start_ == nullptr) return;
  std::unique_lock<std::mutex> lock(start_->mutex);
  if (start_->started && pthread_equal(start_->thread, pthread_self())) return;
  start_->changed.wait(lock, [this] { return start_->left; });
}

int Win32Thread::Terminate() { return ERR_ZR_NOT_IMPLEMENTED; }
int Win32Thread::Suspend() { return ERR_ZR_NOT_IMPLEMENTED; }
int Win32Thread::Resume() { return ERR_ZR_NOT_IMPLEMENTED; }

int Win32Thread::Yield() {
  sched_yield();
  return 0;
}

int32_t Win32Thread::StackSize(int stackClass) {
  if (stackClass <= 0) return 0;
  if (stackClass == 1) return kPageSize;
  if (stackClass == 2) return kSmallStack;
  int64_t size = (static_cast<int64_t>(stackClass) + kPageSize - 1) / kPageSize * kPageSize;
  if (size > 65536 && size <= kMegabyte) return kSmallStack;
  if (size > kMegabyte) return static_cast<int32_t>(size / kMegabyte * kMegabyte + kPageSize);
  return static_cast<int32_t>(size);
}

// Once the thread has begun it may finish and destroy its owner, and this
// object with it: from then on only the local copy of the block is used.
int Win32Thread::Create(int stackClass) {
  owner->state = ZrThread::kCreated;
  auto start = std::make_shared<ZrThreadStart>(owner);
  auto* handed = new std::shared_ptr<ZrThreadStart>(start);

  pthread_attr_t attributes;
  int failure = pthread_attr_init(&attributes);
  if (failure == 0) {
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // A size is what Windows commits at first, inside a reservation of at
    // least the default megabyte; a Linux stack is all there is, so it is
    // never smaller than that reservation.
    if (int32_t size = StackSize(stackClass)) {
      long least = sysconf(_SC_THREAD_STACK_MIN);
      size_t bytes = static_cast<size_t>(size);
      if (bytes < static_cast<size_t>(kMegabyte)) bytes = static_cast<size_t>(kMegabyte);
      if (least > 0 && bytes < static_cast<size_t>(least)) bytes = static_cast<size_t>(least);
      pthread_attr_setstacksize(&attributes, bytes);
    }
    start_ = start;
    status = 0;
    // The handle is stored before the thread runs; nothing of this object
    // is touched after a successful creation.
    failure = pthread_create(&handle, &attributes, ThreadEntry, handed);
    pthread_attr_destroy(&attributes);
  }
  if (failure != 0) {
    start_.reset();
    delete handed;
    error = failure;
    status = -1;
    errno = failure;
    char text[128];
    FormatCut(text, sizeof text, "Could not create a thread, error: %d (GLE:%lu)", failure,
              static_cast<unsigned long>(failure));
    owner->state = ZrThread::kFailed;
    ReportCreation(text);
    return -1;
  }

  std::unique_lock<std::mutex> lock(start->mutex);
  if (start->changed.wait_for(lock, std::chrono::milliseconds(kStartWaitMilliseconds),
                              [&start] { return start->started; }))
    return 0;
  lock.unlock();
  ReportCreation("Thread could not be started even after about 1 hour of waiting");
  return -1;
}

// ---- ZrThread

ZrThread::ZrThread(const char* threadName, const char* threadDescription, int deleteWhenDone)
    : name(threadName), description(threadDescription), deleteOnExit(deleteWhenDone) {}

ZrThread::ZrThread(const char* threadName, void* startArgument, const char* threadDescription, int deleteWhenDone)
    : ZrThread(threadName, threadDescription, deleteWhenDone) {
  Start(startArgument);
}

ZrThread::~ZrThread() { WaitForEnd(); }

// Destroying the implementation object waits for its thread.
void ZrThread::WaitForEnd() {
  int now = state.load();
  if (now == kRunning || now == kSuspended) Abort();
  if (blockingObject != nullptr) {
    blockingObject->ForceRelease();
    blockingObject = nullptr;
  }
  delete implementation_;
  implementation_ = nullptr;
}

void* ZrThread::Work(void*) {
  TraceObject("ZrThread::Work ", this, true);
  return nullptr;
}

void ZrThread::Init(void*) { TraceObject("ZrThread::Init ", this, true); }

void ZrThread::Cleanup(void*) { TraceObject("ZrThread::Cleanup ", this, true); }

// After Create the new thread may already have finished and, with delete
// on exit, destroyed this object: nothing of it is touched afterwards.
int ZrThread::Start(void* startArgument) {
  TraceObject("ZrThread::Start ", this, false);
  int now = state.load();
  if (now != kCreated && now != kFinished && now != kTerminated) return 0;
  argument = startArgument;
  delete implementation_;  // a former thread has left already
  implementation_ = new (std::nothrow) Win32Thread(this);
  if (implementation_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  if (implementation_->Create(stackClass) != 0) return ERR_ZR_THREAD_RESOURCE;
  return 0;
}

int ZrThread::Abort() {
  TraceObject("ZrThread::Abort ", this, false);
  if (implementation_ != nullptr) implementation_->Terminate();
  if (blockingObject != nullptr) {
    blockingObject->ForceRelease();
    blockingObject = nullptr;
  }
  return 0;
}

int ZrThread::Suspend() { return implementation_ != nullptr ? implementation_->Suspend() : 0; }
int ZrThread::Block(ZrSynchroObj*) { return implementation_ != nullptr ? implementation_->Suspend() : 0; }
int ZrThread::Giveup() { return implementation_ != nullptr ? implementation_->Yield() : 0; }
int ZrThread::Continue() { return implementation_ != nullptr ? implementation_->Resume() : 0; }

int ZrThread::GetOSThreadInfo(void* a, void* b, void* c) {
  return implementation_ != nullptr ? implementation_->GetOSThreadInfo(a, b, c) : -1;
}

void* ZrThread::WaitForThreadExit(int) {
  ZARN_assert("0", "src\\zrthread", 228);
  return nullptr;
}

int ZrThread::SetThreadPriority() {
  if (priority != ZrThreadPriorityNone) {
    ZrThreadPriority(static_cast<ZrThreadPriorityValue>(priority));
    priority = ZrThreadPriorityNone;
  }
  return 0;
}

int ZrThread::SetThreadPriorityBoost() { return 0; }

// ---- CmdObj

CmdObj::~CmdObj() = default;
int CmdObj::ProcessCmd(_Thread*) { return -2; }

// ---- Priorities, processors, sleeping

void ZrThreadPriority(ZrThreadPriorityValue value) {
  static const int kNice[] = {10, 5, 0, -5, -10};
  if (value < ZrThreadPriorityLowest || value > ZrThreadPriorityHighest) return;
  int saved = errno;
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNice[value - ZrThreadPriorityLowest]);
  errno = saved;  // a refusal is ignored
}

ZrThreadPriorityValue long2ZrThreadPriority(long value) {
  if (value < ZrThreadPriorityLowest || value > ZrThreadPriorityHighest) return ZrThreadPriorityNone;
  return static_cast<ZrThreadPriorityValue>(value);
}

int ZrGetNumberOfLogicalProcessors() {
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}

namespace {

bool ReadNumber(const std::string& path, long& value) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  bool read = std::fscanf(file, "%ld", &value) == 1;
  std::fclose(file);
  return read;
}

// The online processors from "0-3,6,8-9"; false when unreadable.
bool OnlineProcessors(std::set<long>& processors) {
  FILE* file = std::fopen("/sys/devices/system/cpu/online", "r");
  if (file == nullptr) return false;
  char text[4096] = "";
  bool read = std::fgets(text, sizeof text, file) != nullptr;
  std::fclose(file);
  if (!read) return false;
  for (char* at = text; *at != 0 && *at != '\n';) {
    char* end = nullptr;
    long first = std::strtol(at, &end, 10);
    if (end == at || first < 0) return false;
    long last = first;
    at = end;
    if (*at == '-') {
      last = std::strtol(at + 1, &end, 10);
      if (end == at + 1 || last < first) return false;
      at = end;
    }
    for (long cpu = first; cpu <= last; ++cpu) processors.insert(cpu);
    if (*at == ',') ++at;
  }
  return !processors.empty();
}

}  // namespace

int ZrGetNumberOfPhysicalProcessors() {
  const int kUnknown = 255;
  std::set<long> processors;
  if (!OnlineProcessors(processors)) return kUnknown;
  std::set<std::pair<long, long>> cores;
  for (long cpu : processors) {
    std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    long package = 0;
    long core = 0;
    if (!ReadNumber(topology + "physical_package_id", package) || !ReadNumber(topology + "core_id", core))
      return kUnknown;
    cores.insert({package, core});
  }
  return static_cast<int>(cores.size());
}

int ZrSleep(int seconds) {
  zrport::SleepMilliseconds(static_cast<int64_t>(seconds) * 1000);
  return 0;
}
