// Jobs with their completion signal on a counting condition, the data-
// carrying job of a communication, and the guarded ready and waiting lists
// that deliver received jobs to the callers waiting for them.
#include "job.h"

#include <initializer_list>
#include <new>

#include "neterrcodes.h"
#include "nettrace.h"
#include "zrcond.h"
#include "zrcrits.h"
#include "zrmemfile.h"

namespace {

const int32_t kSegmentSize = 64;

template <typename... Parts>
void Trace(Parts... parts) {
  NetTrace(NET_TRACE_JOB, parts...);
}

}  // namespace

// ---- Job

int Job::Start() {
  state_ = kRunning;
  return 0;
}

int Job::Signal() { return condition_ != nullptr ? condition_->Set() : 0; }

// State and result are written before the signal, because the woken caller reads them at once;
// Abort keeps the same order.
int Job::Finish() {
  state_ = kFinished;
  result_ = 0;
  return Signal();
}

int Job::Abort(int code) {
  state_ = kAborted;
  result_ = code;
  return Signal();
}

// The wait has no time limit: Finish or Abort must come, from a delivery or from AbortAll. A job
// ended by FinishUnsignalled must not be waited for.
int Job::WaitForCompletion() {
  if (condition_ == nullptr) return ERR_ZR_CS_INVALID_PARAMETER;  // nothing could ever wake it
  return condition_->Wait(0, ZR_WAIT_FOREVER);
}

int Job::ResetCompletion() { return condition_ != nullptr ? condition_->Clear() : 0; }

const char* Job::StrStatus(int32_t state) {
  switch (state) {
    case kInitialized: return "initialized";
    case kRunning: return "running";
    case kFinished: return "finished";
    case kAborted: return "aborted";
    case kTimedOut: return "timed out";
    default: return "unknown!";
  }
}

// ---- CommJob

CommJob::CommJob(int32_t size) : Job(nullptr), data_(new (std::nothrow) MemFile(size, kSegmentSize)) {}

int CommJob::Start() {
  if (state_ == kRunning) return 0;
  position = 0;
  state_ = kRunning;
  return 0;
}

void CommJob::DeleteWithData(CommJob* job) {
  if (job == nullptr) return;
  delete job->data_;
  job->data_ = nullptr;
  delete job;
}

int CommJob::DestructiveCopyFrom(CommJob* other) {
  TakeFrom(other);
  delete other->data_;
  other->data_ = nullptr;
  delete other;
  return 0;
}

// Moves the content of `other` here in the cheapest way the two files allow: take the pointer,
// swap the files, or append. With 500 bytes in the other file and its position 500, an empty
// receiver swaps; with position 300, just those 300 are appended.
int CommJob::TakeFrom(CommJob* other) {
  if (data_ == nullptr) {
    data_ = other->data_;
    position = other->position;
    Trace("CommJob ", static_cast<void*>(this), " Copy of ", position, " bytes, reusing memory");
  } else if (data_ == other->data_) {
    position = other->position;
  } else if (position == 0 && data_->GetSize() == 0 && data_->GetPosition() == 0 && other->data_ != nullptr &&
             other->position == static_cast<uint32_t>(other->data_->GetSize())) {
    // A receiving job's empty file and a whole received job: appending the
    // bytes would copy every received frame, so the two files change places.
    data_->Exchange(other->data_);
    // A whole received job is mostly handed over at position 0 already.
    if (data_->GetPosition() != 0) data_->Seek(0, 0, nullptr);
    position = other->position;
    state_ = other->state_;
    result_ = other->result_;
    jobId = other->jobId;
    // The shared end below must not run here: it clears other->data_, which would lose the file
    // just swapped in.
    return 0;  // `other` keeps the empty file
  } else {
    if (other->data_ != nullptr && other->position > 0) data_->Put(other->data_, other->position, 0);
    Trace("CommJob ", static_cast<void*>(this), " Copy of ", other->position, " bytes to pos ", position,
          ", allocated=", data_->GetCapacity());
    position += other->position;
    delete other->data_;
  }
  state_ = other->state_;
  result_ = other->result_;
  // A caller that waited with number 0 learns here which job it got. secondId needs no copy, since
  // the searches in the lists require it to be equal.
  jobId = other->jobId;
  other->data_ = nullptr;
  return 0;
}

// ---- CommJobList

CommJobList::CommJobList(ZrCritSect* lock) : lock_(lock) {}

// Uses the lock, so the section must outlive the list; ~MXPipe deletes its lists before its
// sections.
CommJobList::~CommJobList() { AbortAll(0); }

void CommJobList::Enter() {
  if (lock_ != nullptr) lock_->Begin();
}

void CommJobList::Leave() {
  if (lock_ != nullptr) lock_->Exit();
}

int CommJobList::InsertFromUser(CommJob* job) {
  Enter();
  InsertFirst(job);
  Leave();
  return 0;
}

// Takes no lock: the caller holds it, as MXPipe does with readCS. Number 0 matches any job with
// the same secondId, and the search starts at the front, where the earlier deliveries stand.
CommJob* CommJobList::FindReady(uint32_t jobId, uint32_t secondId) {
  for (ZrLinkedListItem* item = First(); item != nullptr; item = item->Next()) {
    auto* job = static_cast<CommJob*>(item);
    if (job->GetState() == Job::kFinished && job->secondId == secondId && (jobId == 0 || job->jobId == jobId))
      return job;
  }
  return nullptr;
}

// Removes the job it finds, which then belongs to the caller. The lock must be held already.
CommJob* CommJobList::PeekJob(CommJob* job) {
  CommJob* found = FindReady(job->jobId, job->secondId);
  if (found != nullptr) RemoveItem(found);
  return found;
}

int CommJobList::Deliver(CommJob* job, int64_t* takenBy, CommJob** emptied, const CommJob* reader,
                         bool* unsignalled) {
  if (emptied != nullptr) *emptied = nullptr;
  Enter();
  CommJob* waiter = nullptr;
  // An exact number goes before a waiter for any job. With waiters 0 and then 7, job 7 goes to the
  // second and job 8, in the loop after this, to the first.
  for (ZrLinkedListItem* item = waiting_.First(); item != nullptr && waiter == nullptr; item = item->Next()) {
    auto* candidate = static_cast<CommJob*>(item);
    if (candidate->GetState() != Job::kFinished && candidate->jobId == job->jobId &&
        candidate->secondId == job->secondId)
      waiter = candidate;
  }
  for (ZrLinkedListItem* item = waiting_.First(); item != nullptr && waiter == nullptr; item = item->Next()) {
    auto* candidate = static_cast<CommJob*>(item);
    if (candidate->GetState() != Job::kFinished && candidate->jobId == 0 && candidate->secondId == job->secondId)
      waiter = candidate;
  }
  int result = 0;
  // Read before TakeFrom overwrites the waiter's number: 0 stands for a waiter for any job. The
  // 64-bit type keeps -1 apart from every 32-bit number.
  if (takenBy != nullptr) *takenBy = waiter != nullptr ? int64_t{waiter->jobId} : -1;
  if (waiter != nullptr) {
    result = waiting_.RemoveItem(waiter);
    waiter->TakeFrom(job);
    MemFile* left = job->GetData();
    // A swap leaves `job` with an empty file, and the caller can then have the job back in
    // *emptied. After a taken pointer or an append its data is null and the job is deleted.
    if (emptied != nullptr && left != nullptr && left->GetSize() == 0) {
      *emptied = job;
    } else {
      CommJob::DeleteWithData(job);
    }
    // The reader delivers to itself and is not waiting, so a signal would remain set; *unsignalled
    // tells it that there is none to clear.
    if (waiter == reader) {
      waiter->FinishUnsignalled();
      if (unsignalled != nullptr) *unsignalled = true;
    } else {
      waiter->Finish();
    }
  } else {
    job->UnLink();
    Append(job);
    job->Finish();
  }
  Leave();
  return result;
}

int CommJobList::RemoveJob(CommJob* job) {
  Enter();
  const int result = RemoveItem(job);
  Leave();
  return result;
}

void CommJobList::AbortAll(int code) {
  Enter();
  for (ZrLinkedList* list : {static_cast<ZrLinkedList*>(this), &waiting_}) {
    while (ZrLinkedListItem* item = list->First()) {
      list->RemoveFirst();
      auto* job = static_cast<CommJob*>(item);
      if (job->IsAutoDelete()) CommJob::DeleteWithData(job);
      else job->Abort(code);
    }
  }
  Leave();
}

// Answers 0 or 1, not a number: the loop stops at the first hit. Waiters for any job and those
// with asyncId do not count, so waiters 0 and asyncId give 0, and one more with another number
// gives 1.
int CommJobList::CountWaiting(uint32_t asyncId) {
  Enter();
  int result = 0;
  for (ZrLinkedListItem* item = waiting_.First(); item != nullptr && result == 0; item = item->Next()) {
    auto* job = static_cast<CommJob*>(item);
    if (job->GetState() != Job::kFinished && job->jobId != 0 && job->jobId != asyncId) result = 1;
  }
  Leave();
  return result;
}
