// Conditions: a counter under a lock with a wait until a test on it
// passes. What set, clear and test mean is a pluggable ConditionLogic; the
// resource watchers count running threads or jobs and wait until all are
// gone, the lockable one also refusing new ones once it is closed.
#ifndef ZRCOND_H
#define ZRCOND_H

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "zrcrits.h"

// The meaning of a condition's value. The default makes an event: Set adds
// one, Clear takes one away, and a waiter waits while the value is 0.
class ConditionLogic {
 public:
  virtual void SafeSet(int* value);
  virtual void SafeClear(int* value);
  // Non-zero while a waiter must go on waiting.
  virtual int SafeTest(int* value);
  // An application-defined change: SafeSet, then 1 (wake the waiters) when
  // the value is 0.
  virtual int SafeSetApp(int* value, void* a, void* b);

  // The logic every new condition starts with.
  static ConditionLogic* Default();
};

const uint32_t ZR_WAIT_FOREVER = 0xFFFFFFFF;

class Condition : public ZrSynchroObj {
 public:
  // A condition with its own mutex, the default logic and value 0; null
  // when it cannot be made.
  static Condition* MakeCondition(const char* name);
  ~Condition() override;

  // The new value.
  virtual int Set();
  // The new value, or -1 (unchanged) when the value is negative.
  virtual int Clear();
  // 0 once the test passes, holding the lock when keepLocked is non-zero
  // (released later with Unlock); -2057 when the time-out runs out first.
  // A thread that holds the lock already (Lock, or a unit run under it) may
  // not wait: the assertion, and -2997.
  virtual int Wait(unsigned short keepLocked, uint32_t timeout);
  virtual int Unlock();
  // "cond-val: %d" with the value.
  virtual void GetInfo(char* buffer, int length);
  virtual int Lock();
  virtual int SetApp(void* a, void* b);

  // The owner may plug in another logic and set the value right after
  // construction.
  ConditionLogic* logic;
  int value = 0;

 protected:
  explicit Condition(const char* name);
};

// The condition that MakeCondition makes: a mutex, recursive for its owner,
// and a condition variable on the monotonic clock. Every Set wakes every
// waiter; each tests again under the mutex.
class WIN32Condition : public Condition {
 public:
  ~WIN32Condition() override;
  int Set() override;
  int Clear() override;
  int Wait(unsigned short keepLocked, uint32_t timeout) override;
  int Unlock() override;
  int Lock() override;
  int SetApp(void* a, void* b) override;

 private:
  explicit WIN32Condition(const char* name);
  bool Made() const { return made_; }
  void Acquire();
  void Release();
  void Wake();

  pthread_mutex_t mutex_;
  pthread_cond_t changed_;
  bool made_ = false;
  std::atomic<pthread_t> owner_{};
  int depth_ = 0;  // touched by the owner only

  friend class Condition;
};

// Counts running threads or jobs. The counter's condition counts down on
// Set, so that a Decrement wakes whoever waits for zero.
class ZrResourceWatcher {
 public:
  ZrResourceWatcher();
  virtual ~ZrResourceWatcher();
  // The new counter; -1 when the counter is negative (closed).
  virtual int IncrementCounter();
  virtual int DecrementCounter();
  // Waits without limit until the counter is 0; the time-out is not used.
  virtual int WaitForZero(uint32_t timeout);
  virtual int Reset();
  int Counter() const;

 protected:
  explicit ZrResourceWatcher(ConditionLogic* logic);

  Condition* condition_;
};

// A watcher that WaitForZero closes (bit 31 of the value): from then on
// IncrementCounter answers -1 and counts nothing, until Reset opens it.
class ZrLockableResourceWatcher : public ZrResourceWatcher {
 public:
  ZrLockableResourceWatcher();
  int WaitForZero(uint32_t timeout) override;
  int Reset() override;
};

#endif
