// The thread class of the system: a ZrThread runs Init, Work and Cleanup of
// its derived class on a thread of its own, made by Start through an
// implementation object; beside it the priorities, the processor counts and
// ZrSleep. Suspending, blocking, resuming and terminating another thread
// have no safe form here: they answer -2999 and change nothing.
#ifndef ZRTHREAD_H
#define ZRTHREAD_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <pthread.h>

class ZrResourceWatcher;
class ZrSynchroObj;
class ZrThread;

enum ZrThreadPriorityValue {
  ZrThreadPriorityNone = -3,
  ZrThreadPriorityLowest = -2,
  ZrThreadPriorityBelowNormal = -1,
  ZrThreadPriorityNormal = 0,
  ZrThreadPriorityAboveNormal = 1,
  ZrThreadPriorityHighest = 2
};

// The operating-system thread behind a ZrThread. This base only sets the
// owner's state (Terminate 5, Suspend 2, Resume 1) and answers 0.
class _Thread {
 public:
  explicit _Thread(ZrThread* owner);
  virtual ~_Thread();
  virtual int Terminate();
  virtual int Create(int stackClass);
  virtual int Suspend();
  virtual int Resume();
  virtual int Yield();
  // -2999: not available.
  virtual int GetOSThreadInfo(void*, void*, void*);

  ZrThread* owner;
  int error = 0;   // the last system error
  int status = 0;  // 0, or -1 after a failed creation
  pthread_t handle{};

 private:
  _Thread(const _Thread&) = delete;
  _Thread& operator=(const _Thread&) = delete;
};

struct ZrThreadStart;

// The thread on pthreads. Its destructor waits until a thread that still
// runs its owner's steps has left them and its own last texts and detach.
class Win32Thread : public _Thread {
 public:
  explicit Win32Thread(ZrThread* owner);
  ~Win32Thread() override;
  int Terminate() override;  // -2999
  // Creates the thread (detached) and waits until it has begun: 0, or -1.
  int Create(int stackClass) override;
  int Suspend() override;  // -2999
  int Resume() override;   // -2999
  int Yield() override;

  // The stack size of a class: 0 the system default, 1 4096, 2 69632,
  // otherwise the bytes asked for, rounded up to pages, with sizes above
  // 64 KiB up to 1 MiB as 69632 and above that whole MiB plus 4096.
  static int32_t StackSize(int stackClass);

 private:
  std::shared_ptr<ZrThreadStart> start_;
};

class ZrThread {
 public:
  enum State { kRunning = 1, kSuspended = 2, kFinished = 4, kTerminated = 5, kFailed = 6, kCreated = 7 };

  ZrThread(const char* name, const char* description, int deleteOnExit);
  // Also starts the thread with `argument`.
  ZrThread(const char* name, void* argument, const char* description, int deleteOnExit);
  // A thread still running (state 1 or 2) has its blocking object released;
  // then the destructor waits until the thread has left Cleanup (see
  // WaitForEnd).
  virtual ~ZrThread();
  virtual void* Work(void* argument);
  virtual void Init(void* argument);
  virtual void Cleanup(void* argument);

  // Only in the states 7, 4 and 5 (else 0 and nothing done): 0, -2030 (no
  // implementation object) or -2098 (no thread).
  int Start(void* argument);
  // Releases the blocking object; 0.
  int Abort();
  int Suspend();
  int Block(ZrSynchroObj* object);
  int Giveup();
  int Continue();
  // The implementation's answer; -1 without one.
  int GetOSThreadInfo(void* a, void* b, void* c);
  // Not supported: raises the assertion "0".
  static void* WaitForThreadExit(int);
  // Used by the new thread: applies a priority other than -3 and resets it.
  int SetThreadPriority();
  // The boost flag (bit 0 of flags) has no counterpart here.
  int SetThreadPriorityBoost();

  std::atomic<int> state{kCreated};
  std::atomic<int> result{0};           // what Work returned
  void* argument = nullptr;
  const char* name;                     // not copied
  const char* description;              // not copied
  int priority = ZrThreadPriorityNone;  // applied by the thread when it starts
  int flags = 0;                        // bit 0: switch the priority boost off
  ZrSynchroObj* blockingObject = nullptr;  // not owned
  int stackClass = 2;
  int deleteOnExit;
  ZrResourceWatcher* resourceWatcher = nullptr;  // not owned; counts the thread while it runs

 protected:
  // Releases the blocking object of a thread still running and waits until
  // the thread has left Cleanup; at once when there is no thread or the
  // caller is the thread itself. The destructor of every derived class
  // calls it first, so that Work and Cleanup run on the whole object until
  // the thread ends; the base destructor alone would wait too late, with
  // the derived part already gone.
  void WaitForEnd();

 private:
  ZrThread(const ZrThread&) = delete;
  ZrThread& operator=(const ZrThread&) = delete;

  _Thread* implementation_ = nullptr;
};

// A command object: ProcessCmd answers -2 here.
class CmdObj {
 public:
  virtual ~CmdObj();
  virtual int ProcessCmd(_Thread* thread);
};

// Sets the calling thread's priority: -2..2 as nice 10, 5, 0, -5, -10
// (refusals ignored); any other value changes nothing.
void ZrThreadPriority(ZrThreadPriorityValue value);
// n for -2..2, -3 for every other number.
ZrThreadPriorityValue long2ZrThreadPriority(long value);

// The online processors; the distinct cores (package and core) among them,
// 255 when the topology cannot be read.
int ZrGetNumberOfLogicalProcessors();
int ZrGetNumberOfPhysicalProcessors();

// Sleeps that many seconds; 0.
int ZrSleep(int seconds);

#endif
