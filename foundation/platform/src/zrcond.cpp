// Conditions on a mutex and a condition variable of the monotonic clock,
// their logics, and the resource watchers built on them. A Set wakes every
// waiter and each tests again under the mutex; a time-out counts from the
// call, however often a waiter wakes to find the test still failing.
#include "zrcond.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <sched.h>

#include "zrassert.h"
#include "zrerrcodes.h"
#include "zrevent.h"
#include "zrtextformat.h"

namespace {

const uint32_t kDiagnosticBit = 0x10000;
// As an int, a counter with this bit set is negative, and WIN32Condition::Clear tells a closed
// watcher by that sign.
const uint32_t kClosedBit = 0x80000000u;

// A failing call, as a debug event for flag bit 0x10000 when that is set.
void Diagnose(const char* text, int error, bool withNumber) {
  smp_debug* debugger = GetDebugger();
  if (debugger == nullptr || (static_cast<uint32_t>(debugger->flags) & kDiagnosticBit) == 0) return;
  ZrDebugEvent event(kDiagnosticBit);
  event << text;
  if (withNumber) event << error;
  event << endl;
  // The event lives in this stack frame, so the pointer handed over is good only until Dispatch
  // returns. Without a dispatcher the text is dropped.
  if (ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::GetDispatcher())
    dispatcher->Dispatch(&event);
}

void Diagnose(const char* text) { Diagnose(text, 0, false); }
void Diagnose(const char* text, int error) { Diagnose(text, error, true); }

timespec DeadlineAfter(uint32_t milliseconds) {
  timespec deadline{};
  // The clock must be the one the condition variable is set to in the WIN32Condition constructor,
  // or the deadline would be measured on another scale.
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  // A timed wait rejects a nanosecond part of a full second or more. With 700000000 ns on the
  // clock, 2500 ms adds 2 s and 500000000 ns; the sum of 1200000000 becomes one more second and
  // 200000000 ns. Both parts are below a second, so one carry is enough.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

// The watchers count down on Set and wait while the count is not 0.
class ResourceLogic : public ConditionLogic {
 public:
  void SafeSet(int* value) override { *value -= 1; }
  void SafeClear(int* value) override { *value += 1; }
  int SafeTest(int* value) override { return *value != 0; }
};

// The same on the low 31 bits; bit 31 (closed) is kept.
class LockableResourceLogic : public ConditionLogic {
 public:
  void SafeSet(int* value) override { *value = Step(*value, -1); }
  void SafeClear(int* value) override { *value = Step(*value, 1); }
  int SafeTest(int* value) override { return (static_cast<uint32_t>(*value) & ~kClosedBit) != 0; }

 private:
  // Unsigned arithmetic keeps a wrap defined, and the mask keeps it out of bit 31. From 0x80000002
  // a step of -1 gives count 1 and the result 0x80000001; from count 0 it gives 0x7FFFFFFF, with
  // the closed bit as it was.
  static int Step(int value, int by) {
    auto bits = static_cast<uint32_t>(value);
    uint32_t count = (bits + static_cast<uint32_t>(by)) & ~kClosedBit;
    return static_cast<int>((bits & kClosedBit) | count);
  }
};

ResourceLogic& TheResourceLogic() {
  static ResourceLogic logic;
  return logic;
}

LockableResourceLogic& TheLockableResourceLogic() {
  static LockableResourceLogic logic;
  return logic;
}

}  // namespace

// ---- Logic

void ConditionLogic::SafeSet(int* value) { *value += 1; }
void ConditionLogic::SafeClear(int* value) { *value -= 1; }
// Non-zero means keep waiting. A wait takes nothing from the counter, so after one Set waits pass
// until a Clear brings it back to 0.
int ConditionLogic::SafeTest(int* value) { return *value == 0 ? 1 : 0; }

// Steps through the virtual SafeSet, so a derived logic's own direction applies: ResourceLogic
// goes from 1 to 0 and answers 1, which makes WIN32Condition::SetApp wake the waiters.
int ConditionLogic::SafeSetApp(int* value, void*, void*) {
  SafeSet(value);
  return *value == 0 ? 1 : 0;
}

ConditionLogic* ConditionLogic::Default() {
  static ConditionLogic logic;
  return &logic;
}

// ---- The base condition: no lock, a spinning wait.

Condition::Condition(const char* name) : ZrSynchroObj(name), logic(ConditionLogic::Default()) {}
Condition::~Condition() = default;

int Condition::Set() {
  logic->SafeSet(&value);
  return value;
}

int Condition::Clear() {
  logic->SafeClear(&value);
  return value;
}

int Condition::Wait(unsigned short, uint32_t) {
  while (logic->SafeTest(&value)) sched_yield();
  return 0;
}

int Condition::Unlock() { return value; }
int Condition::Lock() { return value; }

// Returns the counter, whereas WIN32Condition::SetApp returns the wake flag.
int Condition::SetApp(void* a, void* b) {
  logic->SafeSetApp(&value, a, b);
  return value;
}

void Condition::GetInfo(char* buffer, int length) { FormatCut(buffer, length, "cond-val: %d", value); }

// The caller owns the result. Null stands both for no memory and for a mutex or condition variable
// that could not be made, which the constructor can report only through Made().
Condition* Condition::MakeCondition(const char* name) {
  auto* condition = new (std::nothrow) WIN32Condition(name);
  if (condition != nullptr && !condition->Made()) {
    delete condition;
    condition = nullptr;
  }
  return condition;
}

// ---- The condition on a mutex and a condition variable

WIN32Condition::WIN32Condition(const char* name) : Condition(name) {
  pthread_mutexattr_t mutexAttributes;
  pthread_condattr_t condAttributes;
  if (pthread_mutexattr_init(&mutexAttributes) != 0) return;
  // The error-checking type makes a wrong lock or unlock return an error that Diagnose can show;
  // recursion is handled by depth_, not by the mutex.
  bool mutexMade = pthread_mutexattr_settype(&mutexAttributes, PTHREAD_MUTEX_ERRORCHECK) == 0 &&
                   pthread_mutex_init(&mutex_, &mutexAttributes) == 0;
  pthread_mutexattr_destroy(&mutexAttributes);
  if (!mutexMade) return;
  bool condMade = pthread_condattr_init(&condAttributes) == 0;
  if (condMade) {
    condMade = pthread_condattr_setclock(&condAttributes, CLOCK_MONOTONIC) == 0 &&
               pthread_cond_init(&changed_, &condAttributes) == 0;
    pthread_condattr_destroy(&condAttributes);
  }
  if (!condMade) {
    // Undone here because the destructor skips an object whose made_ was never set.
    pthread_mutex_destroy(&mutex_);
    return;
  }
  made_ = true;
}

WIN32Condition::~WIN32Condition() {
  if (!made_) return;
  pthread_cond_destroy(&changed_);
  pthread_mutex_destroy(&mutex_);
}

// The mutex is recursive for its owner; the depth is kept here so that a
// wait can release it completely.
void WIN32Condition::Acquire() {
  pthread_t self = pthread_self();
  // Reading the owner without the mutex is enough: only this thread stores its own id there, and
  // it clears it before letting go.
  if (pthread_equal(owner_.load(), self)) {
    ++depth_;
    return;
  }
  int result = pthread_mutex_lock(&mutex_);
  if (result != 0) Diagnose("WaitForSingleObject failed with ", result);
  owner_.store(self);
  depth_ = 1;
}

void WIN32Condition::Release() {
  if (!pthread_equal(owner_.load(), pthread_self()) || depth_ <= 0) {
    Diagnose("ReleaseMutex failed with ", EPERM);
    return;
  }
  if (--depth_ > 0) return;
  // Cleared before the unlock; afterwards the next owner may already have stored its id, and a
  // late clear would wipe it out.
  owner_.store(pthread_t{});
  int result = pthread_mutex_unlock(&mutex_);
  if (result != 0) Diagnose("ReleaseMutex failed with ", result);
}

void WIN32Condition::Wake() {
  int result = pthread_cond_broadcast(&changed_);
  if (result != 0) Diagnose("SetEvent failed with ", result);
}

int WIN32Condition::Set() {
  Acquire();
  logic->SafeSet(&value);
  // Copied while the mutex is held, since another thread may change the counter right after
  // Release.
  int now = value;
  Wake();
  Release();
  return now;
}

int WIN32Condition::Clear() {
  Acquire();
  // A negative counter is left unchanged and answered with -1. This is how a closed watcher
  // refuses new increments, while Set still lets the count run down.
  if (value < 0) {
    Release();
    return -1;
  }
  logic->SafeClear(&value);
  int now = value;
  Release();
  return now;
}

int WIN32Condition::SetApp(void* a, void* b) {
  Acquire();
  int wake = logic->SafeSetApp(&value, a, b);
  if (wake != 0) Wake();
  Release();
  return wake;
}

int WIN32Condition::Lock() {
  Acquire();
  return value;
}

int WIN32Condition::Unlock() {
  int now = value;
  Release();
  return now;
}

// With keepLocked non-zero, a return of 0 leaves the lock with the caller, who must Unlock; the
// error returns give back what this call took.
int WIN32Condition::Wait(unsigned short keepLocked, uint32_t timeout) {
  bool limited = timeout != ZR_WAIT_FOREVER;
  timespec deadline = limited ? DeadlineAfter(timeout) : timespec{};
  Acquire();
  // A caller that holds the lock already relies on it; a wait, which must
  // give the lock up, is refused.
  if (depth_ > 1) {
    // Takes back only this call's entry, so the caller still holds the lock as before.
    Release();
    ZARN_assert("Condition::Wait with its lock held more than once", "src\\zrcond", __LINE__);
    return ERR_ZR_CALL_ORDER;
  }
  while (logic->SafeTest(&value)) {
    int depth = depth_;
    // The system call frees the mutex but knows nothing of owner_ and depth_. Other threads set
    // both while this one sleeps, so they are given up here and restored from the local copy once
    // the mutex is held again, also after a time-out.
    depth_ = 0;
    owner_.store(pthread_t{});
    int result = limited ? pthread_cond_timedwait(&changed_, &mutex_, &deadline)
                         : pthread_cond_wait(&changed_, &mutex_);
    owner_.store(pthread_self());
    depth_ = depth;
    if (result == ETIMEDOUT) {
      // A Set may have come between the time-out and getting the mutex back; the wait then counts
      // as successful.
      if (!logic->SafeTest(&value)) break;
      Release();
      Diagnose("WaitForMultipleObjects timed out");
      return ERR_ZR_CS_TIMEOUT;
    }
    if (result != 0) Diagnose("WaitForMultipleObjects failed with ", result);
  }
  if (keepLocked == 0) Release();
  return 0;
}

// ---- Resource watchers

ZrResourceWatcher::ZrResourceWatcher() : ZrResourceWatcher(&TheResourceLogic()) {}

ZrResourceWatcher::ZrResourceWatcher(ConditionLogic* logic)
    : condition_(Condition::MakeCondition("ResourceWatcher")) {
  // The logic is a shared static object that the condition does not own, and it is put in before
  // any other thread can reach the condition.
  if (condition_ != nullptr) condition_->logic = logic;
}

ZrResourceWatcher::~ZrResourceWatcher() { delete condition_; }

// The watcher logics run the other way round, so Clear counts up and Set counts down and wakes.
// Two increments give 2, two decrements bring 1 and then 0, and WaitForZero passes.
int ZrResourceWatcher::IncrementCounter() {
  return condition_ != nullptr ? condition_->Clear() : ERR_ZR_OUT_OF_MEMORY;
}

int ZrResourceWatcher::DecrementCounter() {
  return condition_ != nullptr ? condition_->Set() : ERR_ZR_OUT_OF_MEMORY;
}

// The time-out argument is ignored and the wait has no limit.
int ZrResourceWatcher::WaitForZero(uint32_t) {
  return condition_ != nullptr ? condition_->Wait(0, ZR_WAIT_FOREVER) : ERR_ZR_OUT_OF_MEMORY;
}

int ZrResourceWatcher::Reset() { return 0; }

int ZrResourceWatcher::Counter() const {
  if (condition_ == nullptr) return 0;
  condition_->Lock();
  // Unlock returns the value it read before releasing, so the count is taken under the mutex.
  return condition_->Unlock();
}

ZrLockableResourceWatcher::ZrLockableResourceWatcher() : ZrResourceWatcher(&TheLockableResourceLogic()) {}

int ZrLockableResourceWatcher::WaitForZero(uint32_t) {
  if (condition_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  // Closing comes first, so that no new increment can prolong the wait. The lock must be given up
  // before Wait, which refuses a caller that already holds it.
  condition_->Lock();
  condition_->value = static_cast<int>(static_cast<uint32_t>(condition_->value) | kClosedBit);
  condition_->Unlock();
  return condition_->Wait(0, ZR_WAIT_FOREVER);
}

// Reopens the watcher and keeps the count. No wake is needed, because SafeTest ignores the closed
// bit.
int ZrLockableResourceWatcher::Reset() {
  if (condition_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  condition_->Lock();
  condition_->value = static_cast<int>(static_cast<uint32_t>(condition_->value) & ~kClosedBit);
  condition_->Unlock();
  return 0;
}
