// Work queues: units of work run on a small pool of worker threads, or at
// once in the submitting thread while no worker runs; and the concurrency
// helper, through which a thread hands one calculation to a queue and later
// collects its result code from a slot of its per-thread record.
#ifndef ZRWRKQUE_H
#define ZRWRKQUE_H

#include <atomic>
#include <cstddef>
#include <new>

#include "zrcond.h"
#include "zrlinkedlist.h"
#include "zrthread.h"

class ZrWorkQueue;
class ZrWorkQueueImpl;

// The result slot of one concurrent calculation: the condition wakes the
// waiting thread; the result is -4103 until the unit sets it.
class ZrResult {
 public:
  ZrResult();
  ~ZrResult();

  Condition* condition;             // "ConcurrencyHelper", owned
  int result = -4103;
  unsigned short handledParallel = 0;

 private:
  ZrResult(const ZrResult&) = delete;
  ZrResult& operator=(const ZrResult&) = delete;
};

class ZrWorkUnit {
 public:
  ZrWorkUnit() = default;
  virtual ~ZrWorkUnit();  // clears the result slot
  virtual void Execute(ZrWorkQueue* queue) = 0;
  // The queue shut down before the unit ran.
  virtual void Discard(ZrWorkQueue* queue) = 0;
  // Marks the result slot (when there is one) as handled in parallel.
  void HandledParallel();

  ZrResult* result = nullptr;  // not owned; set by the submitter
};

class ZrWorkQueue {
 public:
  // A queue with that many workers, or null when memory is short.
  static ZrWorkQueue* Create(int workers, void* userData);

  // Waits until every worker has ended; queued units are not discarded.
  virtual ~ZrWorkQueue();
  // Shutdown, then destruction.
  virtual void Release() = 0;
  // 0, or -1 when the queue is stopped. Without a running worker the unit
  // runs at once in the caller, under the queue's lock (which is recursive,
  // so the unit may submit to its own queue).
  virtual int Submit(ZrWorkUnit* unit) = 0;
  // The queued units, -1 when stopped.
  virtual int GetLength() = 0;
  // Stops the queue and discards the queued units; 0.
  virtual int Shutdown() = 0;
  virtual void AddWorker() = 0;
  // Submits the stop unit: the worker that takes it ends.
  virtual int RemoveWorker() = 0;
  virtual int GetWorkerCount() = 0;
  virtual void* GetUserData() = 0;
};

// The queue's test and submission step on its condition.
class ZrWorkQueueImplLogic : public ConditionLogic {
 public:
  explicit ZrWorkQueueImplLogic(ZrWorkQueueImpl* queue) : queue_(queue) {}
  // Wait while no unit is queued and the queue is not stopped.
  int SafeTest(int* value) override;
  // Submission of the unit `a`; the call's result goes to the int at `b`.
  int SafeSetApp(int* value, void* a, void* b) override;

 private:
  ZrWorkQueueImpl* queue_;
};

class ZrQueueItem : public ZrLinkedListItem {
 public:
  explicit ZrQueueItem(ZrWorkUnit* queued) : unit(queued) {}
  // Items come from the foundation's heap door, where tests fail them.
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block) noexcept;
  ZrWorkUnit* unit;  // not owned
};

class ZrWorkQueueImpl : public ZrWorkQueue {
 public:
  ~ZrWorkQueueImpl() override;
  void Release() override;
  int Submit(ZrWorkUnit* unit) override;
  int GetLength() override;
  int Shutdown() override;
  void AddWorker() override;
  int RemoveWorker() override;
  int GetWorkerCount() override;
  void* GetUserData() override;
  // For the workers: the next unit, waiting for one; null once stopped.
  virtual ZrWorkUnit* Dequeue();

 private:
  explicit ZrWorkQueueImpl(void* userData);
  bool Made() const { return condition_ != nullptr; }
  bool Stopped() const { return stopped_.load() != 0; }

  ZrWorkQueueImplLogic logic_;
  ZrLinkedList units_;  // of ZrQueueItem, oldest first
  Condition* condition_;  // "WorkQueue", owned
  std::atomic<int> stopped_{0};
  ZrResourceWatcher workers_;  // counts the running workers
  void* userData_;

  friend class ZrWorkQueue;
  friend class ZrWorkQueueImplLogic;
  friend class ZrQueueWorker;
};

// A worker thread: takes units until it gets none or the stop unit; it
// deletes itself and counts the queue's workers down when it ends.
class ZrQueueWorker : public ZrThread {
 public:
  explicit ZrQueueWorker(ZrWorkQueueImpl* queue);
  ~ZrQueueWorker() override;
  void* Work(void* argument) override;

 private:
  ZrWorkQueueImpl* queue_;
};

// Per calling thread, through the result slot of its record.
class ZrConcurrencyHelper {
 public:
  // Opens a result object; one still open raises the assertion "res == 0".
  static void CalculateConcurrently();
  static ZrResult* GetResultObject();
  static unsigned short IsConcurrent();
  // Stores the code and wakes the waiting thread (a null object: nothing).
  static void SetResult(ZrResult* result, int code);
  // Waits for a unit handled in parallel; the stored result, or `own` when
  // it is 0 (also when there is no result object). The object goes.
  static int CalculateResult(int own);
};

#endif
