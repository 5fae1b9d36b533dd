// The task scheduler: task states and transitions, the ordered list of
// entries with the replacement rule, the hand-out to the background thread
// and the return of a task with its next due time, start and stop of the
// thread.
#include "zrsched.h"

#include "zrcond.h"
#include "zrcrits.h"
#include "zrerrcodes.h"
#include "zrsystem.h"

namespace {

const int64_t kSecondsPerDay = 86400;
const uint32_t kMostWait = 1000;  // the thread looks at the list at least once a second

// Holds the scheduler's section for a scope.
class Section {
 public:
  explicit Section(ZrCritSect* cs) : cs_(cs) { cs_->Begin(); }
  ~Section() { cs_->Exit(); }

 private:
  ZrCritSect* cs_;
};

ZrDateTime Now() {
  ZrDateTime now;
  return now.Now();
}

}  // namespace

// ---- ZrTaskState

ZrTaskState::~ZrTaskState() = default;
int32_t ZrTaskState::GetState() { return state_; }
void ZrTaskState::SetState(int32_t state) { state_ = state; }
int32_t ZrTaskState::GetResult() { return result_; }
void ZrTaskState::SetResult(int32_t result) { result_ = result; }

// ---- ZrTask

ZrTask::ZrTask() : state_(new ZrTaskState) {}

ZrTask::~ZrTask() { delete state_; }

ZrTaskState* ZrTask::GetState() { return state_; }

namespace {
int Transition(ZrTaskState* state, int32_t from, int32_t to) {
  if (state->GetState() != from) return ERR_ZR_TASK_STATE;
  state->SetState(to);
  return 0;
}
}  // namespace

int ZrTask::SetWaiting() { return Transition(state_, ZrTaskActive, ZrTaskWaiting); }
int ZrTask::SetActive() { return Transition(state_, ZrTaskWaiting, ZrTaskActive); }
int ZrTask::Suspend() { return Transition(state_, ZrTaskActive, ZrTaskSuspended); }
int ZrTask::Resume() { return Transition(state_, ZrTaskSuspended, ZrTaskActive); }

int ZrTask::Cancel() {
  if (state_->GetState() != ZrTaskFinished) state_->SetState(ZrTaskCancelled);
  return 0;
}

ZrString ZrTask::GetName() { return ZrString("unknown"); }

// ---- ZrTaskListEntry

int64_t ZrTaskListEntry::IntervalSeconds(const ZrDateTime& interval) {
  const int64_t days = int64_t{interval.date.year} * 360 + int64_t{interval.date.month} * 30 + interval.date.day;
  return days * kSecondsPerDay + int64_t{interval.time.hour} * 3600 + int64_t{interval.time.minute} * 60 +
         interval.time.second;
}

// ---- ZrBackgroundThread

ZrBackgroundThread::ZrBackgroundThread(ZrScheduler* scheduler, ZrResourceWatcher* watcher)
    : ZrThread("ZrBackgroundThread", "the scheduler's background thread", 1),
      scheduler_(scheduler),
      watcher_(watcher) {
  resourceWatcher = watcher_;
}

ZrBackgroundThread::~ZrBackgroundThread() { WaitForEnd(); }

void ZrBackgroundThread::Init(void*) {}
void ZrBackgroundThread::Cleanup(void*) {}

void* ZrBackgroundThread::Work(void*) {
  while (!stop_) {
    // 1.
    ZrTask* task = scheduler_->NextTask();
    if (!stop_) {
      // 2. The task runs while it stays active (or cancelled) and nothing
      // else is due; the first call in any case.
      int result = 0;
      for (bool first = true; task != nullptr && result >= 0; first = false) {
        const int32_t state = task->GetState()->GetState();
        if (state != ZrTaskActive && state != ZrTaskCancelled) break;
        if (!first && scheduler_->NothingDue() != 1) break;
        result = task->Run();
        if (stop_) break;
      }
      // 3.
      if (result < 0) task->GetState()->SetResult(result);
    }
    // 4.
    if (task != nullptr) scheduler_->TaskDone();
  }
  return nullptr;
}

// ---- ZrScheduler

ZrScheduler::ZrScheduler()
    : cs_(ZrCritSect::Make("ZrScheduler::cs")), cond_(Condition::MakeCondition("ZrScheduler::cond")) {}

ZrScheduler::~ZrScheduler() {
  Stop();
  {
    Section section(cs_);
    if (current_ != nullptr) {  // handed out and never given back
      current_->next = head_;
      head_ = current_;
      current_ = nullptr;
    }
    while (ZrTaskListEntry* entry = head_) {
      head_ = entry->next;
      delete entry->task;
      delete entry;
    }
  }
  delete cond_;
  delete cs_;
}

int ZrScheduler::StartHook() { return 0; }
int ZrScheduler::ChangeHook() { return 0; }

int ZrScheduler::Schedule(ZrTask* task, const ZrDateTime& due, const ZrDateTime& interval, uint16_t replace) {
  if (task == nullptr) return ERR_ZR_INVALID_PARAMETER;
  auto* entry = new ZrTaskListEntry{task, task->GetState(), due, interval, nullptr};
  Insert(entry, replace);
  return 0;
}

void ZrScheduler::Insert(ZrTaskListEntry* entry, uint16_t replace) {
  {
    Section section(cs_);
    const ZrString name = entry->task->GetName();
    auto replaces = [&](ZrTaskListEntry* other) {
      return replace != 0 && other->task->GetState()->GetState() != ZrTaskCancelled &&
             other->task->GetName() == name;
    };
    // 1. The running task of the same name.
    if (current_ != nullptr && replaces(current_)) {
      current_->task->Cancel();
      replace = 0;
    }
    // 2. Behind every entry that is not due later; on the way, the first
    // waiting task of the same name.
    ZrTaskListEntry** link = &head_;
    while (*link != nullptr && (*link)->due.Compare(entry->due) <= 0) {
      if (replaces(*link)) {
        (*link)->task->Cancel();
        replace = 0;
      }
      link = &(*link)->next;
    }
    // 3.
    entry->next = *link;
    *link = entry;
    // 4.
    ChangeHook();
  }
  cond_->Set();
}

bool ZrScheduler::HeadDue(const ZrDateTime& now) const { return head_ != nullptr && head_->due.Compare(now) <= 0; }

ZrTask* ZrScheduler::NextTask() {
  while (state_ != kStopping) {
    // 1.
    ZrTask* task = nullptr;
    {
      Section section(cs_);
      if (HeadDue(Now())) {
        current_ = head_;
        head_ = current_->next;
        current_->next = nullptr;
        task = current_->task;
      }
    }
    // 2.
    if (task == nullptr) {
      if (cond_->Wait(0, kMostWait) == 0) cond_->Clear();
      continue;
    }
    // 3.
    ZrTaskState* state = task->GetState();
    if (state->GetState() == ZrTaskNew) {
      state->SetState(ZrTaskActive);
    } else if (state->GetState() == ZrTaskWaiting) {
      int result = task->SetActive();
      if (result < 0) lastError_ = result;
    }
    // A stop that came in since step 1 is kept: the task goes back to the
    // head of the list, where the stop deletes it, and is not handed out.
    int32_t seen = state_;
    while (seen != kStopping && !state_.compare_exchange_weak(seen, kTaskTaken)) {
    }
    if (seen == kStopping) {
      Section section(cs_);
      current_->next = head_;
      head_ = current_;
      current_ = nullptr;
      break;
    }
    return task;
  }
  return nullptr;
}

int ZrScheduler::TaskDone() {
  ZrTaskListEntry* finished = nullptr;
  int result = 0;
  {
    Section section(cs_);
    // 1.
    int32_t taken = kTaskTaken;
    state_.compare_exchange_strong(taken, kStarted);
    ZrTaskListEntry* entry = current_;
    if (entry != nullptr) {
      // 2.
      if (entry->task->GetState()->GetState() == ZrTaskActive) entry->task->SetWaiting();
      // 3.
      if (entry->task->GetState()->GetState() == ZrTaskFinished) {
        current_ = nullptr;
        finished = entry;
      } else {
        current_ = nullptr;
        entry->due = Now();
        entry->due.AddSeconds(static_cast<long>(ZrTaskListEntry::IntervalSeconds(entry->interval)));
        Insert(entry, 0);
      }
    }
    // 4.
    current_ = nullptr;
    result = ChangeHook();
  }
  // A finished task goes outside the list's section: its destructor may
  // take the locks of the database it worked for, which other threads hold
  // while they schedule tasks.
  if (finished != nullptr) {
    delete finished->task;
    delete finished;
  }
  return result;
}

int16_t ZrScheduler::NothingDue() {
  // Schedule relinks the head from other threads: read it in the section.
  Section section(cs_);
  return HeadDue(Now()) ? 0 : 1;
}

int ZrScheduler::TakeError() { return lastError_.exchange(0); }

int ZrScheduler::Start() {
  if (state_ != kNotStarted) return 0;
  int result = StartHook();
  watcher_ = new ZrResourceWatcher;
  thread_ = new ZrBackgroundThread(this, watcher_);
  if (GetDisableWin32PriorityBoost()) thread_->flags |= 1;  // no priority boost to switch off here
  state_ = kStarted;
  int started = thread_->Start(nullptr);
  if (started != 0) {
    // A thread that never ran does not delete itself.
    state_ = kNotStarted;
    delete thread_;
    thread_ = nullptr;
    delete watcher_;
    watcher_ = nullptr;
    return started;
  }
  return result;
}

int ZrScheduler::Stop() {
  if (state_ == kNotStarted || state_ == kStopping) return 0;
  state_ = kStopping;
  if (thread_ != nullptr) thread_->SetStop();
  thread_ = nullptr;  // it deletes itself when it ends
  cond_->Set();
  if (watcher_ != nullptr) {
    watcher_->WaitForZero(ZR_WAIT_FOREVER);
    delete watcher_;
    watcher_ = nullptr;
  }
  state_ = kNotStarted;
  ChangeHook();
  ZrTaskListEntry* listed = nullptr;
  {
    Section section(cs_);
    listed = head_;
    head_ = nullptr;
  }
  // Deleted outside the section, as in TaskDone.
  while (ZrTaskListEntry* entry = listed) {
    listed = entry->next;
    delete entry->task;
    delete entry;
  }
  return 0;
}
