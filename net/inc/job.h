// Jobs: the units a communication sends or receives whole. Job carries the
// state and a completion signal a waiting thread blocks on; CommJob adds the
// data and the two identifiers by which the peer matches it; CommJobList is
// the pair of lists where the receiver and the receiving callers meet.
#ifndef JOB_H
#define JOB_H

#include <cstdint>

#include "zrlinkedlist.h"
#include "zrmemfile.h"

class Condition;
class MemFile;
class ZrCritSect;

class Job : public ZrLinkedListItem {
 public:
  enum State : int32_t { kInitialized = 0, kRunning = 1, kFinished = 2, kAborted = 3, kTimedOut = 4 };
  // Flag bits.
  static const uint16_t kAutoDelete = 0x1;  // the transport deletes the job and its data once sent
  static const uint16_t kSendWhole = 0x2;   // the sender sends this job to its end before another

  // The condition is not owned and may be null. Inline, as the other
  // constructors and destructors of jobs: a kept job is made new in place
  // for every request and reply.
  explicit Job(Condition* condition) : condition_(condition) {}
  ~Job() override = default;

  virtual int Start();
  // Finished with result 0, then one signal on the condition (its result,
  // or 0 without a condition).
  virtual int Finish();
  virtual int Abort(int code);
  // Finished with result 0 and no signal: for a job its only waiter ends
  // itself, where a signal would only be taken away again at once.
  void FinishUnsignalled() {
    state_ = kFinished;
    result_ = 0;
  }
  // Waits without limit for a signal; the job must have a condition.
  virtual int WaitForCompletion();
  // Takes one signal away.
  virtual int ResetCompletion();

  // "initialized", "running", "finished", "aborted", "timed out", else
  // "unknown!".
  static const char* StrStatus(int32_t state);

  int32_t GetResult() const { return result_; }
  int32_t GetState() const { return state_; }
  Condition* GetCondition() const { return condition_; }
  uint16_t GetFlags() const { return flags_; }
  void SetFlags(uint16_t flags) { flags_ = flags; }
  bool IsAutoDelete() const { return (flags_ & kAutoDelete) != 0; }

 protected:
  int Signal();

  int32_t result_ = 0;
  int32_t state_ = kInitialized;
  Condition* condition_;
  uint16_t flags_ = 0;
};

class CommJob : public Job {
 public:
  // A job on the given condition and data (neither owned by the job).
  CommJob(Condition* condition, MemFile* data) : Job(condition), data_(data) {}
  // A job without condition on a new memory file of `size` bytes and a
  // segment size of 64.
  explicit CommJob(int32_t size);
  // Does not free the data.
  ~CommJob() override = default;

  // Nothing when running already; else position 0 and running.
  int Start() override;
  // Moves `other` into this job and deletes it.
  virtual int DestructiveCopyFrom(CommJob* other);
  // Moves `other` into this job as DestructiveCopyFrom does but leaves it
  // alive: it keeps this job's empty file when the two files changed
  // places, else it is left without data.
  int TakeFrom(CommJob* other);
  // A job taken from again for the next data: running at position 0 with
  // result 0.
  void Restart() {
    state_ = kRunning;
    result_ = 0;
    position = 0;
  }

  // Inline: every block sent and received and every request asks for it.
  int32_t Size() const { return data_ != nullptr ? data_->GetSize() : 0; }
  // Frees the current data and takes `data`.
  int SetData(MemFile* data) {
    if (data_ != data) delete data_;
    data_ = data;
    return 0;
  }
  MemFile* GetData() const { return data_; }
  // Hands the data over without freeing it; the job is left without data.
  MemFile* TakeData() {
    MemFile* data = data_;
    data_ = nullptr;
    return data;
  }
  // A job whose receiving passed its time-out, still being received.
  void MarkTimedOut() { state_ = kTimedOut; }
  // Deletes the job together with its data.
  static void DeleteWithData(CommJob* job);

  uint32_t jobId = 0;
  uint32_t secondId = 0;
  uint32_t position = 0;  // bytes of the data sent, or received, so far
  // A job being received: the size its first block announced, which its
  // later blocks fill.
  uint32_t announced = 0;

 private:
  MemFile* data_;
};

// The ready list is the list itself: received jobs no caller has taken yet,
// each finished. The waiting list holds the jobs of callers waiting for a
// job, each running. The lock is given and not owned.
class CommJobList : public ZrLinkedList {
 public:
  explicit CommJobList(ZrCritSect* lock);
  // AbortAll(0).
  ~CommJobList() override;

  // Puts the job at the head of the ready list.
  int InsertFromUser(CommJob* job);
  // The caller holds the lock: takes the ready job with the identifiers of
  // `job` (job identifier 0: any) out of the ready list, or null.
  CommJob* PeekJob(CommJob* job);
  // The caller holds the lock: the first finished ready job of this second
  // identifier and this job identifier (0: any), or null.
  CommJob* FindReady(uint32_t jobId, uint32_t secondId);
  // Hands the job to a waiter with both identifiers, else to one waiting
  // with job identifier 0 and the same second identifier, else keeps it
  // ready; the job is finished in every case. *takenBy (when given) gets
  // the job identifier of the waiter that took it, or -1. A job that a
  // waiter took is deleted, or, when `emptied` is given and the job is left
  // with an empty file, handed back there for the next job (else null).
  // The waiter `reader`, whose own thread delivers it, is finished without a
  // signal (*unsignalled set then): nobody else waits for it.
  int Deliver(CommJob* job, int64_t* takenBy = nullptr, CommJob** emptied = nullptr,
              const CommJob* reader = nullptr, bool* unsignalled = nullptr);
  int RemoveJob(CommJob* job);
  // Empties the ready and then the waiting list: auto-delete jobs are
  // deleted with their data, the others aborted with `code`.
  void AbortAll(int code);
  // 1 when a caller waits for a job that is neither identifier 0 nor the
  // asynchronous identifier.
  int CountWaiting(uint32_t asyncId);

  ZrLinkedList& Waiting() { return waiting_; }
  ZrCritSect* Lock() const { return lock_; }

 private:
  void Enter();
  void Leave();

  ZrLinkedList waiting_;
  ZrCritSect* lock_;
};

// The completion signal that the transport's jobs and its pipes wait on: a
// Condition with the default logic whose Set wakes the waiters only after
// its lock is given up, and makes no system call when nobody waits. Null
// when it cannot be made.
Condition* MakeJobCondition(const char* name);

#endif
