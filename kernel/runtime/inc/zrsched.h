// The task scheduler of a database: background maintenance tasks kept in a
// list ordered by due time, handed one by one to a background thread of
// their own that runs them and puts each back with a new due time, or drops
// it when it has finished. Intervals count a year as 360 days and a month
// as 30 days, from the end of a task's run.
#ifndef ZRSCHED_H
#define ZRSCHED_H

#include <atomic>
#include <cstdint>

#include "zrdate.h"
#include "zrstring.h"
#include "zrthread.h"

class Condition;
class ZrCritSect;
class ZrResourceWatcher;
class ZrScheduler;

// The states of a task.
enum ZrTaskStateValue : int32_t {
  ZrTaskNew = 0,        // never run
  ZrTaskActive = 1,     // taken for running; Run is called while it stays 1 (or 4)
  ZrTaskWaiting = 2,    // waiting for its next due time
  ZrTaskFinished = 3,   // dropped when its run ends
  ZrTaskCancelled = 4,
  ZrTaskSuspended = 5
};

// The state of a task, shared between the task and its list entry.
class ZrTaskState {
 public:
  ZrTaskState() = default;
  virtual ~ZrTaskState();
  virtual int32_t GetState();
  virtual void SetState(int32_t state);
  // The last negative result of the task's Run.
  virtual int32_t GetResult();
  virtual void SetResult(int32_t result);

 private:
  std::atomic<int32_t> state_{ZrTaskNew};
  std::atomic<int32_t> result_{0};
};

class ZrTask {
 public:
  ZrTask();
  // Deletes the state object.
  virtual ~ZrTask();
  // One step of the task's work; a negative result is an error.
  virtual int Run() = 0;
  virtual ZrTaskState* GetState();
  // The transitions answer -3501 and change nothing from a wrong state.
  virtual int SetWaiting();  // 1 -> 2
  virtual int SetActive();   // 2 -> 1
  // 4 unless the task has finished; 0.
  virtual int Cancel();
  virtual int Suspend();     // 1 -> 5
  virtual int Resume();      // 5 -> 1
  // "unknown" here.
  virtual ZrString GetName();

 private:
  ZrTask(const ZrTask&) = delete;
  ZrTask& operator=(const ZrTask&) = delete;

  ZrTaskState* state_;  // owned
};

// A scheduled task: the task (the scheduler's once scheduled), its state,
// its due time and its interval (a date and time read as a duration).
struct ZrTaskListEntry {
  ZrTask* task;
  ZrTaskState* state;
  ZrDateTime due;
  ZrDateTime interval;
  ZrTaskListEntry* next = nullptr;

  // (year x 360 + month x 30 + day) x 86400 + hour x 3600 + minute x 60 +
  // second.
  static int64_t IntervalSeconds(const ZrDateTime& interval);
};

// The thread that runs a scheduler's tasks; it deletes itself at its end.
class ZrBackgroundThread : public ZrThread {
 public:
  ZrBackgroundThread(ZrScheduler* scheduler, ZrResourceWatcher* watcher);
  ~ZrBackgroundThread() override;
  void* Work(void* argument) override;
  void Init(void* argument) override;
  void Cleanup(void* argument) override;

  void SetStop() { stop_ = 1; }

 private:
  ZrScheduler* scheduler_;
  ZrResourceWatcher* watcher_;
  std::atomic<int16_t> stop_{0};
};

class ZrScheduler {
 public:
  // The scheduler's states.
  enum : int32_t { kNotStarted = 0, kStarted = 1, kTaskTaken = 2, kStopping = 3 };

  ZrScheduler();

  // Builds an entry for the task (which the scheduler owns from now on) and
  // puts it into the list; with `replace` one earlier task of the same name
  // (the one running, or a waiting one ahead of the new entry) is cancelled.
  // 0.
  virtual int Schedule(ZrTask* task, const ZrDateTime& due, const ZrDateTime& interval, uint16_t replace);
  // Both do nothing and answer 0.
  virtual int StartHook();
  virtual int ChangeHook();
  // Stops the thread first.
  virtual ~ZrScheduler();
  // Starts the background thread: the start hook's answer, or the thread's
  // error when it cannot start; 0 when started already.
  virtual int Start();
  // Lets the thread end and waits for it, then deletes every listed task;
  // nothing when not started or stopping. 0.
  virtual int Stop();
  // The next due task for the background thread (which waits for it, at
  // most 1000 ms at a time); null once the scheduler stops.
  virtual ZrTask* NextTask();
  // Puts the task handed out back with a new due time, or deletes it when
  // it has finished.
  virtual int TaskDone();
  // 0 when the first task is due, 1 when none is or the list is empty.
  virtual int16_t NothingDue();
  // The last error, which is cleared.
  virtual int TakeError();

  int32_t GetSchedulerState() const { return state_; }

 private:
  ZrScheduler(const ZrScheduler&) = delete;
  ZrScheduler& operator=(const ZrScheduler&) = delete;

  void Insert(ZrTaskListEntry* entry, uint16_t replace);
  bool HeadDue(const ZrDateTime& now) const;

  ZrTaskListEntry* head_ = nullptr;     // the earliest due entry first
  ZrTaskListEntry* current_ = nullptr;  // taken by the thread, not in the list
  ZrBackgroundThread* thread_ = nullptr;
  ZrResourceWatcher* watcher_ = nullptr;
  ZrCritSect* cs_;
  Condition* cond_;
  std::atomic<int32_t> state_{kNotStarted};
  std::atomic<int32_t> lastError_{0};
};

#endif
